// The table of failing firmware calls: every firmware function the daemon
// calls, with the requests that reach it and the reply its failure must
// give. Extend it with each new firmware call.
//
// The whole table runs in process (tests/unit/fault_test.cpp: the request
// goes through the receive filter and the dispatcher, its replies are
// captured instead of sent); the cases marked end_to_end run against a real
// daemon as well (tests/e2e/robust_e2e_test.cpp), a few of each family, and
// those that need a real restart.
//
// Covered by suites of their own: sal_sys_time_get/_set on both setters
// (time), sal_snmp_enable_get and sal_snmp_com2sec_get on the get and
// cmd_snmp_demo_restart (snmp), sal_vlan_portAdminVlanmask_add (vlan),
// sal_sys_reboot on reboot and reset (restart), sal_sys_fwImage_write,
// cmd_conf_startupConfig_copy, cmd_configValidFileHdrCheck_ret and
// sal_sys_reboot after a completed transfer (upgrade).
// Not called by the daemon: sys_dbg, sal_util_file_getline (the backup copy
// reads with the C library), sal_surveillance_vlan1pRemarkEnable_get (the
// surveillance state is the one the daemon set).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fault_table {

using bytes = std::vector<uint8_t>;

inline constexpr const char *kUser = "admin";
inline constexpr const char *kPassword = "Adm1n-pw";

// The device the cases run on: its profile (a port under authentication,
// port 9, so that preparing it is refused) and every diagnostic on.
inline std::string device_conf()
{
    return std::string("system_name = Lab-Sw\nuser = ") + kUser + "\npassword = " + kPassword + "\nauth_ports = 10\n";
}
inline constexpr const char *kVellConf = "enable = 1\ntimer = 0\ndebug = 1\n";
inline constexpr const char *kResolvConf = "nameserver 198.18.0.53\n";

inline bytes cat(bytes a, const bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline std::string base64(const std::string &text)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < text.size(); i += 3) {
        uint32_t v = static_cast<uint8_t>(text[i]) << 16;
        if (i + 1 < text.size())
            v |= static_cast<uint8_t>(text[i + 1]) << 8;
        if (i + 2 < text.size())
            v |= static_cast<uint8_t>(text[i + 2]);
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += i + 1 < text.size() ? digits[(v >> 6) & 63] : '=';
        out += i + 2 < text.size() ? digits[v & 63] : '=';
    }
    return out;
}

inline bytes text_field(const std::string &text, size_t width)
{
    bytes f(width, 0);
    std::memcpy(f.data(), text.data(), std::min(text.size(), width));
    return f;
}

inline bytes field64(const std::string &text)
{
    return text_field(text, 64);
}

// The 128-byte credentials: Base64 of the user and of the password, each in
// a 64-byte NUL-padded field.
inline bytes credentials(const std::string &user = kUser, const std::string &password = kPassword)
{
    return cat(field64(base64(user)), field64(base64(password)));
}

// The credentials and the typed body of set IPv4 address / set device info.
inline bytes typed(uint8_t type, const bytes &data)
{
    auto b = credentials();
    b.push_back(type);
    return cat(b, data);
}

inline bytes new_account(const std::string &user, const std::string &password)
{
    return cat(field64(base64(user)), field64(base64(password)));
}

inline uint32_t le32(const uint8_t *p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

enum class Expect {
    Text,     // text-result reply: ret 1, byte 0 = 1, message starting with the given text
    Status,   // execution-status reply: ret 1 and a non-zero error no
    AuthFail, // ret 2: the account could not be checked
    Answered, // ret 0: the operation does without the value
    Exact,    // the given ret and exactly the given body
    Zeroed,   // ret 0, a body of the given length, the value that failed left zero
    Silent,   // no reply at all (the device restarts)
    Starts,   // a call made only while starting: the device starts and answers
};

// A request: opcode and body.
struct Request {
    uint16_t opcode;
    bytes body;
};

struct FaultCase {
    const char *function;
    uint16_t opcode;
    bytes body;
    Expect expect;
    const char *text = "";             // Text: the reply's message; otherwise a line the daemon prints
    bool earlier_writes = false;       // writes before the failing one stand (and are saved)
    uint16_t ret = 0;                  // Exact
    bytes reply = {};                  // Exact: the body; Zeroed: its length
    int zero_off = 0, zero_len = 0;    // Zeroed: the bytes left zero
    std::vector<Request> before = {};  // sent first, to reach the call (must answer ret 0)
    std::optional<Request> probe = {}; // answered alike before and after the failing request
    std::vector<Request> undo = {};    // sent to a daemon without the failure afterwards
    bool end_to_end = false;           // run against a real daemon as well
};

inline FaultCase exact(const char *function, Request r, uint16_t ret, bytes reply, bool earlier = false)
{
    FaultCase c{function, r.opcode, std::move(r.body), Expect::Exact};
    c.ret = ret;
    c.reply = std::move(reply);
    c.earlier_writes = earlier;
    return c;
}

inline FaultCase zeroed(const char *function, Request r, size_t length, int off, int n)
{
    FaultCase c{function, r.opcode, std::move(r.body), Expect::Zeroed};
    c.reply.resize(length);
    c.zero_off = off;
    c.zero_len = n;
    return c;
}

inline FaultCase silent(const char *function, Request r)
{
    return FaultCase{function, r.opcode, std::move(r.body), Expect::Silent};
}

inline FaultCase starts(const char *function)
{
    return FaultCase{function, 0, {}, Expect::Starts};
}

inline FaultCase traced(FaultCase c, const char *line)
{
    c.text = line;
    return c;
}

inline FaultCase probed(FaultCase c, Request probe, std::vector<Request> before = {}, std::vector<Request> undo = {})
{
    c.probe = std::move(probe);
    c.before = std::move(before);
    c.undo = std::move(undo);
    return c;
}

// Marks a case that runs against a real daemon as well.
inline FaultCase e2e(FaultCase c)
{
    c.end_to_end = true;
    return c;
}

// The 16-byte execution status with an error number.
inline bytes exe(int32_t error_no)
{
    bytes s(16, 0);
    for (int i = 0; i < 4; i++)
        s[static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(error_no) >> (8 * i));
    return s;
}

inline bytes be32(uint32_t v)
{
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// Set device date and time, clock settings (217 bytes): NTP, its server
// record, the date, the zone format and the GMT offset.
inline Request device_clock(uint8_t ntp, const bytes &server, const std::string &date, uint8_t format, const bytes &gmt)
{
    auto b = credentials();
    b.push_back(0);
    b.push_back(ntp);
    auto s = server;
    s.resize(65, 0);
    b = cat(cat(b, s), text_field(date, 16));
    b.push_back(format);
    auto g = gmt;
    g.resize(5, 0); // the offset and the zone identifier
    return {0xE5, cat(b, g)};
}

// Set system date and time (228 bytes), NTP off: the date, zone 0 and DST off.
inline Request sys_date(const std::string &date)
{
    auto b = cat(credentials(), text_field(date, 16));
    b.resize(228, 0);
    b[146] = 4;
    return {0xAD, b};
}

// SNMP configure: the state byte and the four names.
inline Request snmp_cfg(uint8_t state, const std::string &ro, const std::string &rw, const std::string &view_ro,
                        const std::string &view_rw)
{
    auto b = credentials();
    b.push_back(state);
    for (const std::string *name : {&ro, &rw, &view_ro, &view_rw})
        b = cat(b, text_field(*name, 32));
    return {0xD4, b};
}

// A bitmap port list with the given logical ports.
inline bytes ports(std::initializer_list<int> list)
{
    bytes b(64, 0);
    for (int p : list)
        b[static_cast<size_t>(4 * (p / 32) + 3 - (p % 32) / 8)] |= uint8_t(0x80 >> (p % 8));
    return b;
}

// VLAN configure: name, id, tagged list (bitmap), untagged list (text).
inline Request vlan_cfg(const std::string &name, uint32_t id, const bytes &tagged, const std::string &untagged)
{
    auto b = cat(cat(credentials(), text_field(name, 32)), be32(id));
    b.push_back(1);
    b = cat(b, tagged);
    b.push_back(0);
    return {0xD2, cat(b, text_field(untagged, 64))};
}

// Surveillance VLAN configure: id, priority, state, bitmap port list.
inline Request asv_cfg(uint32_t id, uint32_t priority, uint8_t state, const bytes &list)
{
    auto b = cat(cat(credentials(), be32(id)), be32(priority));
    b.push_back(state);
    b.push_back(1);
    return {0xD3, cat(b, list)};
}

// User-defined MAC: add (0) or delete (1) an OUI entry.
inline Request asv_mac(uint8_t op, const std::string &name = "Axis")
{
    auto b = cat(credentials(), {op, 1, 1, 0xAC, 0xCC, 0x8E, 0, 0, 0});
    return {0xD5, cat(b, text_field(name, 20))};
}

// Reboot (0x103), reset (0xAA), factory reset (0xAB): now, without target mode.
inline Request restart(uint16_t opcode)
{
    return {opcode, cat(credentials(), {0, 0, 0, 0})};
}

// Identity, addressing, accounts, the configuration poll, restarts, time.
inline std::vector<FaultCase> fault_cases()
{
    const bytes address = {0, 198, 18, 7, 7, 255, 255, 0, 0, 198, 18, 7, 1};
    const bytes dns = {1, 198, 18, 9, 1, 198, 18, 9, 2};
    const auto name = field64("Edge-42");
    const auto creds = credentials();
    const auto change = cat(creds, new_account("ops", "N3w-secret"));
    const Request disc{0xA1, {}};
    const Request get_sys{0xAC, bytes(128, 0)};
    const Request get_device{0xE4, {}};
    const Request ntp_on = device_clock(1, {0, 'n', 't', 'p'}, "", 0, {1, 0, 0});
    const Request clock_only = device_clock(0, {}, "20300115083000", 7, {});
    return {
        // Setters: a failure is reported, never a success.
        e2e({"sal_sys_systemName_set", 0xE3, typed(0, name), Expect::Text, "Set device name fail (error "}),
        {"cmd_conf_startupConfig_save", 0xE3, typed(0, name), Expect::Text, "Set device name fail (error "},
        {"sal_sys_dhcp_set", 0xE1, typed(0, address), Expect::Text, "Set dhcp fail (error "},
        e2e({"sal_sys_ip_set", 0xE1, typed(0, address), Expect::Text, "Set ip fail (error ", true}),
        {"sal_sys_ip_get", 0xE1, typed(0, address), Expect::Text, "Set ip fail (error ", true},
        {"sal_sys_gateway_set", 0xE1, typed(0, address), Expect::Text, "Set default gateway fail (error ", true},
        {"sal_sys_dnsNameServer_set", 0xE1, typed(1, dns), Expect::Text, "Set primary dns fail (error ", true},
        e2e({"sal_sys_web_passwd_set", 0xA4, change, Expect::Status}),
        {"sal_util_password_encrypt", 0xA4, change, Expect::Status},
        // The account cannot be read or the password's digest not formed.
        e2e({"sal_sys_web_passwd_get", 0xA3, creds, Expect::AuthFail}),
        {"sal_util_md5_hash", 0xA3, creds, Expect::AuthFail},
        {"sal_util_base64_encode", 0xA3, creds, Expect::AuthFail},
        // Getters: the reply goes out with the field left zero.
        {"sal_sys_systemName_get", 0xA1, {}, Expect::Answered},
        e2e({"sal_sys_ip_get", 0xA1, {}, Expect::Answered}),
        {"sal_sys_gateway_get", 0xA1, {}, Expect::Answered},
        {"sal_sys_dnsEnable_get", 0xA1, {}, Expect::Answered},
        {"sal_sys_dhcp_get", 0xA1, {}, Expect::Answered},
        {"sal_sys_sysinfoVar_get", 0xA1, {}, Expect::Answered},
        {"sal_sys_localUser_get", 0xA1, {}, Expect::Answered},
        {"fds_sys_devNameStr_ret", 0xA1, {}, Expect::Answered},
        {"fds_sys_firmwareversionStr_ret", 0xA1, {}, Expect::Answered},
        {"sys_logic_port_num_ret", 0xA1, {}, Expect::Answered},
        // The configuration poll: the daemon goes on as configured.
        e2e({"cfg_vell_enable_get", 0xA1, {}, Expect::Answered}),
        {"cfg_vell_timer_get", 0xA1, {}, Expect::Answered},
        {"cfg_vell_debug_get", 0xA1, {}, Expect::Answered},

        // Restarts: a refusal is answered with ret 1 and restarts nothing.
        e2e(exact("sal_sys_restore_defaults", restart(0xAA), 1, exe(0))),
        exact("sal_sys_restore_defaults", restart(0xAB), 1, exe(0)),
        exact("sal_sys_reboot", restart(0xAB), 1, exe(0)),
        exact("cmd_sys_ip_save", restart(0xAA), 1, exe(0)),
        // The reboot's save is not looked at: the device restarts unsaved,
        // without a reply.
        e2e(silent("cmd_conf_startupConfig_save", restart(0x103))),

        // Time. Getters leave the date (0 to 13) or the GMT offset zero.
        e2e(zeroed("sal_sys_clock_get", get_sys, 100, 0, 16)),
        zeroed("sal_sys_clock_get", get_device, 125, 0, 16),
        zeroed("sal_sys_clock_get", disc, 483, 293, 14),
        zeroed("sal_sys_time_get", get_device, 125, 0, 21),
        zeroed("sal_sys_time_get", disc, 483, 293, 14),
        // The date step fails with 101; the zone written before it is the
        // one the device has.
        e2e(exact("sal_sys_clock_set", sys_date("20300115083000"), 1, exe(101))),
        exact("sal_sys_clock_set", clock_only, 1, exe(101)),
        exact("sys_util_str2ul_ret", sys_date("20300115083000"), 1, exe(101)),
        // The clock is set, then its text cannot be read: 101 (the clock
        // is the emulator's, not part of the configuration).
        exact("sal_sys_currentTimeStr_get", clock_only, 1, exe(101)),
        // NTP cannot be switched on: 104, and nothing after it is written.
        exact("sal_sys_time_set", ntp_on, 1, exe(104)),
    };
}

// The same for the agent and switch settings: SNMP, VLANs, surveillance VLAN.
inline std::vector<FaultCase> switch_fault_cases()
{
    const Request snmp_get{0xDA, {}};
    const Request community = snmp_cfg(1, "N3w-ro", "", "", "");
    // VLAN 1 keeps its name; ports 0 and 1 tagged, port 5 untagged.
    const Request vlan1 = vlan_cfg("", 1, ports({0, 1}), "5");
    const Request vlan_get{0xDC, cat({1}, be32(1))};
    const Request asv_same = asv_cfg(1, 1, 0, ports({2})); // the factory values, port 2 listed
    const Request asv_get{0xDB, {}};
    return {
        // SNMP configure: ret 1 with error no 0 for the state and the
        // communities, the setter's result for the views. The agent answers
        // the get as it did before.
        probed(exact("sal_snmp_enable_get", snmp_cfg(0, "", "", "", ""), 1, exe(0)), snmp_get),
        probed(exact("sal_snmp_enable_set", snmp_cfg(0, "", "", "", ""), 1, exe(0)), snmp_get),
        probed(exact("sal_snmp_stop", snmp_cfg(0, "", "", "", ""), 1, exe(0)), snmp_get),
        e2e(probed(exact("sal_snmp_restart", snmp_cfg(1, "", "", "", ""), 1, exe(0)), snmp_get,
                   {snmp_cfg(0, "", "", "", "")}, {snmp_cfg(1, "", "", "", "")})),
        probed(exact("sal_util_string_chk", community, 1, exe(0)), snmp_get),
        probed(exact("sal_snmp_groupIndex_get", community, 1, exe(0)), snmp_get),
        probed(exact("sal_snmp_com2sec_spget", community, 1, exe(0)), snmp_get),
        probed(exact("sal_snmp_com2sec_get", community, 1, exe(0)), {0xA1, {}}),
        e2e(probed(exact("sal_snmp_com2sec_set", community, 1, exe(0)), snmp_get)),
        probed(exact("_sal_snmp_comSort_update", community, 1, exe(0)), snmp_get),
        probed(exact("sal_snmp_accessIndex_get", community, 1, exe(0)), snmp_get),
        probed(exact("sal_snmp_access_get", community, 1, exe(0)), snmp_get),
        probed(exact("sal_snmp_access_set", community, 1, exe(0)), snmp_get),
        probed(exact("_sal_snmp_accessSort_update", community, 1, exe(0)), snmp_get),
        probed(exact("sal_snmp_group_get", community, 1, exe(0)), snmp_get),
        probed(exact("sal_snmp_group_set", community, 1, exe(0)), snmp_get),
        probed(exact("sal_snmp_com2sec_add", snmp_cfg(1, "", "", "v-ro", ""), 1, exe(-1)), snmp_get),
        // Removal mode (state 3) removes the view instead.
        probed(exact("sal_snmp_com2sec_del", snmp_cfg(3, "", "", "all", ""), 1, exe(-1)), snmp_get),

        // VLAN configure: the step's error number; the VLAN as it was.
        probed(exact("sal_vlan_adminEntryExist_ret", vlan_cfg("Cams", 100, ports({0}), "5"), 1, exe(3004)), vlan_get),
        // Its result is not looked at: the VLAN is created, named by the request.
        exact("sal_vlan_nameStr_get", vlan_cfg("Cams", 200, ports({0}), "5"), 0, exe(0), true),
        e2e(probed(exact("sal_vlan_adminEntry_create", vlan_cfg("Cams", 100, ports({0}), "5"), 1, exe(3004)),
                   vlan_get)),
        probed(exact("sal_vlan_name_set", vlan_cfg("Cams", 1, ports({0}), "5"), 1, exe(3002)), vlan_get),
        // A list is kept in the record before it is applied.
        exact("sys_util_str2Vlanmask", vlan1, 1, exe(3008)),
        // A text list the switch cannot read selects no port, as an
        // unreadable text does: the tagged list before it is applied.
        exact("sys_port_uStr2lPortmask", vlan1, 0, exe(0), true),
        // Preparing a port: its result is not looked at, the membership is
        // still added.
        exact("sal_authmgr_portCfg_get", vlan1, 0, exe(0), true),
        exact("sal_vlan_portAdminMode_set", vlan1, 0, exe(0), true),
        // A port under authentication (port 9) is named for a trace only.
        e2e(traced(exact("sys_port_lPort2uStr", vlan_cfg("", 1, ports({9}), ""), 0, exe(0), true),
                   "Port : 802.1x/Mac-auth/Web-auth must be disabled before changing port mode.\n")),
        // Surveillance VLAN configure and get.
        probed(exact("sal_vlan_adminEntryExist_ret", asv_same, 1, exe(3102)), asv_get),
        probed(exact("sal_surveillance_vlanVid_set", asv_same, 1, exe(3102)), asv_get),
        e2e(probed(exact("sal_surveillance_vlanPri_set", asv_same, 1, exe(3104)), asv_get)),
        probed(exact("sal_surveillance_vlanState_set", asv_same, 1, exe(3106)), asv_get),
        exact("sal_surveillance_vlan_portEnable_set", asv_same, 1, exe(3110)),
        e2e(exact("sal_surveillance_vlanVid_get", asv_get, 3113, bytes(75, 0))),
        exact("sal_surveillance_vlanPri_get", asv_get, 3115, cat({0, 0, 0, 0, 1}, bytes(70, 0))),
        // User-defined MACs: 3201, the table as it was.
        probed(exact("sal_surveillance_vlanOui_add", asv_mac(0), 1, exe(3201)), {0xD6, {}}),
        probed(exact("sys_util_namestrcpy", asv_mac(0), 1, exe(3201)), {0xD6, {}}),
        e2e(probed(exact("sal_surveillance_vlanOui_del", asv_mac(1), 1, exe(3201)), {0xD6, {}}, {asv_mac(0)})),
        // Port count unknown: 3301, the body as long as it was reserved, zero.
        e2e(exact("sys_logic_port_num_ret", {0xD7, {}}, 3301, bytes(897, 0))),

        // Calls made only while the device starts: it starts on what it has.
        e2e(starts("sal_vlan_name_get")),
        starts("sal_vlan_portAdminVlanmask_get"),
        starts("sal_surveillance_vlanState_get"),
        starts("sal_surveillance_vlan_portEnable_get"),
        starts("sal_surveillance_vlanOui_get"),
    };
}

} // namespace fault_table
