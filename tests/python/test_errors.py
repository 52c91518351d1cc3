"""Failures are exceptions, never silent: refusals with the device's number
and its meaning, no reply within the call's time, refused credentials, and
bad arguments before anything is sent. No password in any of them."""

import datetime as dt
import os
import signal
import time

import pytest

import vell
from conftest import device_pids, stop_processes

SECRET = "Wr0ng-Pw-xyz"


@pytest.fixture(scope="module")
def dev(lab1):
    assert len(lab1.devices) == 1
    return lab1.devices[0]


@pytest.mark.parametrize("call", [
    lambda d: d.verify(password=SECRET),
    lambda d: d.set_name("never", password=SECRET),
    lambda d: d.vlan_set(300, password=SECRET),
    lambda d: d.reboot(password=SECRET),
    lambda d: d.upgrade("198.18.0.254", "x.bin", password=SECRET),
])
def test_refused_credentials(dev, call):
    with pytest.raises(vell.BadCredentials) as e:
        call(dev)
    assert e.value.code == 2
    assert "authentication failed for user admin (code 2)" in str(e.value)
    assert e.value.device == "02:00:c6:12:00:01 (198.18.0.1)"
    for text in (str(e.value), repr(e.value), e.value.meaning):
        assert SECRET not in text
    assert dev.info().system_name == "sw-1"  # nothing changed


@pytest.mark.parametrize("call, error_no, meaning", [
    (lambda d: d.vlan_set(10, untagged=[60]), 3012, "the untagged port list was refused"),
    (lambda d: d.asv_set(vlan=999), 3102, "the surveillance VLAN ID was refused"),
    (lambda d: d.asv_mac_del("00:11:22:33:44:55"), 3201, "the MAC table refused the command"),
    (lambda d: d.upgrade("198.18.0.254", "no-such-image.bin", interval=0.2), 1, "tftp transmit failed"),
])
def test_refusals_carry_the_number_and_its_meaning(dev, call, error_no, meaning):
    with pytest.raises(vell.Refused) as e:
        call(dev)
    assert e.value.error_no == error_no == e.value.code
    assert meaning in e.value.meaning and meaning in str(e.value)
    assert isinstance(e.value, vell.Error)


def test_no_reply_within_the_timeout(lab1, dev):
    pids = device_pids(lab1, dev.mac)
    stop_processes(pids)
    try:
        for call in (lambda: dev.verify(timeout=0.5), lambda: dev.snmp_get(timeout=0.5), lambda: dev.info(timeout=0.5)):
            t0 = time.monotonic()
            with pytest.raises(vell.NoReply) as e:
                call()
            assert time.monotonic() - t0 < 1.5
            assert "no reply" in str(e.value)
    finally:
        for pid in pids:
            os.kill(pid, signal.SIGCONT)
    assert dev.verify() == 1


def test_nobody_there(lab1):
    t0 = time.monotonic()
    with pytest.raises(vell.NoReply):
        vell.connect("198.18.0.77", timeout=0.5)
    with pytest.raises(vell.NoReply):
        vell.connect("02:00:c6:12:00:77", timeout=0.5)
    assert time.monotonic() - t0 < 2.5
    assert len(vell.discover(timeout=0.3)) == 1  # the switch of the lab is there


@pytest.mark.parametrize("call, text", [
    (lambda d: d.set_name(""), "1 to 64"),
    (lambda d: d.set_name("x" * 65), "1 to 64"),
    (lambda d: d.set_port(0), "1 to 65535"),
    (lambda d: d.set_port(65536), "1 to 65535"),
    (lambda d: d.set_ip("198.18.0.300"), "Octet 300"),
    (lambda d: d.set_dns(), "primary"),
    (lambda d: d.passwd(""), "1 to 48"),
    (lambda d: d.passwd("y" * 49), "1 to 48"),
    (lambda d: d.time_set(), "nothing to set"),
    (lambda d: d.time_set(date=dt.datetime(2030, 1, 1), now=True), "not both"),
    (lambda d: d.time_set(ntp="198.18.0.254", now=True), "NTP"),
    (lambda d: d.time_set(zone=dt.timedelta(hours=15)), "GMT offset"),
    (lambda d: d.time_set(zone=dt.timedelta(seconds=30)), "whole minutes"),
    (lambda d: d.time_set(zone=85), "identifier"),
    (lambda d: d.time_set(dst_offset=256), "DST offset"),
    (lambda d: d.time_set(legacy=True, now=True), "DST state too"),
    (lambda d: d.time_set(legacy=True, dst=False, zone=dt.timedelta(minutes=17)), "no time-zone identifier"),
    (lambda d: d.snmp_set(), "nothing to set"),
    (lambda d: d.snmp_set(ro_community="c" * 33), "32 characters"),
    (lambda d: d.vlan(0), "1 to 4094"),
    (lambda d: d.vlan(4095), "1 to 4094"),
    (lambda d: d.vlan_set(5, tagged=[65]), "1 to 64"),
    (lambda d: d.vlan_set(5, name="n" * 33), "32 characters"),
    (lambda d: d.asv_set(priority=8), "0 to 7"),
    (lambda d: d.asv_mac_add("not-a-mac"), "MAC"),
    (lambda d: d.asv_mac_add("00:1a:2b:00:00:01", name="n" * 21), "20 characters"),
    (lambda d: d.reboot(delay=5, wait=True), "wait"),
    (lambda d: d.reset(delay=-1), "0 to 2147483647"),
    (lambda d: d.upgrade("tftp.example", "x.bin"), "4 octets"),
    (lambda d: d.backup("198.18.0.254", ""), "1 to 127"),
    (lambda d: d.verify(timeout=0), "more than 0"),
    (lambda d: d.verify(user=None, password=None) if d.login(None, None) else None, "credentials"),
])
def test_bad_arguments_send_nothing(dev, call, text):
    with pytest.raises(ValueError, match=text):
        call(dev)
    dev.login("admin", "admin")


def test_bad_discovery_arguments(lab1):
    with pytest.raises(ValueError, match="no interface"):
        vell.discover(iface="no-such0", timeout=0.3)
    with pytest.raises(ValueError, match="MAC address"):
        vell.connect("sw-1", timeout=0.3)
    with pytest.raises(ValueError, match="more than 0"):
        vell.discover(timeout=0)


def test_a_waiting_call_lets_other_threads_run(lab1):
    import threading
    ticks = []
    stop = threading.Event()

    def count():
        while not stop.is_set():
            ticks.append(1)
            time.sleep(0.01)

    t = threading.Thread(target=count)
    t.start()
    try:
        with pytest.raises(vell.NoReply):
            vell.connect("198.18.0.77", timeout=0.5)
    finally:
        stop.set()
        t.join()
    assert len(ticks) > 20, "the Python lock was held while the call waited"
