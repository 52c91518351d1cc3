// The fake hosts of the hostile-LAN tests: a host on a device's link
// (FakeHost, vellctl_lan.h) that answers with forged replies in one of the
// ways a hostile LAN lies. vellctl's tests (vellctl_hostile_e2e_test.cpp)
// and the Python module's (tests/python, through vell_fake_lan) run the
// same ones.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vell_client.h"
#include "vell_ops.h"
#include "vellctl_lan.h"

namespace hostile_fakes {

namespace vc = vell_client;

const std::string kDevIp = "198.18.1.1";
const std::string kFakeIp = "198.18.1.3";
const vc::mac_t kDevMac = {0x02, 0x00, 0xC6, 0x12, 0x01, 0x01};
const vc::mac_t kFakeMac = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x01};
const std::string kDev = "02:00:c6:12:01:01 (198.18.1.1)";

inline std::string profile(int n)
{
    return "system_name = Real-" + std::to_string(n) + "\nip = 198.18." + std::to_string(n) +
           ".1\nuser = admin\npassword = Adm1n-pw\n";
}

// A reply to the request heard, as a device at ip with that MAC would send
// it; body_len as given when not negative.
inline vc::bytes reply(const vc::message &req, const vc::mac_t &mac, const std::string &ip, uint16_t ret,
                const vc::bytes &body, uint16_t ident = vc::kIdentReply, int body_len = -1)
{
    vc::header h;
    h.ident = ident;
    h.seq = req.hdr.seq;
    h.opcode = req.hdr.opcode;
    h.mac = mac;
    h.ip.fill(0);
    const auto a = *vc::parse_ipv4(ip);
    std::copy(a.begin(), a.end(), h.ip.begin());
    h.ret = ret;
    if (body_len >= 0) {
        h.body_len = static_cast<uint16_t>(body_len);
        return vc::encode(h, body, true);
    }
    return vc::encode(h, body);
}

inline vc::bytes discovery_body(const vc::mac_t &mac, const std::string &ip, const std::string &name)
{
    vc::bytes b(vc::kDiscoveryBody, 0);
    std::copy(mac.begin(), mac.end(), b.begin() + 198);
    std::copy(name.begin(), name.end(), b.begin() + 204);
    const auto a = *vc::parse_ipv4(ip);
    std::copy(a.begin(), a.end(), b.begin() + 268);
    const std::string category = "Switch";
    std::copy(category.begin(), category.end(), b.begin() + 312);
    return b;
}

inline vc::bytes le32s(std::initializer_list<uint32_t> xs)
{
    vc::bytes b;
    for (uint32_t x : xs)
        vc::put_le32(b, x);
    return b;
}

inline bool is_request(const vc::message &m, uint16_t opcode)
{
    return m.hdr.ident == vc::kIdentRequest && m.hdr.opcode == opcode;
}

// Answers a discovery (to every device or to the MAC given) as the device
// at ip with that MAC.
inline bool answer_discovery(FakeHost &f, const vc::message &m, const vc::mac_t &mac, const std::string &ip)
{
    if (!is_request(m, vc::op::kDiscovery) || (m.hdr.mac != vc::kMacAll && m.hdr.mac != mac))
        return false;
    f.send(ip, reply(m, mac, ip, 0, discovery_body(mac, ip, "Fake")));
    return true;
}

// An SNMP get answer of one datagram with no names that says another follows.
const vc::bytes kGoesOn = {1, 0, 0, 0xFF, 0xFF};

// Answers an SNMP get with a datagram that says another follows, one every
// interval, for as long as the test runs.
inline FakeHost::responder endless(std::chrono::milliseconds interval)
{
    return [interval](FakeHost &f, const vc::message &m) {
        if (answer_discovery(f, m, kFakeMac, kFakeIp) || !is_request(m, vc::op::kSnmpGet))
            return;
        for (int i = 0; i < 60 && !f.stopping(); i++) {
            f.send(kFakeIp, reply(m, kFakeMac, kFakeIp, 0, kGoesOn));
            std::this_thread::sleep_for(interval);
        }
    };
}

inline vc::mac_t made_up_mac(int i)
{
    return {0x02, 0x00, 0x5E, 0x20, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
}

inline bool made_up(const vc::mac_t &m)
{
    return m[0] == 0x02 && m[1] == 0x00 && m[2] == 0x5E && m[3] == 0x20;
}

// An answer that goes on past the most the protocol can send.
inline FakeHost::responder past_most()
{
    return [](FakeHost &f, const vc::message &m) {
        if (answer_discovery(f, m, kFakeMac, kFakeIp) || !is_request(m, vc::op::kSnmpGet))
            return;
        for (int i = 0; i < 20; i++)
            f.send(kFakeIp, reply(m, kFakeMac, kFakeIp, 0, kGoesOn));
    };
}

// A reboot answered from another address than the device's.
inline FakeHost::responder reboot_from_other()
{
    return [](FakeHost &f, const vc::message &m) {
        if (answer_discovery(f, m, kDevMac, kDevIp))
            return;
        if (is_request(m, vc::op::kReboot))
            f.send(kFakeIp, reply(m, kDevMac, kDevIp, 0, le32s({0, 0, 90000, 0})));
    };
}

// A restart waited for, its comeback claimed from another address.
inline FakeHost::responder comeback_from_other()
{
    return [discoveries = std::make_shared<int>(0)](FakeHost &f, const vc::message &m) {
        if (is_request(m, vc::op::kDiscovery) && m.hdr.mac == kDevMac && (*discoveries)++ > 0)
            f.send(kFakeIp, reply(m, kDevMac, kFakeIp, 0, discovery_body(kDevMac, kFakeIp, "Fake")));
        else if (answer_discovery(f, m, kDevMac, kDevIp))
            return;
        else if (is_request(m, vc::op::kReboot))
            f.send(kDevIp, reply(m, kDevMac, kDevIp, 0, le32s({0, 0, 3000, 0})));
    };
}

// A verify answered from another address.
inline FakeHost::responder verify_from_other()
{
    return [](FakeHost &f, const vc::message &m) {
        if (answer_discovery(f, m, kDevMac, kDevIp))
            return;
        if (is_request(m, vc::op::kUserVerify))
            f.send(kFakeIp, reply(m, kDevMac, kDevIp, 0, le32s({1})));
    };
}

// A reply in the header form of the other address family.
inline FakeHost::responder verify_other_form()
{
    return [](FakeHost &f, const vc::message &m) {
        if (answer_discovery(f, m, kDevMac, kDevIp))
            return;
        if (is_request(m, vc::op::kUserVerify))
            f.send(kDevIp, reply(m, kDevMac, kDevIp, 0, le32s({1}), vc::kIdentReply6));
    };
}

// A reply whose body_len runs past the datagram.
inline FakeHost::responder verify_long_body_len()
{
    return [](FakeHost &f, const vc::message &m) {
        if (answer_discovery(f, m, kDevMac, kDevIp))
            return;
        if (is_request(m, vc::op::kUserVerify))
            f.send(kDevIp, reply(m, kDevMac, kDevIp, 0, le32s({1}), vc::kIdentReply, 200));
    };
}

// One host answering one discovery for 300 MACs.
inline FakeHost::responder many_macs()
{
    return [](FakeHost &f, const vc::message &m) {
        if (!is_request(m, vc::op::kDiscovery))
            return;
        for (int i = 0; i < 300; i++) {
            f.send(kFakeIp, reply(m, made_up_mac(i), kFakeIp, 0, discovery_body(made_up_mac(i), kFakeIp, "Fake")));
            if (i % 20 == 19)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
}

// A MAC that answers from two addresses.
inline FakeHost::responder mac_two_addresses()
{
    return [](FakeHost &f, const vc::message &m) {
        if (is_request(m, vc::op::kDiscovery))
            f.send(kFakeIp, reply(m, kDevMac, kFakeIp, 0, discovery_body(kDevMac, kFakeIp, "Fake")));
    };
}

// Every fake by name, and whether the device's own velld is to stop for it
// (the fake then answers in its place).
struct named_fake {
    std::function<FakeHost::responder()> make;
    bool replace_device;
    std::vector<std::string> addrs;
};

inline const std::map<std::string, named_fake> &by_name()
{
    static const std::map<std::string, named_fake> fakes = {
        {"endless-fast", {[] { return endless(std::chrono::milliseconds(500)); }, false, {kFakeIp}}},
        {"endless-slow", {[] { return endless(std::chrono::milliseconds(900)); }, false, {kFakeIp}}},
        {"past-most", {past_most, false, {kFakeIp}}},
        {"reboot-from-other", {reboot_from_other, true, {kDevIp, kFakeIp}}},
        {"comeback-from-other", {comeback_from_other, true, {kDevIp, kFakeIp}}},
        {"verify-from-other", {verify_from_other, true, {kDevIp, kFakeIp}}},
        {"verify-other-form", {verify_other_form, true, {kDevIp}}},
        {"verify-long-body-len", {verify_long_body_len, true, {kDevIp}}},
        {"many-macs", {many_macs, false, {kFakeIp}}},
        {"mac-two-addresses", {mac_two_addresses, false, {kFakeIp}}},
    };
    return fakes;
}

} // namespace hostile_fakes
