"""The module on a LAN where a host lies (the fakes vellctl is tested
against, tests/e2e/hostile_fakes.h, run by vell_fake_lan): every call ends
within its time, takes no reply from another address or of another form,
and acts on no device a liar made up."""

import time
import warnings

import pytest

import vell

DEV, FAKE = "198.18.1.1", "198.18.1.3"
DEV_MAC, FAKE_MAC = "02:00:c6:12:01:01", "02:00:5e:10:00:01"


def snmp_at_fake():
    return vell.connect(FAKE, timeout=2.0).snmp_get()


def reboot_by_mac():
    return vell.connect(DEV_MAC, timeout=1.0, user="admin", password="Adm1n-pw").reboot()


def reboot_and_wait():
    return vell.connect(DEV_MAC, timeout=1.0, user="admin", password="Adm1n-pw").reboot(wait=True)


def verify_at_device():
    return vell.connect(DEV, timeout=1.0, user="admin", password="Adm1n-pw").verify()


@pytest.mark.parametrize("fake_lan, call, error, text, most", [
    ("endless-fast", snmp_at_fake, vell.BadReply,
     "SNMP get: the answer goes on past 4 datagrams, the most an SNMP answer can take", 4),
    ("endless-slow", snmp_at_fake, vell.BadReply, "SNMP get: the answer stopped before its last datagram", 5),
    ("past-most", snmp_at_fake, vell.BadReply, "the answer goes on past 4 datagrams", 4),
    ("reboot-from-other", reboot_by_mac, vell.NoReply,
     "reboot: no reply (ignored 1 datagram that did not answer the request: from 198.18.1.3, not 198.18.1.1)", 3),
    ("comeback-from-other", reboot_and_wait, vell.NoReply, "reboot: no answer within 3 s of the restart", 6),
    ("verify-from-other", verify_at_device, vell.NoReply, "from 198.18.1.3, not 198.18.1.1", 3),
    ("verify-other-form", verify_at_device, vell.NoReply, "ident 0EEE, not a reply (FEEE)", 3),
    ("verify-long-body-len", verify_at_device, vell.NoReply, "body_len 200 beyond the 4 body bytes", 3),
], indirect=["fake_lan"])
def test_lies_are_not_taken(fake_lan, call, error, text, most):
    t0 = time.monotonic()
    with pytest.raises(error) as e:
        call()
    assert time.monotonic() - t0 < most
    assert text in str(e.value)
    assert "Adm1n-pw" not in str(e.value)


@pytest.mark.parametrize("fake_lan", ["many-macs"], indirect=True)
def test_one_host_posing_as_many(fake_lan):
    with pytest.warns(vell.LanWarning, match=r"198\.18\.1\.3 answered for \d+ MACs"):
        found = vell.discover(timeout=1.0, user="admin", password="Adm1n-pw")
    assert [d.mac for d in found] == [DEV_MAC]
    for d in found:
        assert d.verify() == 1
    heard = fake_lan.stop()
    assert [h for h in heard if h[1].startswith("02:00:5e:20")] == [], "a request went to a made-up MAC"
    assert sum(1 for op, _ in heard if op == 0x00A1) == 1


@pytest.mark.parametrize("fake_lan", ["mac-two-addresses"], indirect=True)
def test_one_mac_from_two_addresses(fake_lan):
    with pytest.warns(vell.LanWarning, match="02:00:c6:12:01:01 answered from 198.18.1.1, 198.18.1.3"):
        assert vell.discover(timeout=1.0) == []
    # Named by its address, the device is the caller's choice and answers from it.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        d = vell.connect(DEV, timeout=1.0, user="admin", password="Adm1n-pw")
    assert str(d.reply_from) == DEV and d.verify() == 1
    assert all(op == 0x00A1 or mac == DEV_MAC for op, mac in fake_lan.stop())
