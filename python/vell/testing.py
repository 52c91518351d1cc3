"""vell.testing: labs of emulated switches around pytest tests.

A lab is made by velld-lab (each switch a real velld in a network namespace
of its own, a management namespace on their LAN). While a test runs, the
test's thread is inside the lab's management namespace: vell.discover(), the
sockets of the code under test and the programs it starts (subprocess) all
talk to the lab, and never to the host's own network. Afterwards the lab is
taken down, whatever the test did.

In conftest.py:

    pytest_plugins = ["vell.testing"]

and a test of one's own utility is then three lines:

    def test_my_tool_renames(vell_lab):
        subprocess.run(["my-tool", "rename", "198.18.0.1", "core"], check=True)
        assert vell_lab.devices[0].info().system_name == "core"

The lab is one switch by default; the marker vell_lab gives the shape:

    @pytest.mark.vell_lab(devices=3)                   # three switches, one subnet
    @pytest.mark.vell_lab(topology="ring.yml", tftp="/srv/tftp")
    @pytest.mark.vell_lab(devices=2, timer=1, profile="edge.conf")

A lab needs root (network namespaces): without it the fixture skips the test
and says why. velld-lab is found through the environment variable VELLD_LAB,
else next to this module (build/velld-lab in a build tree, <prefix>/bin
where the module is installed under <prefix>/lib), else on PATH.
"""

from __future__ import annotations

import contextlib
import itertools
import json
import os
import shutil
import subprocess
from pathlib import Path
from typing import Iterator, List, Optional, Sequence

import vell
from vell import _vell

__all__ = ["Lab", "lab", "find_velld_lab", "why_not"]

_serial = itertools.count(1)


def find_velld_lab() -> Optional[str]:
    """The velld-lab to run: $VELLD_LAB, the build tree's or the installed one
    beside this module, or the one on PATH."""
    env = os.environ.get("VELLD_LAB")
    if env:
        return env
    here = Path(__file__).resolve()
    # The build tree's: build/python/vell/testing.py beside build/velld-lab.
    # An installed one: <prefix>/lib/.../vell/testing.py and <prefix>/bin/velld-lab.
    candidates = [here.parents[2] / "velld-lab"]
    candidates += [p.parent / "bin" / "velld-lab" for p in here.parents if p.name == "lib"][:1]
    for c in candidates:
        if c.is_file() and os.access(c, os.X_OK):
            return str(c)
    return shutil.which("velld-lab")


def why_not() -> Optional[str]:
    """Why no lab can be made here, or None."""
    if os.geteuid() != 0:
        return "vell.testing: a lab needs root (it makes network namespaces); run the tests as root"
    if not find_velld_lab():
        return "vell.testing: no velld-lab (set VELLD_LAB, build the tree, or install the velld package)"
    return None


class Lab:
    """A lab that is up: its name, the login of its switches, the management
    namespace, and the switches found there."""

    def __init__(self, velld_lab: str, name: str, user: str, password: str, timeout: float) -> None:
        self.velld_lab = velld_lab
        self.name = name
        self.user = user
        self.password = password
        self.timeout = timeout
        self.inventory = json.loads(self._run("inspect", "--format", "json").stdout)
        mgmt = self.inventory.get("management", "mgmt")
        self.namespace: str = next(n["namespace"] for n in self.inventory["nodes"] if n["name"] == mgmt)
        self.switches: List[dict] = [n for n in self.inventory["nodes"] if n["kind"] == "switch"]
        self.devices: List[vell.Device] = []

    def _run(self, *args: str, check: bool = True) -> subprocess.CompletedProcess:
        return subprocess.run([self.velld_lab, *args, "--name", self.name], check=check, capture_output=True,
                              text=True, timeout=120)

    @contextlib.contextmanager
    def inside(self) -> Iterator["Lab"]:
        """The calling thread in the lab's management namespace for the block."""
        old = _vell.enter_netns(f"/run/netns/{self.namespace}")
        try:
            yield self
        finally:
            _vell.leave_netns(old)

    def discover(self, timeout: Optional[float] = None) -> List[vell.Device]:
        """The switches that answer, with the lab's login; the calling thread
        must be inside (as in a test of the fixture)."""
        return vell.discover(timeout=self.timeout if timeout is None else timeout, user=self.user,
                             password=self.password)

    def exec(self, argv: Sequence[str], node: Optional[str] = None, **kwargs) -> subprocess.CompletedProcess:
        """Runs a program on a node (default: the management station), as
        subprocess.run does (text output captured unless told otherwise)."""
        kwargs.setdefault("capture_output", True)
        kwargs.setdefault("text", True)
        kwargs.setdefault("timeout", 120)
        cmd = [self.velld_lab, "exec", "--name", self.name] + ([node] if node else []) + ["--", *argv]
        return subprocess.run(cmd, **kwargs)

    def down(self) -> None:
        self._run("down", check=False)


@contextlib.contextmanager
def lab(devices: int = 1, *, topology: Optional[str] = None, profile: Optional[str] = None, timer: int = 0,
        tftp: Optional[str] = None, args: Sequence[str] = (), user: str = "admin", password: str = "admin",
        timeout: float = 2.0, name: Optional[str] = None) -> Iterator[Lab]:
    """A lab, up for the block and down after it (also when up fails halfway).

    devices, topology, profile, timer (report interval, seconds; 0: none)
    and tftp (a directory the management station serves) are velld-lab up's;
    args are further options of it. user and password are the switches'
    login (the default profile's admin/admin), timeout the calls' default.
    The block runs inside the management namespace, with lab.devices the
    switches that answered a discovery.
    """
    reason = why_not()
    if reason:
        raise RuntimeError(reason)
    tool = find_velld_lab()
    name = name or f"py{os.getpid() % 100000}x{next(_serial)}"
    cmd = [tool, "up", "--name", name, "--timer", str(timer)]
    cmd += ["--topology", str(topology)] if topology else ["--devices", str(devices)]
    if profile:
        cmd += ["--profile", str(profile)]
    if tftp:
        cmd += ["--tftp", str(tftp)]
    cmd += list(args)
    the_lab = None
    try:
        up = subprocess.run(cmd, capture_output=True, text=True, timeout=300)
        if up.returncode != 0:
            raise RuntimeError(f"velld-lab up failed ({up.returncode}): {up.stderr.strip()}")
        the_lab = Lab(tool, name, user, password, timeout)
        with the_lab.inside():
            the_lab.devices = _settled(the_lab)
            yield the_lab
    finally:
        subprocess.run([tool, "down", "--name", name], capture_output=True, timeout=300)


def _settled(l: Lab) -> List[vell.Device]:
    """The lab's switches once all of them answer (a few tries: they boot)."""
    want = len(l.switches)
    found: List[vell.Device] = []
    for _ in range(20):
        found = l.discover(timeout=0.3)
        if len(found) >= want:
            break
    return found


# ---- the pytest plugin --------------------------------------------------------------

try:
    import pytest
except ImportError:  # the module works without pytest; the fixture needs it
    pytest = None

if pytest is not None:

    def pytest_configure(config):
        config.addinivalue_line("markers",
                                "vell_lab(devices=1, topology=None, profile=None, timer=0, tftp=None, args=(), "
                                "user='admin', password='admin', timeout=2.0): the shape of the vell_lab fixture's lab")

    @pytest.fixture
    def vell_lab(request):
        """A lab of emulated switches for the test (see vell.testing); the test
        runs inside its management namespace. Skipped when not root."""
        reason = why_not()
        if reason:
            pytest.skip(reason)
        marker = request.node.get_closest_marker("vell_lab")
        kwargs = dict(marker.kwargs) if marker else {}
        with lab(**kwargs) as the_lab:
            yield the_lab

    __all__.append("vell_lab")
