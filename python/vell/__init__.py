"""vell: the management protocol of small managed Ethernet switches, from Python.

Find the devices of a LAN and drive every operation of the protocol, for
tests and automation. The encoding, decoding and the rules against a
hostile LAN are those of the client library vellctl uses; this module adds
Python types and exceptions.

    import vell
    for dev in vell.discover(timeout=2.0, user="admin", password="admin"):
        print(dev.mac, dev.ipv4, dev.system_name)
        dev.set_name("Lab-1")

It broadcasts: run it only on a network meant for it (a lab's management
namespace; see vell.testing). Calls of one process talk one at a time.
"""

from __future__ import annotations

import warnings as _warnings
from typing import List, Optional

from . import _vell
from ._device import Device
from ._errors import BadCredentials, BadReply, Error, LanWarning, NoReply, Refused
from ._types import (Asv, AsvMac, Dst, Neighbor, PortList, PortUnit, Progress, Restart, SnmpSettings, TimeSettings,
                     Transfer, Version, Vlan)

__all__ = ["discover", "connect", "Device", "Error", "NoReply", "BadCredentials", "Refused", "BadReply",
           "LanWarning", "Asv", "AsvMac", "Dst", "Neighbor", "PortList", "PortUnit", "Progress", "Restart",
           "SnmpSettings", "TimeSettings", "Transfer", "Version", "Vlan"]


def discover(iface: Optional[str] = None, timeout: float = 2.0, *, user: Optional[str] = None,
             password: Optional[str] = None) -> List[Device]:
    """Every device that answers one discovery request within timeout seconds.

    iface limits the request and the replies to one interface (default: every
    interface with an IPv4 broadcast address that is up). user and password
    become the devices' default credentials, timeout their default time limit
    a call. A host answering for several MACs, or a MAC answering from
    several addresses, is left out with a vell.LanWarning. The list is
    ordered by IPv4 address; it is empty when nobody answers.
    """
    found, lies = _vell.discover(iface or "", float(timeout), "", True)
    for w in lies:
        _warnings.warn(w, LanWarning, stacklevel=2)
    return [Device(r, user=user, password=password, timeout=timeout) for r in found]


def connect(device: str, iface: Optional[str] = None, timeout: float = 2.0, *, user: Optional[str] = None,
            password: Optional[str] = None) -> Device:
    """The one device named by its MAC ("02:00:c6:12:00:01") or IPv4 address.

    A device named by address answers from that address only, and is asked
    there from then on; one named by MAC may answer from any address.
    Raises vell.NoReply when it does not answer within timeout seconds.
    """
    found, _ = _vell.discover(iface or "", float(timeout), str(device), False)
    if not found:
        raise NoReply(f"{device}: discovery: no reply within {timeout:g} s", device=str(device),
                      operation="discovery", meaning="no reply")
    return Device(found[0], user=user, password=password, timeout=timeout)
