"""Firmware upgrade, configuration backup and restore over TFTP, with their
progress callbacks."""

import os
import subprocess
import time
from pathlib import Path

import pytest

import vell
import vell.testing

ORDER = ["starting", "downloading", "installing", "done"]


@pytest.fixture(scope="module")
def tftp_lab():
    reason = vell.testing.why_not()
    if reason:
        pytest.skip(reason)
    served = Path(f"/tmp/vell-py-transfers-{os.getpid()}")
    served.mkdir(mode=0o755, exist_ok=True)
    try:
        with vell.testing.lab(devices=1, tftp=str(served)) as lab:
            lab.served = served
            yield lab
    finally:
        for f in served.iterdir():
            f.unlink()
        served.rmdir()


def back_within(dev, seconds):
    end = time.monotonic() + seconds
    while True:
        try:
            return dev.info(timeout=0.5)
        except vell.NoReply:
            if time.monotonic() > end:
                raise


def test_upgrade_reports_progress(tftp_lab, tmp_path):
    dev = tftp_lab.devices[0]
    payload = tmp_path / "payload"
    payload.write_bytes(bytes((i * 7) & 0xFF for i in range(2 * 1024 * 1024)))  # long enough to be seen downloading
    subprocess.run([os.environ.get("VELLD_IMAGE", "velld-image"), "--model", dev.model, "--version", "7.7.7",
                    "--payload", str(payload), "-o", str(tftp_lab.served / "image.bin")], check=True)
    seen = []
    r = dev.upgrade("198.18.0.254", "image.bin", progress=seen.append, interval=0.2)
    assert r.states[-1] == "done" and seen[-1].state == "done"
    assert list(r.states) == sorted(set(r.states), key=ORDER.index), r.states  # in order, each once
    assert len(seen) >= 2 and all(isinstance(p, vell.Progress) for p in seen)
    assert [p.elapsed for p in seen] == sorted(p.elapsed for p in seen)
    assert r.seconds >= seen[-1].elapsed
    assert back_within(dev, 30).firmware == "7.7.7"


def test_backup_and_restore(tftp_lab):
    dev = tftp_lab.devices[0]
    dev.set_name("Py-Saved")
    states = []
    assert dev.backup("198.18.0.254", "saved.cfg", progress=lambda p: states.append(p.state),
                      interval=0.2).states[-1] == "done"
    assert states[-1] == "done" and (tftp_lab.served / "saved.cfg").stat().st_size > 0
    dev.set_name("Py-Changed")
    assert dev.restore("198.18.0.254", "saved.cfg", interval=0.2).states[-1] == "done"
    assert back_within(dev, 30).system_name == "Py-Saved"


def test_failed_transfer(tftp_lab):
    dev = tftp_lab.devices[0]
    seen = []
    with pytest.raises(vell.Refused) as e:
        dev.restore("198.18.0.254", "missing.cfg", progress=seen.append, interval=0.2)
    assert e.value.error_no == 1 and "tftp transmit failed" in e.value.meaning
    assert seen[-1].state == "failed" and seen[-1].message == "tftp transmit failed"


def test_a_failing_callback_ends_the_call(tftp_lab):
    def stop(progress):
        raise RuntimeError("the caller has seen enough")

    with pytest.raises(RuntimeError, match="seen enough"):
        tftp_lab.devices[0].backup("198.18.0.254", "other.cfg", progress=stop, interval=0.2)
