"""Reboot, reset and factory reset, now and waited for, or after a delay."""

import time

import pytest

import vell


@pytest.fixture(scope="module")
def dev(lab1):
    return lab1.devices[0]


def back_within(dev, seconds):
    end = time.monotonic() + seconds
    while True:
        try:
            return dev.info(timeout=0.5)
        except vell.NoReply:
            if time.monotonic() > end:
                raise


@pytest.mark.parametrize("kind, keeps_name", [("reboot", True), ("reset", False), ("factory_reset", False)])
def test_restart_now_and_wait(dev, kind, keeps_name):
    dev.set_name("Py-Renamed")
    r = getattr(dev, kind)(wait=True)
    assert isinstance(r, vell.Restart) and r.delay == 0
    assert r.back_after is not None and 0 < r.back_after < 30
    if kind == "reboot":
        assert r.wait_ms > 0 and "reboot now" in r.text
    assert (dev.info().system_name == "Py-Renamed") == keeps_name
    assert dev.verify() == 1


def test_delayed_reboot(dev):
    r = dev.reboot(delay=1)
    assert (r.delay, r.back_after) == (1, None)
    assert r.text.startswith("reboot in 1 s")
    assert back_within(dev, 15).system_name
