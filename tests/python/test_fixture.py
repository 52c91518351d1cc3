"""vell.testing: the lab fixture as a user's own tests use it (a conftest.py
line and three lines of test), run by a pytest of their own; and skipped,
with its reason, when not root."""

import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

import vell
import vell.testing

USER_TESTS = '''
import os, subprocess
import pytest

def test_my_tool_renames(vell_lab):
    subprocess.run([os.environ["VELLCTL"], "-d", "198.18.0.1", "set", "name", "core"], check=True)
    assert vell_lab.devices[0].info().system_name == "core"

@pytest.mark.vell_lab(devices=2)
def test_two_switches(vell_lab):
    assert [str(d.ipv4) for d in vell_lab.devices] == ["198.18.0.1", "198.18.0.2"]
    assert "198.18.0.254" in vell_lab.exec(["ip", "-brief", "addr"]).stdout

def test_a_failing_test_leaves_no_lab(vell_lab):
    assert vell_lab.devices[0].system_name == "not this"
'''


@pytest.fixture
def user_dir():
    """A directory of a user's tests, readable by everyone (nobody runs them too)."""
    d = Path(tempfile.mkdtemp(prefix="vell-py-user-"))
    try:
        d.chmod(0o755)
        (d / "conftest.py").write_text('pytest_plugins = ["vell.testing"]\n')
        (d / "test_user.py").write_text(USER_TESTS)
        yield d
    finally:
        shutil.rmtree(d)


def run_pytest(d, *prefix):
    env = dict(os.environ, VELLCTL_USER="admin", VELLCTL_PASSWORD="admin", PYTHONDONTWRITEBYTECODE="1")
    return subprocess.Popen([*prefix, sys.executable, "-m", "pytest", "-q", "-rs", "-p", "no:cacheprovider", str(d)],
                            cwd=d, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def namespaces():
    return subprocess.run(["ip", "netns", "list"], capture_output=True, text=True, check=True).stdout


def test_a_users_tests(user_dir):
    if vell.testing.why_not():
        pytest.skip(vell.testing.why_not())
    p = run_pytest(user_dir)
    out, _ = p.communicate(timeout=180)
    assert "1 failed, 2 passed" in out, out
    assert "not this" in out
    assert f"vlab-py{p.pid % 100000}x" not in namespaces(), "a lab was left behind"


def test_skipped_without_root(user_dir):
    setpriv = shutil.which("setpriv")
    if os.geteuid() != 0 or not setpriv:
        pytest.skip("needs root and setpriv to run the tests as nobody")
    p = run_pytest(user_dir, setpriv, "--reuid=65534", "--regid=65534", "--clear-groups")
    out, _ = p.communicate(timeout=60)
    assert p.returncode == 0, out
    assert "3 skipped" in out, out
    assert "vell.testing: a lab needs root (it makes network namespaces); run the tests as root" in out


def test_the_fixture_runs_the_test_in_the_lab(vell_lab):
    here = os.stat("/proc/thread-self/ns/net").st_ino
    assert here == os.stat(f"/run/netns/{vell_lab.namespace}").st_ino
    # Programs started from the test are in it too.
    out = subprocess.run(["ip", "-brief", "addr"], capture_output=True, text=True, check=True).stdout
    assert "198.18.0.254" in out
    assert [d.mac for d in vell.discover(timeout=0.5)] == ["02:00:c6:12:00:01"]
