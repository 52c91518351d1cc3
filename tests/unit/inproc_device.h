// A device in this process: the emulated firmware under a temporary device
// root, one interface, and a request taken as the receive thread takes it
// (the receive filter, the client queue, the dispatcher), with its replies
// captured through the send hook instead of sent. No socket is opened and
// no thread is started: a test reads the exact reply bytes, the device's
// files and the firmware state right after the handler ran.
//
// Delayed operations (restarts) are made due at once after each request;
// a restart of the device is counted, not carried out.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fw_emul.h"
#include "fw_fixture.h"
#include "msg_queue.h"
#include "util.h"
#include "vell.h"
#include "vell_alrm_queue.h"
#include "vell_debug.h"
#include "vell_platform.h"
#include "vell_proto.h"
#include "vell_proto_switch.h"

namespace inproc {

using bytes = std::vector<uint8_t>;

// The interface the requests arrive on: the device's MAC and a name that
// no interface of the machine has, so that the replies carry address 0.
inline constexpr int kIfIndex = 4;
inline constexpr uint8_t kMac[6] = {0x02, 0x00, 0xC6, 0x12, 0x00, 0x01};
inline constexpr uint16_t kIdentRequest = 0xFDFD;
inline constexpr uint16_t kIdentRequest6 = 0x0DFD;

// One datagram the device sent.
struct Datagram {
    bytes raw;
    sockaddr_storage to{};
    uint16_t ident = 0, seq = 0, opcode = 0, ret = 0, body_len = 0;
    bytes body;
};

// The wire bytes of a request as a client sends it: the header (to every
// MAC unless one is given, and the broadcast address, ret 0, protocol
// version 2), then the body.
inline bytes request_bytes(uint16_t ident, uint16_t seq, uint16_t opcode, const bytes &body,
                           const bytes &mac = bytes(6, 0xFF))
{
    const bool v6 = ident < 0x1000;
    bytes out;
    auto le16 = [&](uint16_t v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    le16(ident);
    le16(seq);
    le16(opcode);
    out.insert(out.end(), mac.begin(), mac.end());
    if (v6)
        out.insert(out.end(), 16, 0);
    else
        out.insert(out.end(), 4, 0xFF);
    le16(0);
    le16(2);
    le16(static_cast<uint16_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The 22 header bytes of an IPv4 reply of this device.
inline bytes reply_header(uint16_t seq, uint16_t opcode, uint16_t ret, uint16_t body_len)
{
    return {0xEE, 0xFE, uint8_t(seq), uint8_t(seq >> 8), uint8_t(opcode), uint8_t(opcode >> 8),
            kMac[0], kMac[1], kMac[2], kMac[3], kMac[4], kMac[5], 0, 0, 0, 0, uint8_t(ret), uint8_t(ret >> 8),
            0x02, 0x00, uint8_t(body_len), uint8_t(body_len >> 8)};
}

class Device {
public:
    DeviceRoot root;

    // Writes the device profile, the protocol settings and resolv.conf;
    // start() then brings the device up.
    explicit Device(const std::string &device_conf, const std::string &vell_conf = "enable = 1\ntimer = 0\ndebug = 0\n",
                    const std::string &resolv_conf = "nameserver 198.18.0.53\n")
    {
        root.write("etc/velld/device.conf", device_conf);
        root.write("etc/velld/vell.conf", vell_conf);
        root.write("etc/resolv.conf", resolv_conf);
        std::memcpy(intf_.mac, kMac, 6);
        intf_.ifindex = kIfIndex;
        intf_.name = const_cast<char *>("inproc0");
        head_.next = &intf_;
        g_ifList = &head_;
        vell_detect_endian();
        g_role = VELL_ROLE_CLIENT;
        g_ipv4Ready = 1;
        vell_run_state(1, 1);
        g_mq = msg_queue_init("in-process client queue");
        sink() = &sent_;
        g_vellSendHook = capture;
        fw_restart_capture(true);
    }
    ~Device()
    {
        vell_alrm_queue_clear();
        while (vell_msg *m = msg_queue_remove_msg(g_mq))
            vell_msg_free(m);
        msg_queue_free(g_mq);
        g_mq = nullptr;
        fw_restart_capture(false);
        g_vellSendHook = nullptr;
        sink() = nullptr;
        g_ifList = nullptr;
        g_debugFlag = 0;
    }
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    // What the daemon does at its start: the debug switch, then the
    // platform reads what the firmware holds. 0 when the device came up.
    int start()
    {
        return capturing([] {
            vell_apply_debug_setting();
            i4fnVELL_proto_switch_NeighbDB_Init();
            return vell_platform_init();
        });
    }

    // One run of the configuration poll.
    void poll_configuration()
    {
        capturing([] {
            vell_read_cfg_timer_handler(0);
            return 0;
        });
    }

    // Every datagram the device sends for one received one.
    std::vector<Datagram> exchange(const bytes &datagram)
    {
        sent_.clear();
        capturing([&] {
            if (vell_thread_pre_filter(datagram.data(), static_cast<int>(datagram.size()), kIfIndex) == 1)
                queue(datagram);
            drain();
            for (int slot = 0; slot < VELL_ALRM_SLOTS; slot++)
                vell_alrm_queue_up(slot);
            drain();
            return 0;
        });
        return sent_;
    }

    // The reply to a request (the first datagram of its seq and opcode),
    // or none.
    std::optional<Datagram> ask(uint16_t opcode, const bytes &body, uint16_t ident = kIdentRequest)
    {
        const uint16_t s = ++seq;
        for (Datagram &d : exchange(request_bytes(ident, s, opcode, body)))
            if (d.seq == s && d.opcode == opcode)
                return d;
        return std::nullopt;
    }

    // What the device printed so far.
    const std::string &output() const { return output_; }
    std::string journal() const { return root.read("var/log/firmware.log"); }
    std::string startup_config() const { return root.read("mnt/startup-config"); }
    vell_if *intf() { return &intf_; }

    uint16_t seq = 0;

private:
    vell_if head_{}, intf_{};
    std::vector<Datagram> sent_;
    std::string output_;

    static std::vector<Datagram> *&sink()
    {
        static std::vector<Datagram> *s = nullptr;
        return s;
    }

    static int capture(const vell_msg *dest, const uint8_t *data, int length)
    {
        Datagram d;
        d.raw.assign(data, data + length);
        d.to = dest->peer;
        if (length >= 22) {
            auto le16 = [&](size_t off) { return static_cast<uint16_t>(data[off] | (data[off + 1] << 8)); };
            d.ident = le16(0);
            d.seq = le16(2);
            d.opcode = le16(4);
            const size_t ip_len = d.ident < 0x1000 ? 16 : 4;
            if (static_cast<size_t>(length) >= 18 + ip_len) {
                d.ret = le16(12 + ip_len);
                d.body_len = le16(16 + ip_len);
                d.body.assign(data + 18 + ip_len, data + length);
            }
        }
        if (sink())
            sink()->push_back(std::move(d));
        return length;
    }

    // Runs f with standard output captured into output_.
    template <typename F> int capturing(F f)
    {
        // Nothing may leave this process: every send goes to the hook.
        EXPECT_EQ(g_vellSendHook, &capture);
        std::fflush(stdout);
        testing::internal::CaptureStdout();
        const int rc = f();
        std::fflush(stdout);
        output_ += testing::internal::GetCapturedStdout();
        return rc;
    }

    void queue(const bytes &datagram)
    {
        auto *m = static_cast<vell_msg *>(std::calloc(1, sizeof(vell_msg)));
        m->payload = static_cast<uint8_t *>(std::malloc(datagram.size()));
        std::memcpy(m->payload, datagram.data(), datagram.size());
        m->length = static_cast<int32_t>(datagram.size());
        m->ifindex = kIfIndex;
        auto *sin = reinterpret_cast<sockaddr_in *>(&m->peer);
        sin->sin_family = AF_INET;
        sin->sin_port = htons(VELL_PORT_REPLY);
        inet_pton(AF_INET, "198.18.0.2", &sin->sin_addr);
        if (msg_queue_insert_msg(g_mq, m) != 0)
            vell_msg_free(m);
    }

    void drain()
    {
        for (int i = 0; i < 64; i++) {
            vell_msg *m = msg_queue_remove_msg(g_mq);
            if (!m)
                return;
            vell_proto_process_message(m);
            vell_msg_free(m);
        }
        ADD_FAILURE() << "the client queue does not empty";
    }
};

} // namespace inproc
