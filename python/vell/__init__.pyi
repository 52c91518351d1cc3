# Type stubs of vell, for editors and type checkers.
import datetime
import ipaddress
from dataclasses import dataclass
from typing import Callable, List, Optional, Sequence, Tuple, Union

Address = Union[str, ipaddress.IPv4Address]

class Error(Exception):
    device: Optional[str]
    operation: Optional[str]
    meaning: str
    code: Optional[int]
    def __init__(self, message: str, *, device: Optional[str] = ..., operation: Optional[str] = ...,
                 meaning: Optional[str] = ..., code: Optional[int] = ...) -> None: ...

class NoReply(Error): ...
class BadCredentials(Error): ...
class BadReply(Error): ...

class Refused(Error):
    @property
    def error_no(self) -> Optional[int]: ...

class LanWarning(UserWarning): ...

@dataclass(frozen=True)
class PortList:
    type: str
    ports: Tuple[int, ...]
    text: str

@dataclass(frozen=True)
class Dst:
    enabled: Optional[bool]
    state: Optional[int]
    start: Optional[datetime.datetime]
    end: Optional[datetime.datetime]
    offset: int

@dataclass(frozen=True)
class TimeSettings:
    date_time: Optional[datetime.datetime]
    gmt_offset: Optional[datetime.timedelta]
    zone_id: Optional[int]
    ntp_enabled: bool
    ntp_server: str
    ntp_support: int
    dst_in_force: int
    dst: Dst

@dataclass(frozen=True)
class SnmpSettings:
    enabled: bool
    global_state: int
    ro_communities: Tuple[str, ...]
    rw_communities: Tuple[str, ...]
    ro_views: Tuple[str, ...]
    rw_views: Tuple[str, ...]

@dataclass(frozen=True)
class Vlan:
    id: int
    exists: bool
    name: str
    tagged: PortList
    untagged: PortList

@dataclass(frozen=True)
class PortUnit:
    unit: int
    ports: int

@dataclass(frozen=True)
class Asv:
    valid: bool
    vlan: int
    priority: int
    enabled: bool
    ports: PortList

@dataclass(frozen=True)
class AsvMac:
    mac: str
    type: int
    sub_type: int
    name: str

@dataclass(frozen=True)
class Neighbor:
    mac: str
    ipv4: ipaddress.IPv4Address
    mask: ipaddress.IPv4Address
    system_name: str
    product: str
    category: str
    firmware: str
    interface: str
    ipv6: ipaddress.IPv6Address

@dataclass(frozen=True)
class Version:
    protocol: str
    operations: Tuple[Tuple[int, str], ...]

@dataclass(frozen=True)
class Restart:
    delay: int
    wait_ms: int
    text: str
    back_after: Optional[float]

@dataclass(frozen=True)
class Progress:
    state: str
    message: str
    elapsed: float

@dataclass(frozen=True)
class Transfer:
    states: Tuple[str, ...]
    seconds: float

ProgressCallback = Callable[[Progress], None]

class Device:
    timeout: float
    mac: str
    reply_from: ipaddress.IPv4Address
    ret: int
    brand: str
    product: str
    model: str
    firmware: str
    hardware: str
    serial: str
    category: str
    product_type: int
    product_hw: int
    system_name: str
    ipv4: ipaddress.IPv4Address
    mask: ipaddress.IPv4Address
    gateway: ipaddress.IPv4Address
    dns: Tuple[ipaddress.IPv4Address, ipaddress.IPv4Address]
    web_port: int
    customized_dns: bool
    dhcp: bool
    date_time: Optional[datetime.datetime]
    time_zone: Tuple[int, int]
    dst_in_force: bool
    interface: str
    ipv6: ipaddress.IPv6Address
    ipv6_prefix: int
    ipv6_gateway: ipaddress.IPv6Address
    ipv6_dns: Tuple[ipaddress.IPv6Address, ipaddress.IPv6Address]
    ipv6_dhcp: bool
    alert_report: bool

    def login(self, user: str, password: str) -> Device: ...
    def info(self, *, timeout: Optional[float] = ...) -> Device: ...
    def set_name(self, name: str, *, user: Optional[str] = ..., password: Optional[str] = ...,
                 timeout: Optional[float] = ...) -> None: ...
    def set_port(self, port: int, *, user: Optional[str] = ..., password: Optional[str] = ...,
                 timeout: Optional[float] = ...) -> None: ...
    def set_ip(self, address: Address, *, mask: Optional[Address] = ..., gateway: Optional[Address] = ...,
               user: Optional[str] = ..., password: Optional[str] = ..., timeout: Optional[float] = ...) -> None: ...
    def set_dns(self, primary: Optional[Address] = ..., secondary: Optional[Address] = ..., *, automatic: bool = ...,
                user: Optional[str] = ..., password: Optional[str] = ..., timeout: Optional[float] = ...) -> None: ...
    def set_dhcp(self, enabled: bool, *, user: Optional[str] = ..., password: Optional[str] = ...,
                 timeout: Optional[float] = ...) -> None: ...
    def verify(self, *, user: Optional[str] = ..., password: Optional[str] = ...,
               timeout: Optional[float] = ...) -> int: ...
    def passwd(self, new_password: str, *, new_user: Optional[str] = ..., user: Optional[str] = ...,
               password: Optional[str] = ..., timeout: Optional[float] = ...) -> None: ...
    def time_get(self, *, legacy: bool = ..., timeout: Optional[float] = ...) -> TimeSettings: ...
    def time_set(self, *, date: Optional[datetime.datetime] = ..., now: bool = ..., ntp: Optional[str] = ...,
                 no_ntp: bool = ..., zone: Union[None, datetime.timedelta, int] = ..., dst: Optional[bool] = ...,
                 dst_start: Optional[datetime.datetime] = ..., dst_end: Optional[datetime.datetime] = ...,
                 dst_offset: Optional[int] = ..., legacy: bool = ..., user: Optional[str] = ...,
                 password: Optional[str] = ..., timeout: Optional[float] = ...) -> None: ...
    def snmp_get(self, *, timeout: Optional[float] = ...) -> SnmpSettings: ...
    def snmp_set(self, *, enabled: Optional[bool] = ..., ro_community: str = ..., rw_community: str = ...,
                 ro_view: str = ..., rw_view: str = ..., user: Optional[str] = ..., password: Optional[str] = ...,
                 timeout: Optional[float] = ...) -> None: ...
    def vlans(self, *, timeout: Optional[float] = ...) -> List[int]: ...
    def vlan(self, vlan_id: int, *, timeout: Optional[float] = ...) -> Vlan: ...
    def vlan_set(self, vlan_id: int, *, name: str = ..., tagged: Optional[Sequence[int]] = ...,
                 untagged: Optional[Sequence[int]] = ..., user: Optional[str] = ..., password: Optional[str] = ...,
                 timeout: Optional[float] = ...) -> None: ...
    def ports(self, *, timeout: Optional[float] = ...) -> List[PortUnit]: ...
    def asv(self, *, timeout: Optional[float] = ...) -> Asv: ...
    def asv_set(self, *, vlan: Optional[int] = ..., priority: Optional[int] = ..., enabled: Optional[bool] = ...,
                ports: Optional[Sequence[int]] = ..., user: Optional[str] = ..., password: Optional[str] = ...,
                timeout: Optional[float] = ...) -> None: ...
    def asv_macs(self, *, timeout: Optional[float] = ...) -> List[AsvMac]: ...
    def asv_mac_add(self, mac: str, *, name: str = ..., sub_type: int = ..., user: Optional[str] = ...,
                    password: Optional[str] = ..., timeout: Optional[float] = ...) -> None: ...
    def asv_mac_del(self, mac: str, *, user: Optional[str] = ..., password: Optional[str] = ...,
                    timeout: Optional[float] = ...) -> None: ...
    def neighbors(self, *, timeout: Optional[float] = ...) -> List[Neighbor]: ...
    def reboot(self, *, delay: float = ..., wait: bool = ..., user: Optional[str] = ..., password: Optional[str] = ...,
               timeout: Optional[float] = ...) -> Restart: ...
    def reset(self, *, delay: float = ..., wait: bool = ..., user: Optional[str] = ..., password: Optional[str] = ...,
              timeout: Optional[float] = ...) -> Restart: ...
    def factory_reset(self, *, delay: float = ..., wait: bool = ..., user: Optional[str] = ...,
                      password: Optional[str] = ..., timeout: Optional[float] = ...) -> Restart: ...
    def upgrade(self, server: Address, file: str, *, progress: Optional[ProgressCallback] = ..., limit: float = ...,
                interval: float = ..., user: Optional[str] = ..., password: Optional[str] = ...,
                timeout: Optional[float] = ...) -> Transfer: ...
    def backup(self, server: Address, file: str, *, progress: Optional[ProgressCallback] = ..., limit: float = ...,
               interval: float = ..., user: Optional[str] = ..., password: Optional[str] = ...,
               timeout: Optional[float] = ...) -> Transfer: ...
    def restore(self, server: Address, file: str, *, progress: Optional[ProgressCallback] = ..., limit: float = ...,
                interval: float = ..., user: Optional[str] = ..., password: Optional[str] = ...,
                timeout: Optional[float] = ...) -> Transfer: ...
    def alert(self, *, timeout: Optional[float] = ...) -> str: ...
    def version(self, *, timeout: Optional[float] = ...) -> Version: ...

def discover(iface: Optional[str] = ..., timeout: float = ..., *, user: Optional[str] = ...,
             password: Optional[str] = ...) -> List[Device]: ...
def connect(device: str, iface: Optional[str] = ..., timeout: float = ..., *, user: Optional[str] = ...,
            password: Optional[str] = ...) -> Device: ...
