"""The module's surface without a LAN: the type stubs match what the
package has, every public callable has its docstring, and a Device's repr
holds no credentials."""

import ast
import inspect
from pathlib import Path

import pytest

import vell
import vell.testing
from vell import _vell

PKG = Path(vell.__file__).parent


def stub(name):
    return ast.parse((PKG / name).read_text())


def stub_functions(tree, cls=None):
    """Name -> parameter names of the stub's functions (of one class)."""
    body = tree.body
    if cls:
        body = next(n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == cls).body
    out = {}
    for n in body:
        if isinstance(n, ast.FunctionDef):
            a = n.args
            out[n.name] = [x.arg for x in a.posonlyargs + a.args + a.kwonlyargs]
    return out


def runtime_params(fn):
    return [n for n, p in inspect.signature(fn).parameters.items()
            if p.kind not in (inspect.Parameter.VAR_POSITIONAL, inspect.Parameter.VAR_KEYWORD)]


@pytest.mark.parametrize("module, stub_name", [(vell, "__init__.pyi"), (vell.testing, "testing.pyi")])
def test_stubs_name_everything_public(module, stub_name):
    tree = stub(stub_name)
    names = {n.name for n in tree.body if isinstance(n, (ast.FunctionDef, ast.ClassDef))}
    public = set(getattr(module, "__all__"))
    assert public <= names, public - names
    for name, params in stub_functions(tree).items():
        if name in public and callable(getattr(module, name)):
            assert params == runtime_params(getattr(module, name)), name


def test_device_stub_matches_the_class():
    methods = stub_functions(stub("__init__.pyi"), "Device")
    public = {n for n, v in vars(vell.Device).items() if callable(v) and not n.startswith("_")}
    assert set(methods) == public
    for name in public:
        assert methods[name] == runtime_params(getattr(vell.Device, name)), name
        assert getattr(vell.Device, name).__doc__, f"Device.{name} has no docstring"


def record():
    """A discovery record as the compiled layer gives it."""
    return {"target": _vell.Target("02:00:c6:12:00:09", "198.18.0.9", 1), "mac": "02:00:c6:12:00:09",
            "reply_from": "198.18.0.9", "ifindex": 1, "ret": 0, "brand": "", "product": "", "model": "VS-2010",
            "firmware": "1.0", "product_type": 0, "product_hw": 0, "system_name": "sw-9", "ipv4": "198.18.0.9",
            "mask": "255.255.255.0", "gateway": "0.0.0.0", "dns": ("0.0.0.0", "0.0.0.0"), "web_port": 80,
            "customized_dns": False, "dhcp": False, "date_time": "20261219201500", "time_zone": (0, 0),
            "dst_in_force": False, "category": "Switch", "hardware": "A1", "serial": "S9", "interface": "LAN1",
            "ipv6": "::", "ipv6_prefix": 0, "ipv6_gateway": "::", "ipv6_dns": ("::", "::"), "ipv6_dhcp": False,
            "alert": False}


def test_repr_holds_no_credentials():
    d = vell.Device(record(), user="admin", password="S3cret-pw")
    assert "S3cret-pw" not in repr(d) and "S3cret-pw" not in str(d)
    assert repr(d) == "<vell.Device 02:00:c6:12:00:09 198.18.0.9 'sw-9' VS-2010>"
    assert str(d.date_time) == "2026-12-19 20:15:00"


@pytest.mark.parametrize("text", ["", "2026-12-19", "20261319201500", "99999999999999"])
def test_a_date_that_is_no_date_is_none(text):
    r = record()
    r["date_time"] = text
    assert vell.Device(r).date_time is None


def test_errors_are_one_family():
    for cls in (vell.NoReply, vell.BadCredentials, vell.Refused, vell.BadReply):
        assert issubclass(cls, vell.Error)
    e = vell.Refused("d: op: why (error 7)", device="d", operation="op", meaning="why (error 7)", code=7)
    assert (e.error_no, e.meaning, str(e)) == (7, "why (error 7)", "d: op: why (error 7)")


def test_velld_lab_is_found_beside_the_module(monkeypatch, tmp_path):
    monkeypatch.delenv("VELLD_LAB", raising=False)
    assert vell.testing.find_velld_lab() == str(PKG.resolve().parents[1] / "velld-lab")  # the build tree's
    monkeypatch.setenv("VELLD_LAB", "/opt/lab/velld-lab")
    assert vell.testing.find_velld_lab() == "/opt/lab/velld-lab"
