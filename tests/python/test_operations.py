"""Every operation of vell.Device against emulated switches of a lab."""

import datetime as dt
import ipaddress
import time

import pytest

import vell


@pytest.fixture(scope="module")
def devs(lab2):
    assert len(lab2.devices) == 2, lab2.devices
    return lab2.devices


def test_discovery_gives_every_field_typed(devs):
    d = devs[0]
    assert [x.ipv4 for x in devs] == [ipaddress.IPv4Address("198.18.0.1"), ipaddress.IPv4Address("198.18.0.2")]
    assert d.mac == "02:00:c6:12:00:01"
    assert d.reply_from == d.ipv4
    assert isinstance(d.mask, ipaddress.IPv4Address) and str(d.mask) == "255.255.255.0"
    assert all(isinstance(a, ipaddress.IPv4Address) for a in (d.gateway, *d.dns))
    assert isinstance(d.ipv6, ipaddress.IPv6Address) and isinstance(d.ipv6_gateway, ipaddress.IPv6Address)
    assert isinstance(d.date_time, dt.datetime)
    assert abs(d.date_time - dt.datetime.utcnow()) < dt.timedelta(days=1)
    assert (d.category, d.model, d.system_name) == ("Switch", "VS-2010", "sw-1")
    assert d.firmware and d.serial and d.product_type == 0
    assert isinstance(d.web_port, int) and isinstance(d.dhcp, bool) and isinstance(d.alert_report, bool)
    assert "admin" not in repr(d)


@pytest.mark.parametrize("name", ["02:00:c6:12:00:02", "198.18.0.2"])
def test_connect_names_one_device(lab2, name):
    d = vell.connect(name, timeout=1.0)
    assert (d.mac, str(d.ipv4), d.system_name) == ("02:00:c6:12:00:02", "198.18.0.2", "sw-2")


def test_verify_gives_the_level(devs):
    assert devs[0].verify() == 1
    assert devs[0].verify(user="admin", password="admin") == 1


@pytest.mark.parametrize("call, field, value", [
    (lambda d: d.set_name("Py-Core-1"), "system_name", "Py-Core-1"),
    (lambda d: d.set_name("x" * 63), "system_name", "x" * 63),
    (lambda d: d.set_port(8080), "web_port", 8080),
    (lambda d: d.set_dns("198.18.0.53", "198.18.0.54"), "dns",
     (ipaddress.IPv4Address("198.18.0.53"), ipaddress.IPv4Address("198.18.0.54"))),
    (lambda d: d.set_dns("198.18.0.55"), "dns", (ipaddress.IPv4Address("198.18.0.55"), ipaddress.IPv4Address("0.0.0.0"))),
    (lambda d: d.set_ip("198.18.0.1", gateway="198.18.0.254"), "gateway", ipaddress.IPv4Address("198.18.0.254")),
    (lambda d: d.set_dhcp(True), "dhcp", True),
    (lambda d: d.set_dhcp(False), "dhcp", False),
])
def test_settings_show_in_discovery(devs, call, field, value):
    d = devs[0]
    call(d)
    assert getattr(d.info(), field) == value


def test_passwd_moves_the_default_credentials(devs):
    d = devs[1]
    d.passwd("Sw2-secret")
    assert d.verify() == 1  # the new default
    with pytest.raises(vell.BadCredentials):
        d.verify(password="admin")
    d.passwd("admin", new_user="admin")
    assert d.verify(user="admin", password="admin") == 1


def test_login_sets_the_default_credentials(lab2):
    d = vell.connect("198.18.0.1", timeout=1.0)
    with pytest.raises(ValueError, match="credentials"):
        d.verify()
    assert d.login("admin", "admin") is d
    assert d.verify() == 1


def test_time(devs):
    d = devs[0]
    d.time_set(date=dt.datetime(2031, 5, 6, 7, 8, 9), zone=dt.timedelta(hours=2))
    t = d.time_get()
    assert t.gmt_offset == dt.timedelta(hours=2)
    assert not t.ntp_enabled
    assert dt.timedelta(0) <= t.date_time - dt.datetime(2031, 5, 6, 7, 8, 9) < dt.timedelta(seconds=5)
    d.time_set(dst=True, dst_start=dt.datetime(2031, 3, 30, 2, 0), dst_end=dt.datetime(2031, 10, 26, 3, 0),
               dst_offset=60)
    t = d.time_get()
    assert t.dst.offset == 60 and t.dst.enabled is None  # the device reports no DST state
    assert (t.dst.start, t.dst.end) == (dt.datetime(2031, 3, 30, 2, 0), dt.datetime(2031, 10, 26, 3, 0))
    # A new zone alone keeps the device's clock, moved into the zone.
    d.time_set(zone=dt.timedelta(hours=-3, minutes=-30))
    t = d.time_get()
    assert t.gmt_offset == dt.timedelta(hours=-3, minutes=-30)
    assert abs(t.date_time - dt.datetime(2031, 5, 6, 1, 38, 9)) < dt.timedelta(seconds=10)
    d.time_set(now=True, zone=dt.timedelta(0), dst=False)
    t = d.time_get()
    assert abs(t.date_time - dt.datetime.utcnow()) < dt.timedelta(seconds=10)
    legacy = d.time_get(legacy=True)
    assert legacy.dst.enabled is None and abs(legacy.date_time - dt.datetime.utcnow()) < dt.timedelta(seconds=10)


@pytest.mark.parametrize("zone, offset", [
    (dt.timedelta(hours=5), dt.timedelta(hours=5)),                       # whole hours east
    (dt.timedelta(hours=-3, minutes=-30), dt.timedelta(hours=-3, minutes=-30)),  # by the zone table's identifier
    (64, dt.timedelta(hours=7)),                                          # an identifier
    (dt.timedelta(0), dt.timedelta(0)),
])
def test_time_the_older_operation(devs, zone, offset):
    d = devs[0]
    d.time_set(legacy=True, date=dt.datetime(2028, 1, 2, 3, 4, 5), zone=zone, dst=False)
    t = d.time_get(legacy=True)
    assert dt.timedelta(0) <= t.date_time - dt.datetime(2028, 1, 2, 3, 4, 5) < dt.timedelta(seconds=5)
    assert not t.ntp_enabled
    # The older answer carries whole hours only; the newer one the offset.
    assert d.time_get().gmt_offset == offset
    assert t.gmt_offset == dt.timedelta(hours=int(offset.total_seconds() / 3600))


def test_snmp(devs):
    d = devs[0]
    d.snmp_set(enabled=False, ro_community="PyRo7q", ro_view="PyView")
    s = d.snmp_get()
    assert not s.enabled
    assert "PyRo7q" in s.ro_communities and "PyView" in s.ro_views
    assert "PyRo7q" not in repr(s)  # communities are secrets
    d.snmp_set(rw_view="PyRwView")  # the agent stays off
    s = d.snmp_get()
    assert not s.enabled and "PyRwView" in s.rw_views
    d.snmp_set(enabled=True)
    assert d.snmp_get().enabled


def test_vlans_and_ports(devs):
    d = devs[0]
    assert d.ports() == [vell.PortUnit(255, 8)]
    d.vlan_set(100, name="py-vlan", tagged=[1, 2], untagged=[3, 4])
    assert 100 in d.vlans()
    v = d.vlan(100)
    assert (v.id, v.exists, v.name) == (100, True, "py-vlan")
    assert (v.tagged.ports, v.untagged.ports) == ((1, 2), (3, 4))
    d.vlan_set(100, tagged=[5])  # the untagged list stays
    v = d.vlan(100)
    assert (v.tagged.ports, v.untagged.ports, v.name) == ((5,), (3, 4), "py-vlan")
    assert not d.vlan(200).exists


def test_surveillance_vlan(devs):
    d = devs[0]
    d.vlan_set(101, name="cams", tagged=[6])
    d.asv_set(vlan=101, priority=5, enabled=True, ports=[6])
    a = d.asv()
    assert (a.valid, a.vlan, a.priority, a.enabled, a.ports.ports) == (True, 101, 5, True, (6,))
    d.asv_set(enabled=False)  # the rest stays
    a = d.asv()
    assert (a.vlan, a.priority, a.enabled) == (101, 5, False)
    d.asv_mac_add("00:1a:2b:00:00:01", name="cam-oui", sub_type=3)
    assert vell.AsvMac("00:1a:2b:00:00:01", 1, 3, "cam-oui") in d.asv_macs()
    d.asv_mac_del("00:1a:2b:00:00:01")
    assert all(e.mac != "00:1a:2b:00:00:01" for e in d.asv_macs())


def test_neighbors(devs):
    end = time.monotonic() + 5
    found = []
    while time.monotonic() < end and not found:
        found = [n for n in devs[0].neighbors() if n.mac == "02:00:c6:12:00:02"]
        time.sleep(0.3)
    assert found, "sw-1 never heard sw-2 report"
    n = found[0]
    assert n.ipv4 == ipaddress.IPv4Address("198.18.0.2") and n.category == "Switch"
    assert isinstance(n.ipv6, ipaddress.IPv6Address)


def test_queries(devs):
    d = devs[0]
    assert isinstance(d.alert(), str)
    v = d.version()
    assert v.protocol
    assert (0x00A0, "general report") in v.operations and (0x0100, "firmware upgrade") in v.operations


def test_backup_with_progress(lab2, devs):
    seen = []
    r = devs[1].backup("198.18.0.254", "sw2.cfg", progress=seen.append, interval=0.2)
    assert r.states[-1] == "done" and seen[-1].state == "done"
    assert all(isinstance(p, vell.Progress) and p.elapsed > 0 for p in seen)
    assert (lab2.tftp_dir / "sw2.cfg").stat().st_size > 0


def test_calls_from_threads_take_turns(devs):
    # Every call binds the reply port: calls of several threads talk one at a
    # time, and none loses its reply to another.
    from concurrent.futures import ThreadPoolExecutor
    calls = [lambda d=d: d.verify() for d in devs] * 6 + [lambda d=d: d.snmp_get().enabled for d in devs] * 6
    with ThreadPoolExecutor(max_workers=6) as pool:
        results = list(pool.map(lambda f: f(), calls))
    assert results == [1] * 12 + [True] * 12
