"""A device found on the LAN, with a method per operation."""

from __future__ import annotations

import datetime as _dt
import ipaddress as _ip
from typing import Callable, Iterable, List, Optional, Sequence, Tuple, Union

from . import _vell
from ._errors import NoReply
from ._types import (Asv, AsvMac, Neighbor, PortUnit, Progress, Restart, SnmpSettings, TimeSettings, Transfer,
                     Version, Vlan, _date)

Address = Union[str, _ip.IPv4Address]
ProgressCallback = Callable[[Progress], None]


def _text(address: Optional[Address]) -> str:
    return "" if address is None else str(_ip.IPv4Address(str(address)))


def _ports(ports: Optional[Iterable[int]]) -> Optional[List[int]]:
    return None if ports is None else [int(p) for p in ports]


class Device:
    """A device that answered a discovery request.

    Its attributes are what discovery said of it (refreshed by info()):
    mac, ipv4, mask, gateway, dns, dhcp, customized_dns, web_port,
    system_name, brand, product, model, firmware, hardware, serial, category,
    product_type, product_hw, date_time, time_zone, dst_in_force, interface,
    ipv6, ipv6_prefix, ipv6_gateway, ipv6_dns, ipv6_dhcp, alert_report (the alert report flag), and
    reply_from (the address its answer came from).

    Every method is one call to the device, bounded as a whole by timeout
    (default: the one given to vell.discover). Methods that change the
    device take user= and password= (default: the ones given to
    vell.discover or Device.login). A reply counts only from the device's
    address, on the interface its discovery reply came in on; everything
    else is ignored. Failures raise vell.NoReply, vell.BadCredentials,
    vell.Refused or vell.BadReply; bad arguments raise ValueError before
    anything is sent.
    """

    def __init__(self, record: dict, *, user: Optional[str] = None, password: Optional[str] = None,
                 timeout: float = 2.0) -> None:
        self._target = record["target"]
        self._user = user
        self._password = password
        self.timeout = float(timeout)
        self._apply(record)

    def _apply(self, r: dict) -> None:
        self._target = r["target"]
        self.mac: str = r["mac"]
        self.reply_from = _ip.IPv4Address(r["reply_from"])
        self.ret: int = r["ret"]
        self.brand: str = r["brand"]
        self.product: str = r["product"]
        self.model: str = r["model"]
        self.firmware: str = r["firmware"]
        self.hardware: str = r["hardware"]
        self.serial: str = r["serial"]
        self.category: str = r["category"]
        self.product_type: int = r["product_type"]
        self.product_hw: int = r["product_hw"]
        self.system_name: str = r["system_name"]
        self.ipv4 = _ip.IPv4Address(r["ipv4"])
        self.mask = _ip.IPv4Address(r["mask"])
        self.gateway = _ip.IPv4Address(r["gateway"])
        self.dns: Tuple[_ip.IPv4Address, _ip.IPv4Address] = tuple(_ip.IPv4Address(a) for a in r["dns"])
        self.web_port: int = r["web_port"]
        self.customized_dns: bool = r["customized_dns"]
        self.dhcp: bool = r["dhcp"]
        self.date_time: Optional[_dt.datetime] = _date(r["date_time"])
        self.time_zone: Tuple[int, int] = tuple(r["time_zone"])
        self.dst_in_force: bool = r["dst_in_force"]
        self.interface: str = r["interface"]
        self.ipv6 = _ip.IPv6Address(r["ipv6"])
        self.ipv6_prefix: int = r["ipv6_prefix"]
        self.ipv6_gateway = _ip.IPv6Address(r["ipv6_gateway"])
        self.ipv6_dns: Tuple[_ip.IPv6Address, _ip.IPv6Address] = tuple(_ip.IPv6Address(a) for a in r["ipv6_dns"])
        self.ipv6_dhcp: bool = r["ipv6_dhcp"]
        self.alert_report: bool = r["alert"]

    def __repr__(self) -> str:
        return f"<vell.Device {self.mac} {self.ipv4} {self.system_name!r} {self.model}>"

    # ---- plumbing ---------------------------------------------------------------------

    def login(self, user: str, password: str) -> "Device":
        """Sets the account the methods act as by default; gives the device back."""
        self._user, self._password = user, password
        return self

    def _base(self, timeout: Optional[float]):
        return (self._target, "", "", self.timeout if timeout is None else float(timeout))

    def _auth(self, user: Optional[str], password: Optional[str], timeout: Optional[float]):
        u = self._user if user is None else user
        p = self._password if password is None else password
        if u is None or p is None:
            raise ValueError("this operation needs credentials: give user= and password=, or call login()")
        return (self._target, u, p, self.timeout if timeout is None else float(timeout))

    # ---- identity, addressing, accounts -----------------------------------------------

    def info(self, *, timeout: Optional[float] = None) -> "Device":
        """Asks the device again (by its MAC, or at its address when it was
        named by one) and refreshes the attributes; gives the device back."""
        t = self._target
        found, _ = _vell.discover(t.iface, self.timeout if timeout is None else float(timeout),
                                  t.ip if t.by_ip else t.mac, False)
        if not found:
            raise NoReply(f"{t.mac} ({t.ip}): discovery: no reply", device=f"{t.mac} ({t.ip})",
                          operation="discovery", meaning="no reply")
        self._apply(found[0])
        return self

    def set_name(self, name: str, *, user=None, password=None, timeout=None) -> None:
        """Sets the system name (1 to 64 characters)."""
        _vell.set_name(*self._auth(user, password, timeout), name=name)
        self.system_name = name

    def set_port(self, port: int, *, user=None, password=None, timeout=None) -> None:
        """Sets the web service port."""
        _vell.set_port(*self._auth(user, password, timeout), port=int(port))
        self.web_port = int(port)

    def set_ip(self, address: Address, *, mask: Optional[Address] = None, gateway: Optional[Address] = None,
               user=None, password=None, timeout=None) -> None:
        """Sets a fixed IPv4 address (and turns DHCP off); mask and gateway
        default to the current ones. The device then answers at the new
        address: info() follows a device found by discovery or by MAC; one
        named by its address is vell.connect()ed at the new one."""
        _vell.set_ipv4(*self._auth(user, password, timeout), dhcp=False, address=_text(address),
                       mask=_text(mask if mask is not None else self.mask),
                       gateway=_text(gateway if gateway is not None else self.gateway))

    def set_dns(self, primary: Optional[Address] = None, secondary: Optional[Address] = None, *,
                automatic: bool = False, user=None, password=None, timeout=None) -> None:
        """Sets the DNS servers, or takes them automatically (automatic=True).
        A primary alone clears the secondary; none keeps the current ones."""
        if not automatic and primary is None:
            raise ValueError("give a primary DNS server, or automatic=True")
        p = primary if primary is not None else self.dns[0]
        s = secondary if secondary is not None else ("0.0.0.0" if primary is not None else self.dns[1])
        _vell.set_dns(*self._auth(user, password, timeout), customized=not automatic, primary=_text(p),
                      secondary=_text(s))

    def set_dhcp(self, enabled: bool, *, user=None, password=None, timeout=None) -> None:
        """Turns DHCP on or off (the current address, mask and gateway go with it)."""
        _vell.set_ipv4(*self._auth(user, password, timeout), dhcp=bool(enabled), address=str(self.ipv4),
                       mask=str(self.mask), gateway=str(self.gateway))

    def verify(self, *, user=None, password=None, timeout=None) -> int:
        """Checks the credentials: the account's level (1 administrator, 2 user).
        Raises vell.BadCredentials when the device refuses them."""
        return _vell.verify(*self._auth(user, password, timeout))

    def passwd(self, new_password: str, *, new_user: Optional[str] = None, user=None, password=None,
               timeout=None) -> None:
        """Changes the account's user name (default: the current one) and
        password. When the device's default credentials were the ones used,
        they become the new ones."""
        args = self._auth(user, password, timeout)
        nu = args[1] if new_user is None else new_user
        _vell.passwd(*args, new_user=nu, new_password=new_password)
        if (user is None or user == self._user) and (password is None or password == self._password):
            self._user, self._password = nu, new_password

    # ---- date and time ----------------------------------------------------------------

    def time_get(self, *, legacy: bool = False, timeout=None) -> TimeSettings:
        """The clock settings (legacy=True: the older system date-and-time operation)."""
        return TimeSettings._of(_vell.time_get(*self._base(timeout), legacy=legacy))

    def time_set(self, *, date: Optional[_dt.datetime] = None, now: bool = False, ntp: Optional[str] = None,
                 no_ntp: bool = False, zone: Union[None, _dt.timedelta, int] = None, dst: Optional[bool] = None,
                 dst_start: Optional[_dt.datetime] = None, dst_end: Optional[_dt.datetime] = None,
                 dst_offset: Optional[int] = None, legacy: bool = False, user=None, password=None,
                 timeout=None) -> None:
        """Changes the clock settings; what is not given stays.

        date: the device's local time (turns NTP off); now: this host's time
        in the device's zone (turns NTP off); ntp: a server (host name or
        IPv4) to take the time from; no_ntp: stop using NTP; zone: a GMT
        offset (timedelta, east positive, whole minutes) or an identifier of
        the device's zone table (int); dst, dst_start, dst_end, dst_offset
        (minutes): daylight saving. legacy=True uses the older system
        date-and-time operation, which writes the DST state too (give dst)
        and takes a zone of whole hours east or of the zone table.
        """
        if isinstance(zone, bool):
            raise ValueError("a zone is a timedelta or a zone identifier")
        minutes = zone_id = None
        if isinstance(zone, _dt.timedelta):
            if zone.total_seconds() % 60:
                raise ValueError("a GMT offset is whole minutes")
            minutes = int(zone.total_seconds() // 60)
        elif zone is not None:
            zone_id = int(zone)

        def point(p):
            return None if p is None else [p.year, p.month, p.day, p.hour, p.minute]

        _vell.time_set(*self._auth(user, password, timeout), date="" if date is None else date.strftime("%Y%m%d%H%M%S"),
                       now=now, ntp=ntp or "", no_ntp=no_ntp, zone_minutes=minutes, zone_id=zone_id, dst=dst,
                       dst_start=point(dst_start), dst_end=point(dst_end), dst_offset=dst_offset,
                       legacy=legacy)

    # ---- SNMP -------------------------------------------------------------------------

    def snmp_get(self, *, timeout=None) -> SnmpSettings:
        """The SNMP agent's state, communities and views (an answer of up to four datagrams)."""
        return SnmpSettings._of(_vell.snmp_get(*self._base(timeout)))

    def snmp_set(self, *, enabled: Optional[bool] = None, ro_community: str = "", rw_community: str = "",
                 ro_view: str = "", rw_view: str = "", user=None, password=None, timeout=None) -> None:
        """Changes the SNMP settings; names not given stay, and so does the
        agent unless enabled says otherwise."""
        _vell.snmp_set(*self._auth(user, password, timeout), enabled=enabled, ro_community=ro_community,
                       rw_community=rw_community, ro_view=ro_view, rw_view=rw_view)

    # ---- switch -----------------------------------------------------------------------

    def vlans(self, *, timeout=None) -> List[int]:
        """The configured VLAN IDs."""
        return list(_vell.vlan_list(*self._base(timeout)))

    def vlan(self, vlan_id: int, *, timeout=None) -> Vlan:
        """One VLAN (exists is False for an ID not configured)."""
        return Vlan._of(_vell.vlan_get(*self._base(timeout), id=int(vlan_id)))

    def vlan_set(self, vlan_id: int, *, name: str = "", tagged: Optional[Sequence[int]] = None,
                 untagged: Optional[Sequence[int]] = None, user=None, password=None, timeout=None) -> None:
        """Creates or changes one VLAN. Ports are numbered from 1 and cover
        every logical port (two more than ports() counts); lists not given
        stay as the VLAN has them; an empty name keeps the name."""
        _vell.vlan_set(*self._auth(user, password, timeout), id=int(vlan_id), name=name, tagged=_ports(tagged),
                       untagged=_ports(untagged))

    def ports(self, *, timeout=None) -> List[PortUnit]:
        """The port count of each unit."""
        return [PortUnit(u, n) for u, n in _vell.ports(*self._base(timeout))]

    def asv(self, *, timeout=None) -> Asv:
        """The surveillance VLAN."""
        return Asv._of(_vell.asv_get(*self._base(timeout)))

    def asv_set(self, *, vlan: Optional[int] = None, priority: Optional[int] = None, enabled: Optional[bool] = None,
                ports: Optional[Sequence[int]] = None, user=None, password=None, timeout=None) -> None:
        """Changes the surveillance VLAN; settings not given stay."""
        _vell.asv_set(*self._auth(user, password, timeout), vlan=vlan, priority=priority, enabled=enabled,
                      ports=_ports(ports))

    def asv_macs(self, *, timeout=None) -> List[AsvMac]:
        """The surveillance VLAN's user-defined MAC table."""
        return [AsvMac(**e) for e in _vell.asv_macs(*self._base(timeout))]

    def asv_mac_add(self, mac: str, *, name: str = "", sub_type: int = 0, user=None, password=None,
                    timeout=None) -> None:
        """Adds an entry (its first three bytes are the OUI recognised)."""
        _vell.asv_mac(*self._auth(user, password, timeout), add=True, mac=mac, name=name, sub_type=int(sub_type))

    def asv_mac_del(self, mac: str, *, user=None, password=None, timeout=None) -> None:
        """Deletes the entry of a MAC address."""
        _vell.asv_mac(*self._auth(user, password, timeout), add=False, mac=mac, name="", sub_type=0)

    def neighbors(self, *, timeout=None) -> List[Neighbor]:
        """The neighbours the switch heard on the interface that asks, least
        recently heard first (at most five an interface)."""
        return [Neighbor._of(n) for n in _vell.neighbors(*self._base(timeout))]

    # ---- restarts ---------------------------------------------------------------------

    def _restart(self, kind, delay, wait, user, password, timeout) -> Restart:
        r = _vell.restart(*self._auth(user, password, timeout), kind=kind, delay=float(delay), wait=wait)
        return Restart(r["delay"], r["wait_ms"], r["text"], r["back_after"])

    def reboot(self, *, delay: float = 0, wait: bool = False, user=None, password=None, timeout=None) -> Restart:
        """Saves the configuration and restarts, now or after delay seconds.
        wait=True asks the device until it answers again, at most its wait
        timer (90 s where it names none, 600 s at most); vell.NoReply when it
        does not."""
        return self._restart("reboot", delay, wait, user, password, timeout)

    def reset(self, *, delay: float = 0, wait: bool = False, user=None, password=None, timeout=None) -> Restart:
        """Restores the defaults but keeps the IP settings, and restarts (as reboot())."""
        return self._restart("reset", delay, wait, user, password, timeout)

    def factory_reset(self, *, delay: float = 0, wait: bool = False, user=None, password=None,
                      timeout=None) -> Restart:
        """Restores the factory defaults entirely, and restarts (as reboot())."""
        return self._restart("factory_reset", delay, wait, user, password, timeout)

    # ---- transfers --------------------------------------------------------------------

    def _transfer(self, kind, server, file, progress, limit, interval, user, password, timeout) -> Transfer:
        cb = None
        if progress is not None:
            def cb(state, message, elapsed):
                progress(Progress(state, message, elapsed))
        r = _vell.transfer(*self._auth(user, password, timeout), kind=kind, server=_text(server), file=file,
                           limit=float(limit), interval=float(interval), progress=cb)
        return Transfer(tuple(r["states"]), r["seconds"])

    def upgrade(self, server: Address, file: str, *, progress: Optional[ProgressCallback] = None,
                limit: float = 300, interval: float = 1, user=None, password=None, timeout=None) -> Transfer:
        """Has the device download a firmware image from a TFTP server,
        install it and restart. progress(vell.Progress) hears every status
        answer (one every interval seconds); limit bounds the transfer."""
        return self._transfer("upgrade", server, file, progress, limit, interval, user, password, timeout)

    def backup(self, server: Address, file: str, *, progress: Optional[ProgressCallback] = None,
               limit: float = 300, interval: float = 1, user=None, password=None, timeout=None) -> Transfer:
        """Has the device upload its configuration to a TFTP server (as upgrade())."""
        return self._transfer("backup", server, file, progress, limit, interval, user, password, timeout)

    def restore(self, server: Address, file: str, *, progress: Optional[ProgressCallback] = None,
                limit: float = 300, interval: float = 1, user=None, password=None, timeout=None) -> Transfer:
        """Has the device download a configuration saved by backup(), install
        it and restart (as upgrade())."""
        return self._transfer("restore", server, file, progress, limit, interval, user, password, timeout)

    # ---- queries ----------------------------------------------------------------------

    def alert(self, *, timeout=None) -> str:
        """The device's alert text ("" when it has none)."""
        return _vell.alert(*self._base(timeout))

    def version(self, *, timeout=None) -> Version:
        """The protocol version and the operations the device serves."""
        r = _vell.version(*self._base(timeout))
        return Version(r["protocol"], tuple((o, n) for o, n in r["operations"]))
