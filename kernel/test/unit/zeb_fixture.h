// Fixture and helpers for the zeb unit tests: zeb.c runs on the fake kernel
// services, loaded afresh for every test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fake_kernel.h"
#include "zeb.h"
#include "zeb_fw.h"

namespace zebtest {

using Bytes = std::vector<uint8_t>;

constexpr u32 kListener = 4242;
constexpr u32 kNoSeq = 0xDEADBEEF;   // matches no descriptor
constexpr uint16_t kAck = NLM_F_ACK;

inline uint8_t SendByte(unsigned i, u32 id) { return static_cast<uint8_t>((i % 251) ^ (id & 0xff)); }

inline unsigned Align4(unsigned n) { return (n + 3u) & ~3u; }

// One message as user space sends it: netlink header, zeb header, chunk.
struct UserMsg {
    u32 seq = kNoSeq;
    uint16_t flags = 0;
    u32 state = ZEB_STATE_MORE;
    uint16_t recv_len = 0;
    uint16_t chunk_off = 0;
    Bytes data;
    int chunk_len = -1;   // header's chunk length; -1: data.size()
    int nl_len = -1;      // netlink length; -1: 32 + data.size()
    u32 pid = kListener;
};

inline Bytes Encode(const UserMsg& m) {
    const unsigned full = 32u + unsigned(m.data.size());
    const unsigned len = m.nl_len >= 0 ? unsigned(m.nl_len) : full;
    Bytes b(full, 0);
    nlmsghdr nlh{};
    nlh.nlmsg_len = len;
    nlh.nlmsg_flags = m.flags;
    nlh.nlmsg_seq = m.seq;
    nlh.nlmsg_pid = m.pid;
    zeb_msg_hdr h{};
    h.state = m.state;
    h.recv_len = m.recv_len;
    h.chunk_len = static_cast<u16>(m.chunk_len >= 0 ? m.chunk_len : int(m.data.size()));
    h.chunk_off = m.chunk_off;
    std::memcpy(b.data(), &nlh, sizeof(nlh));
    std::memcpy(b.data() + 16, &h, sizeof(h));
    if (!m.data.empty()) std::memcpy(b.data() + 32, m.data.data(), m.data.size());
    // The message is what its netlink length covers, padded to 4.
    b.resize(Align4(len), 0);
    return b;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline void UserSend(const Bytes& b, u32 pid = kListener) {
    ASSERT_EQ(fake_user_send(b.data(), static_cast<unsigned>(b.size()), pid), 0);
}

// A message zeb sent, taken apart.
struct Sent {
    nlmsghdr nlh{};
    zeb_msg_hdr h{};
    Bytes chunk;     // bytes 32 .. netlink length
    Bytes pad;       // bytes after the netlink length
    unsigned buf_len = 0;
    const fake_sent* raw = nullptr;
};

inline Sent SentAt(size_t i) {
    Sent s;
    s.raw = fake_sent_at(i);
    if (s.raw == nullptr || s.raw->len < 32) return s;
    std::memcpy(&s.nlh, s.raw->data, sizeof(s.nlh));
    std::memcpy(&s.h, s.raw->data + 16, sizeof(s.h));
    s.buf_len = s.raw->len;
    const unsigned end = std::min<unsigned>(s.nlh.nlmsg_len, s.raw->len);
    s.chunk.assign(s.raw->data + 32, s.raw->data + std::max(32u, end));
    s.pad.assign(s.raw->data + end, s.raw->data + s.raw->len);
    return s;
}

inline std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    std::string log = fake_log(), line;
    for (char c : log) {
        if (c == '\n') { lines.push_back(line); line.clear(); }
        else line += c;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// True when s is prefix, a decimal number (a source line), then suffix.
inline bool LineMatches(const std::string& s, const std::string& prefix, const std::string& suffix) {
    if (s.size() <= prefix.size() + suffix.size()) return false;
    if (s.compare(0, prefix.size(), prefix) != 0) return false;
    if (s.compare(s.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    const std::string num = s.substr(prefix.size(), s.size() - prefix.size() - suffix.size());
    return std::all_of(num.begin(), num.end(), [](char c) { return c >= '0' && c <= '9'; });
}

class ZebFixture : public ::testing::Test {
protected:
    void SetUp() override {
        fake_reset();
        jiffies = 1000;
        allocs_ = fake_live_allocs();
        ASSERT_EQ(zeb_init_module(), 0);
        ASSERT_STREQ(fake_log(), "Init ZEB Core Driver Module....OK\n");
        fake_reset();
        jiffies = 1000;
    }

    void TearDown() override {
        fake_reset();
        for (auto& d : descs_) {
            while (zeb_msg_del(d.get()) == ZEB_OK) {}
            if (d->send_buf) osal_free(d->send_buf);
            if (d->recv_buf) osal_free(d->recv_buf);
        }
        descs_.clear();
        zeb_cleanup_module();
        EXPECT_EQ(fake_live_sockets(), 0);
        EXPECT_EQ(fake_live_skbs(), 0);
        EXPECT_EQ(fake_live_allocs(), allocs_) << "osal_alloc blocks leaked";
        EXPECT_EQ(fake_guard_damage(), 0) << "a write left an osal_alloc block";
        EXPECT_EQ(fake_bad_mutex_use(), 0);
        EXPECT_EQ(fake_mutex_held(), 0);
    }

    // A descriptor whose send buffer comes from osal_alloc, as its owner
    // would make it; the fixture disposes of it.
    zeb_msg_desc* Desc(u32 id, unsigned len, u32 state = ZEB_STATE_MORE) {
        auto d = std::make_unique<zeb_msg_desc>();
        std::memset(d.get(), 0, sizeof(*d));
        d->id = id;
        d->state = state;
        d->send_len = static_cast<u16>(len);
        if (len) {
            d->send_buf = static_cast<u8*>(osal_alloc(len));
            for (unsigned i = 0; i < len; i++) d->send_buf[i] = SendByte(i, id);
        }
        descs_.push_back(std::move(d));
        return descs_.back().get();
    }

    // Registers a listener with a state-0 message matching no descriptor.
    void Listen(u32 pid = kListener) {
        UserMsg m;
        m.state = ZEB_STATE_LISTEN;
        m.pid = pid;
        UserSend(Encode(m), pid);
    }

    // The listener's reply chunk for descriptor d.
    UserMsg Reply(const zeb_msg_desc* d, uint16_t recv_len, uint16_t off, Bytes data,
                  u32 state = ZEB_STATE_MORE, uint16_t flags = 0) {
        UserMsg m;
        m.seq = d->stamp;
        m.flags = flags;
        m.state = state;
        m.recv_len = recv_len;
        m.chunk_off = off;
        m.data = std::move(data);
        return m;
    }

    int allocs_ = 0;
    std::vector<std::unique_ptr<zeb_msg_desc>> descs_;
};

inline Bytes Fill(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(seed + i * 13);
    return b;
}

inline Bytes RecvBuf(const zeb_msg_desc* d) {
    if (d->recv_buf == nullptr) return {};
    return Bytes(d->recv_buf, d->recv_buf + d->recv_len);
}

}  // namespace zebtest
