"""Fixtures of the Python module's tests: labs of emulated switches
(vell.testing, loaded with -p vell.testing, as ctest runs them) and the LAN
with a liar on it (vell_fake_lan)."""

import os
import signal
import subprocess
import time
from pathlib import Path

import pytest

import vell
import vell.testing
from vell import _vell

def need_root():
    reason = vell.testing.why_not()
    if reason:
        pytest.skip(reason)


@pytest.fixture(scope="module")
def lab2():
    """Two switches on one subnet reporting every second, a TFTP server on the
    management station; the module's tests run inside its management
    namespace."""
    need_root()
    tftp = Path(f"/tmp/vell-py-tftp-{os.getpid()}")
    tftp.mkdir(mode=0o755, exist_ok=True)
    try:
        with vell.testing.lab(devices=2, timer=1, tftp=str(tftp)) as lab:
            lab.tftp_dir = tftp
            yield lab
    finally:
        for f in tftp.iterdir():
            f.unlink()
        tftp.rmdir()


@pytest.fixture(scope="module")
def lab1():
    """One switch; the module's tests run inside its management namespace."""
    need_root()
    with vell.testing.lab(devices=1) as lab:
        yield lab


def device_pids(lab, mac):
    """The pids of a lab switch's velld: the processes named velld in its namespace."""
    ns = next(n["namespace"] for n in lab.switches if n["mac"] == mac)
    pids = subprocess.run(["ip", "netns", "pids", ns], capture_output=True, text=True, check=True).stdout.split()
    found = [int(p) for p in pids if Path(f"/proc/{p}/comm").read_text().strip() == "velld"]
    if not found:
        raise LookupError(f"no velld in {ns}")
    return found


def stop_processes(pids, limit=5.0):
    """SIGSTOP each process and wait until every thread of each is stopped:
    the signal is delivered asynchronously, and a request sent before the
    stop is complete may still be answered."""
    for pid in pids:
        os.kill(pid, signal.SIGSTOP)
    deadline = time.monotonic() + limit
    for pid in pids:
        for task in Path(f"/proc/{pid}/task").iterdir():
            while (task / "stat").read_text().rsplit(")", 1)[1].split()[0] not in ("T", "t"):
                if time.monotonic() > deadline:
                    raise TimeoutError(f"thread {task.name} of {pid} did not stop")
                time.sleep(0.005)


class FakeLan:
    """vell_fake_lan running one fake: its client namespace while up, what the
    fake heard once it stopped."""

    def __init__(self, name):
        self.proc = subprocess.Popen([os.environ["VELL_FAKE_LAN"], name], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("ready "):
            self.stop()
            raise RuntimeError(f"vell_fake_lan {name} did not come up: {line!r}")
        self.namespace = line.split()[1]
        self.heard = []

    def stop(self):
        if self.proc.poll() is None:
            try:
                out, _ = self.proc.communicate(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.send_signal(signal.SIGTERM)
                out, _ = self.proc.communicate(timeout=30)
            self.heard = [(int(w[1]), w[2]) for w in (l.split() for l in out.splitlines()) if w[:1] == ["heard"]]
        return self.heard


@pytest.fixture
def fake_lan(request):
    """A LAN of one device and the fake named by the test's parameter; the
    test runs in its client namespace."""
    need_root()
    if not os.environ.get("VELL_FAKE_LAN"):
        pytest.skip("VELL_FAKE_LAN names no vell_fake_lan (run the tests through ctest)")
    lan = FakeLan(request.param)
    try:
        old = _vell.enter_netns(f"/run/netns/{lan.namespace}")
        try:
            yield lan
        finally:
            _vell.leave_netns(old)
    finally:
        lan.stop()
