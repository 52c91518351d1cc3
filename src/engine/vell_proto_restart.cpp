// Reboot, reset and factory reset requests.
#include "vell_proto_restart.h"

#include <cstdio>

#include "tftp_cli.h"
#include "vell_alrm_queue.h"
#include "vell_debug.h"
#include "vell_platform.h"

namespace {

// Credentials, then the delay in seconds.
constexpr int RESTART_BODY_LEN = 132;
// The four delay bytes are 128 to 131, so a body of 132 bytes is the shortest that holds them.
constexpr int RESTART_DELAY_OFF = 128;

} // namespace

// The reboot alone reads the wait time and takes longer bodies: 140 bytes pass its length test,
// while the two resets need exactly 132.
const vell_restart_op kVellRebootOp = {VELL_FIELD_REBOOT, true, false, "Reboot", "reboot"};
const vell_restart_op kVellResetOp = {VELL_FIELD_RESET, false, true, "Reset", "reset"};
const vell_restart_op kVellFactoryResetOp = {VELL_FIELD_FACTORY_RESET, false, true, "Factory reset", "factory reset"};

// A refused request gives -3, an unreadable wait time -4 and a failed delay copy -5; errors of the
// queue and of the field write are passed on unchanged.
int
vell_proto_restart(vell_if *intf, vell_header *hdr, vell_msg *msg, const vell_restart_op &op)
{
    if (!intf || !hdr || !msg)
        return -1;
    vell_reply reply(intf, *hdr, VELL_EXE_STATUS_LEN);
    if (!reply.ok()) {
        VELL_DBG(VELL_DBG_GENERAL, "fail to allocate %s reply msg\n", op.name);
        return -2;
    }
    const vell_body body = vell_body::of(*hdr, *msg);
    const bool length_ok = op.exact_length ? body.length() == RESTART_BODY_LEN : body.length() >= RESTART_BODY_LEN;
    int off = 0;
    vell_exe_status st{};
    const int ret = vell_proto_check_request(intf, *hdr, body, length_ok, &off);
    if (ret != 0) {
        reply.set_ret(2);
        reply.put_exe_status(st);
        reply.send(*msg);
        return -3;
    }
    const uint32_t delay = body.u32(RESTART_DELAY_OFF).value_or(0);

    // Read before the delay is looked at, so the delayed and the immediate reply both carry it; a
    // failure ends the request before anything is queued or restarted.
    if (op.read_wait_time) {
        uint32_t wait = 0;
        int room = 4;
        if (vell_platform_get_field(intf, VELL_FIELD_REBOOT_WAIT_TIME, &wait, &room) != 0) {
            reply.set_ret(1);
            reply.put_exe_status(st);
            reply.send(*msg);
            return -4;
        }
        st.wait_timer = static_cast<int32_t>(wait);
    }

    if (delay != 0) {
        VELL_DBG(VELL_DBG_GENERAL, "%s is delayed for %u seconds\n", op.title, delay);
        vell_msg *copy = create_delay_msg(intf, hdr, msg);
        int rc = -5;
        if (copy) {
            // Once added, the copy is left to the queue; when adding fails it is still owned here
            // and must be freed.
            rc = vell_alrm_queue_add(hdr->opcode, delay, copy);
            if (rc != 0)
                vell_msg_free(copy);
        }
        if (rc != 0)
            reply.set_ret(1);
        reply.put_exe_status(st);
        reply.send(*msg);
        return rc;
    }

    reply.put_exe_status(st);
    // Sent before the field write, because a write that restarts the device may not return to send
    // it. A write that fails is answered afterwards with ret 1.
    if (hdr->ret == VELL_TARGET_ONE)
        reply.send(*msg);
    const uint8_t go = 1;
    // No transfer may outlive the restart: its client would go on writing
    // beside the restarted daemon, which knows nothing of it.
    tftp_restart_begin();
    const int rc = vell_platform_set_field(intf, op.field, &go, 1);
    tftp_restart_end(); // the device did not go down
    if (rc == 0)
        return 0;
    reply.set_ret(1);
    VELL_ERR(VELL_DBG_GENERAL, "set %s fail (error %d)\n", op.name, rc);
    reply.send(*msg);
    return rc;
}
