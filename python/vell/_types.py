"""The values devices answer with, as typed, read-only records."""

from __future__ import annotations

import datetime as _dt
import ipaddress as _ip
from dataclasses import dataclass, field
from typing import Optional, Tuple


def _date(text: str) -> Optional[_dt.datetime]:
    """A device's 14-digit local time (YYYYMMDDhhmmss) as a naive datetime, or None."""
    try:
        return _dt.datetime.strptime(text, "%Y%m%d%H%M%S")
    except (TypeError, ValueError):
        return None


def _point(t) -> Optional[_dt.datetime]:
    """A DST start or end (year, month, day, hour, minute), or None when it is no date."""
    try:
        return _dt.datetime(*t)
    except (TypeError, ValueError):
        return None


@dataclass(frozen=True)
class PortList:
    """A port list: ports numbered from 1 (port n is the switch's logical port n - 1).

    type is "bitmap" (ports holds them) or "text" (text holds the device's text).
    """

    type: str
    ports: Tuple[int, ...]
    text: str

    @classmethod
    def _of(cls, d) -> "PortList":
        return cls(d["type"], tuple(d["ports"]), d["text"])


@dataclass(frozen=True)
class Dst:
    """Daylight saving settings: on or off, from start to end, offset minutes.

    enabled and state are None where the device does not report them (its
    answers to both date-and-time operations carry the period and offset only).
    """

    enabled: Optional[bool]
    state: Optional[int]
    start: Optional[_dt.datetime]
    end: Optional[_dt.datetime]
    offset: int

    @classmethod
    def _of(cls, d) -> "Dst":
        return cls(d["enabled"], d["state"], _point(d["start"]), _point(d["end"]), d["offset"])


@dataclass(frozen=True)
class TimeSettings:
    """The clock: its local time, the zone (a GMT offset or an identifier of
    the device's zone table), NTP and daylight saving."""

    date_time: Optional[_dt.datetime]
    gmt_offset: Optional[_dt.timedelta]
    zone_id: Optional[int]
    ntp_enabled: bool
    ntp_server: str
    ntp_support: int
    dst_in_force: int
    dst: Dst

    @classmethod
    def _of(cls, d) -> "TimeSettings":
        gmt = d["gmt_minutes"]
        return cls(_date(d["date_time"]), None if gmt is None else _dt.timedelta(minutes=gmt), d["zone_id"],
                   d["ntp_enabled"], d["ntp_server"], d["ntp_support"], d["dst_in_force"], Dst._of(d["dst"]))


@dataclass(frozen=True)
class SnmpSettings:
    """The SNMP agent. The community names are secrets: they are left out of repr()."""

    enabled: bool
    global_state: int
    ro_communities: Tuple[str, ...] = field(repr=False)
    rw_communities: Tuple[str, ...] = field(repr=False)
    ro_views: Tuple[str, ...]
    rw_views: Tuple[str, ...]

    @classmethod
    def _of(cls, d) -> "SnmpSettings":
        return cls(d["enabled"], d["global_state"], tuple(d["ro_communities"]), tuple(d["rw_communities"]),
                   tuple(d["ro_views"]), tuple(d["rw_views"]))


@dataclass(frozen=True)
class Vlan:
    """One VLAN; exists is False for an ID the switch has not configured."""

    id: int
    exists: bool
    name: str
    tagged: PortList
    untagged: PortList

    @classmethod
    def _of(cls, d) -> "Vlan":
        return cls(d["id"], d["exists"], d["name"], PortList._of(d["tagged"]), PortList._of(d["untagged"]))


@dataclass(frozen=True)
class PortUnit:
    """A unit of a switch and its port count (two less than its logical ports)."""

    unit: int
    ports: int


@dataclass(frozen=True)
class Asv:
    """The surveillance VLAN; valid is False when the device does not know its state."""

    valid: bool
    vlan: int
    priority: int
    enabled: bool
    ports: PortList

    @classmethod
    def _of(cls, d) -> "Asv":
        return cls(d["valid"], d["vlan"], d["priority"], d["enabled"], PortList._of(d["ports"]))


@dataclass(frozen=True)
class AsvMac:
    """An entry of the surveillance VLAN's user-defined MAC table."""

    mac: str
    type: int
    sub_type: int
    name: str


@dataclass(frozen=True)
class Neighbor:
    """A device a switch heard report on the interface that asks."""

    mac: str
    ipv4: _ip.IPv4Address
    mask: _ip.IPv4Address
    system_name: str
    product: str
    category: str
    firmware: str
    interface: str
    ipv6: _ip.IPv6Address

    @classmethod
    def _of(cls, d) -> "Neighbor":
        return cls(d["mac"], _ip.IPv4Address(d["ipv4"]), _ip.IPv4Address(d["mask"]), d["system_name"], d["product"],
                   d["category"], d["firmware"], d["interface"], _ip.IPv6Address(d["ipv6"]))


@dataclass(frozen=True)
class Version:
    """The protocol version text and the operations the device serves, (opcode, name) each."""

    protocol: str
    operations: Tuple[Tuple[int, str], ...]


@dataclass(frozen=True)
class Restart:
    """An accepted reboot, reset or factory reset.

    wait_ms is the device's wait timer (0 when it names none); back_after the
    seconds until it answered again, when waited for.
    """

    delay: int
    wait_ms: int
    text: str
    back_after: Optional[float]


@dataclass(frozen=True)
class Progress:
    """One status answer of a transfer: its state ("downloading", "uploading",
    "installing", "done", "failed", ...), the device's message, and the seconds
    since the transfer started."""

    state: str
    message: str
    elapsed: float


@dataclass(frozen=True)
class Transfer:
    """A finished transfer: the states it went through, and how long it took."""

    states: Tuple[str, ...]
    seconds: float
