// Request bodies and reply decoders of every management operation, for
// management tools. Bodies are built and read byte by byte, so they come out
// the same on any host byte order. Numbers of the identity, account, time and
// transfer operations are little-endian on the wire; those of the switch
// operations (VLAN, surveillance VLAN, port count) are big-endian.
//
// The definitions are in one file a family, vell_ops_<family>.cpp, named
// in the section titles below.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vell_client.h"

namespace vell_client {

using bytes = std::vector<uint8_t>;
using ipv4_t = std::array<uint8_t, 4>;
using ipv6_t = std::array<uint8_t, 16>;

namespace op {
constexpr uint16_t kReport = 0x00A0;
constexpr uint16_t kDiscovery = 0x00A1;
constexpr uint16_t kSetBasicInfo = 0x00A2;
constexpr uint16_t kUserVerify = 0x00A3;
constexpr uint16_t kChangeIdPsw = 0x00A4;
constexpr uint16_t kSupportedOps = 0x00A5;
constexpr uint16_t kReset = 0x00AA;
constexpr uint16_t kFactoryReset = 0x00AB;
constexpr uint16_t kGetSysTime = 0x00AC;
constexpr uint16_t kSetSysTime = 0x00AD;
constexpr uint16_t kNeighbors = 0x00D0;
constexpr uint16_t kVlanCfg = 0x00D2;
constexpr uint16_t kAsvCfg = 0x00D3;
constexpr uint16_t kSnmpCfg = 0x00D4;
constexpr uint16_t kAsvMacCfg = 0x00D5;
constexpr uint16_t kAsvMacGet = 0x00D6;
constexpr uint16_t kPortNumber = 0x00D7;
constexpr uint16_t kSnmpGet = 0x00DA;
constexpr uint16_t kAsvGet = 0x00DB;
constexpr uint16_t kVlanGet = 0x00DC;
constexpr uint16_t kProtocolInfo = 0x00E0;
constexpr uint16_t kSetIpv4 = 0x00E1;
constexpr uint16_t kSetDeviceInfo = 0x00E3;
constexpr uint16_t kGetDeviceTime = 0x00E4;
constexpr uint16_t kSetDeviceTime = 0x00E5;
constexpr uint16_t kUpgradeFw = 0x0100;
constexpr uint16_t kCfgBackup = 0x0101;
constexpr uint16_t kCfgRestore = 0x0102;
constexpr uint16_t kReboot = 0x0103;
constexpr uint16_t kAlert = 0x0200;
} // namespace op

// ---- operation names and text forms (common) ----------------------------

// The operation's name in words ("discovery", "set IPv4 address", ...).
std::string op_name(uint16_t opcode);
// Whether the request body of the operation starts with credentials.
bool op_needs_credentials(uint16_t opcode);

// Target mode of a request (its header's ret field).
constexpr uint16_t kTargetAny = 0;
constexpr uint16_t kTargetOne = 0x7777;

// Text forms.
std::string mac_text(const uint8_t *mac);          // 02:00:c6:12:00:01
std::optional<mac_t> parse_mac(const std::string &text); // ":" or "-" separated
std::string ipv4_text(const uint8_t *p);
std::optional<ipv4_t> parse_ipv4(const std::string &text);
std::string ipv6_text(const uint8_t *p);

// A fixed-width NUL-padded text field.
void put_text(bytes &out, const std::string &text, size_t width);

// ---- secret fields (secrets) ----------------------------------------------

// A field of a request body that carries a secret: the credentials of every
// operation whose body starts with them, the new account of a change of id
// and password, the SNMP community names. The one list every dump masks.
struct secret_field {
    uint16_t opcode;
    size_t offset; // body offset
    size_t length;
};
const std::vector<secret_field> &secret_fields();
// Which bytes of a datagram carry a secret: the secret fields of a request
// (by its ident and opcode), the community names of an SNMP get reply.
std::vector<bool> secret_bytes(const uint8_t *data, size_t len);
// The datagram in hex, "%02X " a byte and 16 bytes a line, every secret byte
// shown as "**".
std::string hex_dump(const uint8_t *data, size_t len);

// ---- datagrams from an untrusted LAN (common) -----------------------------

// The most datagrams one answer to the operation can take: an SNMP get
// answer carries four lists of at most 32 names, 32 names a datagram, so 4;
// every other operation answers with one.
size_t max_datagrams(uint16_t opcode);
constexpr size_t kSnmpNamesPerDatagram = 32;
constexpr size_t kSnmpNamesPerList = 32;

// Why a received datagram is not the reply to the request: "" when it is.
// A reply has the reply ident of the request's form, the request's seq and
// opcode, the MAC asked for (any MAC when the request went to every
// device), comes from expected_from (any address when empty), and carries
// no fewer body bytes than its body_len says; its body is then cut to
// body_len.
std::string reply_mismatch(const header &request, const std::string &expected_from, message &m);
// The dotted address a datagram came from.
std::string from_text(const message &m);

// ---- replies common to many operations (common) --------------------------

struct exe_status {
    int32_t error_no = 0;
    int32_t op_status = 0;
    int32_t wait_timer = 0; // milliseconds
    int32_t extension = 0;
};
std::optional<exe_status> decode_exe_status(const bytes &body);

// Text result: byte 0 = 1 on failure, then a 128-byte message.
struct text_result {
    bool failed = false;
    std::string message;
};
std::optional<text_result> decode_text_result(const bytes &body);

// The reply header's ret of a failed reply in words, with the code; switch
// read operations carry their own codes there.
std::string explain_ret(uint16_t opcode, uint16_t ret);
// The execution-status error number of a failed reply in words, with the
// number. 0 is what the operation answers for the steps that fail without a
// number of their own.
std::string explain_error(uint16_t opcode, int32_t error_no);

// ---- discovery, report (identity) -----------------------------------------

struct discovery_info {
    std::string brand, product, model, firmware;
    uint16_t product_type = 0;
    uint32_t product_hw = 0; // the product hardware word
    mac_t mac{};
    std::string system_name;
    ipv4_t ipv4{}, mask{}, gateway{}, dns1{}, dns2{};
    uint16_t web_port = 0;
    uint8_t customized_dns = 0, dhcp = 0;
    std::string date_time; // 14 digits, device local time
    std::array<uint8_t, 2> time_zone{};
    uint8_t dst_in_force = 0;
    std::string category, hardware, serial, interface;
    ipv6_t ipv6{}, gateway6{}, dns6_1{}, dns6_2{};
    uint8_t prefix6 = 0, dhcp6 = 0, alert = 0;
};
constexpr size_t kDiscoveryBody = 483;
std::optional<discovery_info> decode_discovery(const bytes &body);

struct report_info {
    std::string product, category, firmware;
    mac_t mac{};
    std::string hardware, serial, system_name;
    ipv4_t ipv4{}, mask{};
    std::string interface;
    ipv6_t ipv6{};
    uint8_t prefix6 = 0;
};
constexpr size_t kReportBody = 295;
std::optional<report_info> decode_report(const bytes &body);

// ---- identity, addressing, accounts (identity) ---------------------------

bytes body_set_ipv4(const bytes &creds, bool dhcp, const ipv4_t &ip, const ipv4_t &mask, const ipv4_t &gateway);
bytes body_set_dns(const bytes &creds, bool customized, const ipv4_t &primary, const ipv4_t &secondary);
bytes body_set_name(const bytes &creds, const std::string &name);
bytes body_set_web_port(const bytes &creds, uint16_t port);
// Empty when a new name or password does not fit its 64-byte Base64 field
// (48 characters at most).
std::optional<bytes> body_change_account(const bytes &creds, const std::string &user, const std::string &password);
// The level a user-verify reply carries (1 administrator, 2 second level).
std::optional<uint32_t> decode_level(const bytes &body);

// ---- capability and info queries (identity) -------------------------------

std::vector<uint16_t> decode_supported_ops(const bytes &body);
std::string decode_alert(const bytes &body);         // 128-byte text
std::string decode_protocol_info(const bytes &body); // 16-byte text

// ---- date and time (time) --------------------------------------------------

// The 13-byte DST block of both generations.
struct dst_settings {
    uint8_t state = 0; // the device reports 5 when DST is enabled, 4 when not
    uint16_t start_year = 0;
    uint8_t start_month = 0, start_day = 0, start_hour = 0, start_minute = 0;
    uint16_t end_year = 0;
    uint8_t end_month = 0, end_day = 0, end_hour = 0, end_minute = 0;
    uint8_t offset = 0; // minutes
};
constexpr uint8_t kDstOn = 5;
constexpr uint8_t kDstOff = 4;

// NTP server record: format (0 host name, 1 IPv4, 2 IPv6) and 64 bytes.
struct ntp_server {
    uint8_t format = 0;
    std::array<uint8_t, 64> data{};
    std::string text() const;
    static ntp_server from_text(const std::string &server); // IPv4 text gives format 1
};

// Opcodes 172/173: time zone as 2 bytes (whole hours east, or 0 and a zone
// table identifier).
struct sys_time {
    std::string date_time;
    std::array<uint8_t, 2> zone{};
    uint8_t dst_in_force = 0, ntp_enable = 0, ntp_support = 0;
    ntp_server ntp;
    dst_settings dst;
};
bytes body_get_sys_time(); // 128 bytes; the device does not look at them
std::optional<sys_time> decode_sys_time(const bytes &body);
bytes body_set_sys_time(const bytes &creds, const sys_time &t);

// Opcodes 228/229: time zone as a GMT offset or a zone identifier.
struct device_time {
    std::string date_time;
    std::array<uint8_t, 2> zone_format{};
    int gmt_minutes = 0; // east positive
    uint16_t zone_id = 0;
    uint8_t ntp_enable = 0, ntp_support = 0, dst_in_force = 0;
    ntp_server ntp;
    dst_settings dst;
};
std::optional<device_time> decode_device_time(const bytes &body);
// Clock settings: NTP on with its server, or off with the date text; the zone
// as a GMT offset (format 0), a zone identifier (format 1), or left alone
// (any other format).
constexpr uint8_t kZoneGmt = 0, kZoneId = 1, kZoneKeep = 0xFF;
bytes body_set_device_clock(const bytes &creds, bool ntp_on, const ntp_server &ntp, const std::string &date_time,
                            uint8_t zone_format, int gmt_minutes, uint16_t zone_id);
bytes body_set_device_dst(const bytes &creds, const dst_settings &dst);
// The GMT offset bytes: 1 when zero or west, hours, minutes.
std::array<uint8_t, 3> gmt_bytes(int minutes);
int gmt_minutes(const uint8_t *p);
// The GMT offset in minutes of an identifier (1 to 84) of the device's
// time-zone table, and the first identifier of an offset.
int zone_table_offset(int id);
std::optional<int> zone_id_for(int minutes);
// The 14-digit local time of a zone east of UTC by the minutes given, now.
std::string now_in_zone(int minutes);
// The device's own clock, carried into the next clock write: its 14-digit
// local time read in a zone east of UTC by from_minutes, given back as local
// time of a zone east by to_minutes, the seconds since the read later. The
// clock write goes with every change of the clock settings while NTP is off,
// so without this a new zone alone would put the host's time on the device.
std::optional<std::string> device_clock_in_zone(const std::string &text, int from_minutes, int to_minutes,
                                                std::chrono::steady_clock::time_point read_at);

// ---- SNMP (snmp) -----------------------------------------------------------

struct snmp_settings {
    uint8_t global_state = 0;
    std::vector<std::string> ro_communities, rw_communities, ro_views, rw_views;
};
// Adds one datagram of the answer; false when it does not decode (or
// carries more than 32 names). more is set when the device announced a
// further datagram.
bool decode_snmp_part(const bytes &body, snmp_settings &into, bool &more);
bytes body_snmp_cfg(const bytes &creds, uint8_t global_state, const std::string &ro_community,
                    const std::string &rw_community, const std::string &ro_view, const std::string &rw_view);

// ---- reboot, reset, factory reset (transfer) ------------------------------

bytes body_restart(const bytes &creds, uint32_t delay_seconds);
// "90 s", "1.5 s", "0.042 s".
std::string duration_text(std::chrono::milliseconds d);
// What an accepted restart request means: "reboot now (the device's wait
// timer: 90 s)", "reset in 30 s". The wait timer is left out when the device
// names none (0).
std::string restart_text(uint16_t opcode, uint32_t delay_seconds, int32_t wait_ms);

// ---- transfers (transfer) --------------------------------------------------

bytes body_transfer_start(const bytes &creds, const ipv4_t &server, const std::string &file);
bytes body_transfer_status(const bytes &creds);
struct transfer_reply {
    uint8_t sub_type = 0;
    uint8_t code = 0; // start: 0 started, 1 refused; status: 0xFF, 0 done, 1 failed, 2 running, 3 installing
    std::string message;
};
std::optional<transfer_reply> decode_transfer(const bytes &body);

// What a transfer display shows: one state per status-query answer.
enum class transfer_state { starting, running, installing, done, failed };
const char *transfer_state_text(transfer_state s, bool upload);
std::optional<transfer_state> transfer_state_of(uint8_t status_code);

// The progress display of a transfer: fed every status answer, it says what
// to print. On a terminal one line is redrawn in place (spinner, elapsed
// time, state); otherwise one line is printed per change of state.
struct transfer_progress {
    bool tty = false;
    bool upload = false;
    std::optional<transfer_state> state;
    std::string message;
    unsigned ticks = 0;

    // The text to write for this answer ("" when nothing is to be written).
    std::string update(transfer_state s, const std::string &msg, std::chrono::milliseconds elapsed);
    // The closing text (a newline after an in-place line).
    std::string finish() const;
    bool terminal() const { return state == transfer_state::done || state == transfer_state::failed; }
};

// ---- neighbours (switch) ----------------------------------------------------

struct neighbor {
    std::string product, category, firmware;
    mac_t mac{};
    std::string system_name;
    ipv4_t ipv4{}, mask{};
    ipv6_t ipv6{};
    std::string interface;
};
std::optional<std::vector<neighbor>> decode_neighbors(const bytes &body);

// ---- switch: VLANs, surveillance VLAN, ports (switch) ---------------------

// Port lists travel as a 64-byte field with a type: 1 bitmap, 0 text. Ports
// are numbered from 1 here; port n is the device's logical port n - 1.
struct port_list {
    uint8_t type = 1;
    std::array<uint8_t, 64> data{};
    std::vector<int> ports() const; // bitmap ports, ascending
    std::string text() const;       // "1-4,8", the text of a text list, or "none"
    static port_list from_ports(const std::vector<int> &ports);
    static port_list from_text(const std::string &text);
};
// "1-4,8" into ports; "none" or "" gives none; nullopt for bad text or ports
// outside 1 to 64.
std::optional<std::vector<int>> parse_ports(const std::string &text);
std::string ports_text(const std::vector<int> &ports);

bytes body_vlan_get_list();
bytes body_vlan_get(uint32_t vlan_id);
struct vlan_info {
    uint8_t state = 0;
    std::string name;
    uint32_t id = 0;
    port_list tagged, untagged;
};
std::optional<vlan_info> decode_vlan(const bytes &body);
std::optional<std::vector<int>> decode_vlan_list(const bytes &body);
bytes body_vlan_cfg(const bytes &creds, const std::string &name, uint32_t vlan_id, const port_list &tagged,
                    const port_list &untagged);

struct asv_info {
    bool valid = false;
    uint32_t vlan_id = 0, priority = 0;
    uint8_t state = 0;
    port_list ports;
};
std::optional<asv_info> decode_asv(const bytes &body);
bytes body_asv_cfg(const bytes &creds, uint32_t vlan_id, uint32_t priority, uint8_t state, const port_list &ports);

struct asv_mac {
    uint8_t type = 1, sub_type = 0;
    mac_t mac{};
    std::string name;
};
constexpr uint8_t kAsvMacAdd = 0, kAsvMacDel = 1;
bytes body_asv_mac_cfg(const bytes &creds, uint8_t operation, const asv_mac &entry);
std::optional<std::vector<asv_mac>> decode_asv_macs(const bytes &body);

struct port_unit {
    uint8_t unit = 0, ports = 0;
};
std::optional<std::vector<port_unit>> decode_port_units(const bytes &body);

} // namespace vell_client
