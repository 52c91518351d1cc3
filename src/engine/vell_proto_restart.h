// The shared steps of reboot, reset and factory reset: at once, or after a
// delay through the alarm queue.
#pragma once

#include "vell_proto.h"

// What tells the three operations apart.
struct vell_restart_op {
    int field;              // the platform field that restarts the device
    bool read_wait_time;    // the reply carries the reboot wait time
    bool exact_length;      // the body must be 132 bytes (else at least 132)
    const char *title;      // in the delay line: "Reboot"
    const char *name;       // in the other lines: "reboot"
};

extern const vell_restart_op kVellRebootOp;
extern const vell_restart_op kVellResetOp;
extern const vell_restart_op kVellFactoryResetOp;

int vell_proto_restart(vell_if *intf, vell_header *hdr, vell_msg *msg, const vell_restart_op &op);
