// Emulated firmware: VLAN admin entries, port admin modes, port
// authentication settings and the surveillance VLAN with its OUI table.
#include "fw_vlan.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "fw_bridge.h"
#include "fw_emul.h"
#include "fw_services.h"

namespace {

constexpr uint8_t kNone = 0;

// Reads a decimal number from 1 to max and moves p past its digits. The limit is tested after each
// digit, so a long run of digits stops before v can overflow: with max 28, "290" fails at 29.
// Leading zeros are accepted, and p may already have moved when the result is false.
bool parse_number(const char *&p, int max, int *out)
{
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return false;
    long v = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        v = v * 10 + (*p++ - '0');
        if (v > max)
            return false;
    }
    *out = static_cast<int>(v);
    return v >= 1;
}

void skip_blanks(const char *&p)
{
    while (*p == ' ')
        p++;
}

// A name the switch keeps: at most 32 characters, none of them a control character.
bool valid_name(const char *name)
{
    if (!name)
        return false;
    // Looks at no more than one character past the limit, so an unterminated name is not read
    // further. An empty name is valid.
    size_t n = strnlen(name, SYS_NAMESTR_MAX + 1);
    if (n > SYS_NAMESTR_MAX)
        return false;
    for (size_t i = 0; i < n; i++) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // A newline in a name would split its line in the startup configuration, which is written
        // one record per line.
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

// VLAN 1 is bit 0 of word 0 and VLAN 33 is bit 0 of word 1. The vid must be 1 to SYS_VLAN_ID_MAX;
// 0 would wrap around and index far outside the mask.
bool vlan_bit(const sys_vlanmask_t &m, uint32_t vid)
{
    return (m.bits[(vid - 1) / 32] >> ((vid - 1) % 32)) & 1u;
}

void set_vlan_bit(sys_vlanmask_t &m, uint32_t vid)
{
    m.bits[(vid - 1) / 32] |= 1u << ((vid - 1) % 32);
}

// Turns the mask into one flag per VLAN so that fw_list_text can write it as ranges for the
// journal.
std::string vlanmask_text(const sys_vlanmask_t &m)
{
    std::vector<uint8_t> flags(SYS_VLAN_ID_MAX, 0);
    for (uint32_t v = 1; v <= SYS_VLAN_ID_MAX; v++)
        flags[v - 1] = vlan_bit(m, v);
    return fw_list_text(flags);
}

std::string oui_text(const uint8_t *oui)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%02x:%02x:%02x", oui[0], oui[1], oui[2]);
    return text;
}

// Logical ports count from 0, while the texts and the configuration count from 1. The port count
// belongs to the device, so callers hold fw_mutex.
bool valid_port(int lport)
{
    return lport >= 0 && lport < fw_dev().ports;
}

// The rest of a line after "key ", or nothing.
bool rest_after(const std::string &line, const std::string &key, std::string *rest)
{
    // The first match is the keyword itself, because the name comes last on its line; a name may
    // therefore hold blanks or even the word "name". From "vlan 5 tagged none untagged 1-3 name
    // Guest LAN" the rest is "Guest LAN".
    auto pos = line.find(" " + key + " ");
    if (pos == std::string::npos) {
        // A line that ends right after the key, with its trailing blank lost, still counts as an
        // empty name.
        if (line.size() >= key.size() + 1 && line.compare(line.size() - key.size() - 1, std::string::npos, " " + key) == 0) {
            rest->clear();
            return true;
        }
        return false;
    }
    *rest = line.substr(pos + key.size() + 2);
    return true;
}

std::vector<uint8_t> list_flags(const std::string &text, int max)
{
    std::vector<uint8_t> flags;
    // "none" is what fw_list_text writes for an empty list, and fw_parse_list would refuse it. Any
    // other unreadable list also ends up as all zeros, because fw_parse_list clears the flags
    // before it parses.
    if (text != "none")
        fw_parse_list(text.c_str(), max, flags);
    flags.resize(static_cast<size_t>(max), 0);
    return flags;
}

} // namespace

// Parses a list such as "1-3, 5" into one flag per number, number n at index n - 1; with max 6
// that gives 1,1,1,0,1,0. The flags are collected in a separate vector and handed over only at the
// end, so a refused text leaves all zeros and not half a list.
bool fw_parse_list(const char *text, int max, std::vector<uint8_t> &flags)
{
    flags.assign(static_cast<size_t>(max > 0 ? max : 0), 0);
    if (!text || max <= 0)
        return false;
    std::vector<uint8_t> out(static_cast<size_t>(max), 0);
    const char *p = text;
    skip_blanks(p);
    // An empty or blank text is refused, not taken as an empty list.
    if (!*p)
        return false;
    while (true) {
        int lo = 0, hi = 0;
        if (!parse_number(p, max, &lo))
            return false;
        skip_blanks(p);
        // A single number is handled as a range that ends where it starts.
        hi = lo;
        if (*p == '-') {
            p++;
            skip_blanks(p);
            // A reversed range such as "5-3" is refused, not swapped.
            if (!parse_number(p, max, &hi) || hi < lo)
                return false;
            skip_blanks(p);
        }
        for (int n = lo; n <= hi; n++)
            out[static_cast<size_t>(n - 1)] = 1;
        if (*p == '\0')
            break;
        // Numbers need a comma between them, so "1 2" fails here. After a comma the loop demands
        // another number, so "1," fails as well.
        if (*p != ',')
            return false;
        p++;
        skip_blanks(p);
    }
    flags = out;
    return true;
}

// The reverse of fw_parse_list: each run of set flags becomes one range, so 1,1,1,0,1 gives
// "1-3,5". With no flag set the text is "none", which keeps the field a single word in a
// configuration line.
std::string fw_list_text(const std::vector<uint8_t> &flags)
{
    std::string text;
    const size_t n = flags.size();
    for (size_t i = 0; i < n;) {
        if (!flags[i]) {
            i++;
            continue;
        }
        size_t j = i;
        while (j + 1 < n && flags[j + 1])
            j++;
        if (!text.empty())
            text += ',';
        text += std::to_string(i + 1);
        if (j > i)
            text += '-' + std::to_string(j + 1);
        // Position j + 1 is either past the end or a clear flag, so the next run starts after it.
        i = j + 1;
    }
    return text.empty() ? "none" : text;
}

// Sizes every per-port vector to the port count. The other functions index these vectors after
// checking only the port number, so this must run before they use the state. VLAN 1 starts with
// all ports as untagged members.
void fw_vlan_factory(fw_vlan_state &st, int ports, const std::string &auth_ports)
{
    const size_t n = static_cast<size_t>(ports);
    st = fw_vlan_state{};
    st.vlans[1] = fw_vlan_entry{"Default VLAN", std::vector<uint8_t>(n, SAL_VLAN_MEMBER_UNTAGGED)};
    st.admin_mode.assign(n, FW_VLAN_FACTORY_MODE);
    st.auth.assign(n, fw_auth_cfg{});
    st.sv_port.assign(n, 0);
    std::vector<uint8_t> flags;
    // When auth_ports is empty or cannot be parsed, every port keeps the default authentication
    // settings.
    if (!auth_ports.empty() && fw_parse_list(auth_ports.c_str(), ports, flags))
        for (size_t p = 0; p < n; p++)
            if (flags[p])
                st.auth[p] = fw_auth_cfg{1, 1, 0, 0};
}

// The result says whether the line belongs to this part of the configuration, not whether it was
// usable. A malformed line that starts with one of the three known words is dropped and still
// returns true, so true is no proof that anything was stored.
bool fw_vlan_load_line(fw_vlan_state &st, int ports, const std::string &line)
{
    std::istringstream words(line);
    std::string w1, w2;
    words >> w1;
    if (w1 == "vlan") {
        unsigned long id = 0;
        std::string k1, tagged, k2, untagged, name;
        if (!(words >> id >> k1 >> tagged >> k2 >> untagged) || id < 1 || id > SYS_VLAN_ID_MAX || k1 != "tagged" ||
            k2 != "untagged" || !rest_after(line, "name", &name) || !valid_name(name.c_str()))
            return true;
        fw_vlan_entry e{name, std::vector<uint8_t>(static_cast<size_t>(ports), kNone)};
        auto t = list_flags(tagged, ports), u = list_flags(untagged, ports);
        // A port named in both lists becomes an untagged member.
        for (size_t p = 0; p < e.member.size(); p++)
            e.member[p] = u[p] ? SAL_VLAN_MEMBER_UNTAGGED : t[p] ? SAL_VLAN_MEMBER_TAGGED : kNone;
        // A later line for the same VLAN replaces the whole entry, which is also how a saved VLAN
        // 1 overrides the factory one.
        st.vlans[static_cast<uint32_t>(id)] = e;
        return true;
    }
    if (w1 == "switchport") {
        int port = 0, mode = 0;
        // Ports are numbered from 1 in the file and from 0 in the vector. The range check guards
        // the index below.
        if ((words >> port >> w2 >> mode) && w2 == "mode" && port >= 1 && port <= ports)
            st.admin_mode[static_cast<size_t>(port - 1)] = mode;
        return true;
    }
    if (w1 != "surveillance-vlan")
        return false;
    words >> w2;
    if (w2 == "vlan") {
        unsigned long vid = 0, pri = 0;
        int state = 0, remark = 0;
        std::string k1, k2, k3, k4, list;
        // All fields are read and checked before the first one is stored, so a bad line leaves the
        // earlier settings whole.
        if ((words >> vid >> k1 >> pri >> k2 >> state >> k3 >> remark >> k4 >> list) && k1 == "priority" &&
            k2 == "state" && k3 == "1p-remark" && k4 == "ports" && vid >= 1 && vid <= SYS_VLAN_ID_MAX && pri <= 7) {
            st.sv_vid = static_cast<uint32_t>(vid);
            st.sv_pri = static_cast<uint32_t>(pri);
            st.sv_state = state ? 1 : 0;
            st.sv_remark = remark ? 1 : 0;
            st.sv_port = list_flags(list, ports);
        }
    } else if (w2 == "oui") {
        std::string text, name;
        unsigned o[3];
        // %2x takes at most two hexadecimal digits per part, so each value fits in a byte. Entries
        // beyond FW_OUI_MAX are dropped.
        if ((words >> text) && std::sscanf(text.c_str(), "%2x:%2x:%2x", &o[0], &o[1], &o[2]) == 3 &&
            rest_after(line, "name", &name) && valid_name(name.c_str()) && st.ouis.size() < FW_OUI_MAX) {
            fw_oui_entry e{{static_cast<uint8_t>(o[0]), static_cast<uint8_t>(o[1]), static_cast<uint8_t>(o[2])}, name};
            bool dup = false;
            for (auto &x : st.ouis)
                dup = dup || std::memcmp(x.oui, e.oui, 3) == 0;
            // Of two lines with the same OUI, the first one keeps its name.
            if (!dup)
                st.ouis.push_back(e);
        }
    }
    return true;
}

// Writes the lines that fw_vlan_load_line reads, so keywords and their order must change in both
// together. Names go last because they may contain blanks.
void fw_vlan_save(FILE *f, const fw_vlan_state &st, int ports)
{
    for (const auto &[id, e] : st.vlans) {
        std::vector<uint8_t> t(static_cast<size_t>(ports), 0), u(static_cast<size_t>(ports), 0);
        for (size_t p = 0; p < e.member.size() && p < t.size(); p++) {
            t[p] = e.member[p] == SAL_VLAN_MEMBER_TAGGED;
            u[p] = e.member[p] == SAL_VLAN_MEMBER_UNTAGGED;
        }
        std::fprintf(f, "vlan %u tagged %s untagged %s name %s\n", id, fw_list_text(t).c_str(),
                     fw_list_text(u).c_str(), e.name.c_str());
    }
    // Only modes that differ from the factory value are written, so the saved lines restore the
    // state only when they are loaded over factory settings.
    for (size_t p = 0; p < st.admin_mode.size(); p++)
        if (st.admin_mode[p] != FW_VLAN_FACTORY_MODE)
            std::fprintf(f, "switchport %zu mode %d\n", p + 1, st.admin_mode[p]);
    std::fprintf(f, "surveillance-vlan vlan %u priority %u state %d 1p-remark %d ports %s\n", st.sv_vid, st.sv_pri,
                 st.sv_state, st.sv_remark, fw_list_text(st.sv_port).c_str());
    for (const auto &o : st.ouis)
        std::fprintf(f, "surveillance-vlan oui %s name %s\n", oui_text(o.oui).c_str(), o.name.c_str());
}

// ---------------------------------------------------------------------------
// System: port and VLAN lists, names

extern "C" int sys_port_uStr2lPortmask(const char *str, sys_logic_portmask_t *mask)
{
    // The mask is cleared once the arguments pass, so a list that cannot be parsed leaves it
    // empty. Port 1 of the text becomes bit 0 of word 0 and port 33 bit 0 of word 1. The lock is
    // needed because the upper limit is the device's port count.
    if (!str || !mask || fw_fail(__func__))
        return -1;
    std::memset(mask, 0, sizeof(*mask));
    std::vector<uint8_t> flags;
    std::lock_guard lock(fw_mutex());
    if (!fw_parse_list(str, fw_dev().ports, flags))
        return -1;
    for (size_t p = 0; p < flags.size(); p++)
        if (flags[p])
            mask->bits[p / 32] |= 1u << (p % 32);
    return 0;
}

extern "C" int sys_port_lPort2uStr(int lport, char *str)
{
    if (!str || fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    if (!valid_port(lport))
        return -1;
    // The caller's buffer must hold 16 bytes. Logical port 0 is shown as "1".
    std::snprintf(str, 16, "%d", lport + 1);
    return 0;
}

extern "C" int sys_util_str2Vlanmask(const char *str, sys_vlanmask_t *mask)
{
    if (!str || !mask || fw_fail(__func__))
        return -1;
    std::memset(mask, 0, sizeof(*mask));
    std::vector<uint8_t> flags;
    // The limit is a constant and no device state is used, so this conversion takes no lock.
    if (!fw_parse_list(str, SYS_VLAN_ID_MAX, flags))
        return -1;
    for (uint32_t v = 1; v <= SYS_VLAN_ID_MAX; v++)
        if (flags[v - 1])
            set_vlan_bit(*mask, v);
    return 0;
}

extern "C" int sys_util_namestrcpy(char *dst, const char *src)
{
    if (!dst || !src || fw_fail(__func__))
        return -1;
    const size_t n = strnlen(src, SYS_NAMESTR_MAX + 1);
    // A name that is too long is not cut: dst becomes empty and the result differs from the plain
    // -1. Otherwise dst needs room for SYS_NAMESTR_MAX characters and a NUL.
    if (n > SYS_NAMESTR_MAX) {
        dst[0] = '\0';
        return SYS_ERR_STR_TOO_LONG;
    }
    std::memcpy(dst, src, n);
    dst[n] = '\0';
    return 0;
}

// ---------------------------------------------------------------------------
// Port authentication

extern "C" int sal_authmgr_portCfg_get(int lport, sal_authmgr_portCfg_t *cfg)
{
    if (!cfg || fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    if (!valid_port(lport))
        return -1;
    // The reference points into the device state, so the values are copied out while the lock is
    // still held.
    const fw_auth_cfg &a = fw_dev().vlan.auth[static_cast<size_t>(lport)];
    *cfg = sal_authmgr_portCfg_t{a.enable, a.dot1x, a.mac, a.web};
    return 0;
}

// ---------------------------------------------------------------------------
// VLANs

extern "C" int sal_vlan_adminEntryExist_ret(uint32_t vid)
{
    // Callers must tell three results apart: 1 for present, 0 for absent and -1 for a failed call,
    // which would also pass a plain truth test.
    if (fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    return fw_dev().vlan.vlans.count(vid) ? 1 : 0;
}

extern "C" int sal_vlan_adminEntry_create(uint32_t vid, const char *name)
{
    if (!name || vid < 1 || vid > SYS_VLAN_ID_MAX || !valid_name(name) || fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    fw_device &dev = fw_dev();
    // An existing VLAN is refused, so a repeated create cannot wipe its members or its name.
    if (dev.vlan.vlans.count(vid))
        return -1;
    // The new VLAN has no members, but its vector already has a slot for each port, which the mask
    // functions index directly.
    dev.vlan.vlans[vid] = fw_vlan_entry{name, std::vector<uint8_t>(static_cast<size_t>(dev.ports), kNone)};
    fw_journal(__func__, "vlan " + std::to_string(vid) + " name " + name);
    return 0;
}

extern "C" int sal_vlan_nameStr_get(uint32_t vid, const char *prefix, char *name)
{
    if (!prefix || !name || vid < 1 || vid > SYS_VLAN_ID_MAX || fw_fail(__func__))
        return -1;
    // Builds a default name without looking at the device, so the VLAN need not exist. Prefix
    // "VLAN" and vid 5 give "VLAN0005". Cutting the prefix to 27 characters keeps the number from
    // being truncated at the end.
    std::snprintf(name, SYS_NAMESTR_MAX + 1, "%.27s%04u", prefix, vid);
    return 0;
}

extern "C" int sal_vlan_name_get(uint32_t vid, char *name)
{
    if (!name || fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    auto it = fw_dev().vlan.vlans.find(vid);
    if (it == fw_dev().vlan.vlans.end())
        return -1;
    std::snprintf(name, SYS_NAMESTR_MAX + 1, "%s", it->second.name.c_str());
    return 0;
}

extern "C" int sal_vlan_name_set(uint32_t vid, const char *name)
{
    // valid_name also refuses a null name, so no separate check is needed.
    if (!valid_name(name) || fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    auto it = fw_dev().vlan.vlans.find(vid);
    if (it == fw_dev().vlan.vlans.end())
        return -1;
    it->second.name = name;
    fw_journal(__func__, "vlan " + std::to_string(vid) + " name " + name);
    return 0;
}

extern "C" int sal_vlan_portAdminMode_set(int lport, int mode)
{
    if (mode < 0 || fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    if (!valid_port(lport))
        return -1;
    fw_dev().vlan.admin_mode[static_cast<size_t>(lport)] = mode;
    fw_journal(__func__, "lport " + std::to_string(lport) + " mode " + std::to_string(mode));
    return 0;
}

// Makes the port a member of every VLAN in the mask, with the given kind. A port has one kind per
// VLAN, so adding it as tagged replaces an untagged membership. VLANs outside the mask keep
// theirs.
extern "C" int sal_vlan_portAdminVlanmask_add(int lport, int kind, const sys_vlanmask_t *vlans)
{
    if (!vlans || (kind != SAL_VLAN_MEMBER_TAGGED && kind != SAL_VLAN_MEMBER_UNTAGGED) || fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    fw_device &dev = fw_dev();
    if (!valid_port(lport))
        return -1;
    // Every VLAN of the mask must exist; otherwise nothing changes.
    for (uint32_t v = 1; v <= SYS_VLAN_ID_MAX; v++)
        if (vlan_bit(*vlans, v) && !dev.vlan.vlans.count(v))
            return -1;
    // Runs only after the whole mask has been checked. The map holds only ids from 1 to
    // SYS_VLAN_ID_MAX, as vlan_bit requires.
    for (auto &[id, e] : dev.vlan.vlans)
        if (vlan_bit(*vlans, id))
            e.member[static_cast<size_t>(lport)] = static_cast<uint8_t>(kind);
    fw_journal(__func__, "lport " + std::to_string(lport) + " kind " + std::to_string(kind) + " vlans " +
                             vlanmask_text(*vlans));
    // Called with the lock still held, after the new members are in place, so it works on the
    // finished state.
    fw_bridge_apply(dev);
    return 0;
}

extern "C" int sal_vlan_portAdminVlanmask_get(int lport, int kind, sys_vlanmask_t *vlans)
{
    if (!vlans || fw_fail(__func__))
        return -1;
    // Cleared before the port check, so an invalid port returns -1 with an empty mask.
    std::memset(vlans, 0, sizeof(*vlans));
    std::lock_guard lock(fw_mutex());
    if (!valid_port(lport))
        return -1;
    for (const auto &[id, e] : fw_dev().vlan.vlans)
        if (e.member[static_cast<size_t>(lport)] == kind)
            set_vlan_bit(*vlans, id);
    return 0;
}

// ---------------------------------------------------------------------------
// Surveillance VLAN

extern "C" int sal_surveillance_vlanVid_get(uint32_t *vid)
{
    if (!vid || fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    *vid = fw_dev().vlan.sv_vid;
    return 0;
}

extern "C" int sal_surveillance_vlanVid_set(uint32_t vid)
{
    if (fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    // Only an existing VLAN can be chosen, so it has to be created first. On failure the earlier
    // choice stays.
    if (!fw_dev().vlan.vlans.count(vid))
        return -1;
    fw_dev().vlan.sv_vid = vid;
    fw_journal(__func__, "vlan " + std::to_string(vid));
    return 0;
}

extern "C" int sal_surveillance_vlanPri_get(uint32_t *pri)
{
    if (!pri || fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    *pri = fw_dev().vlan.sv_pri;
    return 0;
}

extern "C" int sal_surveillance_vlanPri_set(uint32_t pri)
{
    // Priorities run from 0 to 7, the range of the three-bit 802.1p field; the configuration
    // loader applies the same limit.
    if (pri > 7 || fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    fw_dev().vlan.sv_pri = pri;
    fw_journal(__func__, "priority " + std::to_string(pri));
    return 0;
}

extern "C" int sal_surveillance_vlanState_get(int *enable)
{
    if (!enable || fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    *enable = fw_dev().vlan.sv_state;
    return 0;
}

extern "C" int sal_surveillance_vlanState_set(int enable)
{
    // Only 0 and 1 are accepted here, while the configuration loader turns any non-zero state into
    // 1.
    if ((enable != 0 && enable != 1) || fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    fw_dev().vlan.sv_state = enable;
    fw_journal(__func__, "state " + std::to_string(enable));
    return 0;
}

extern "C" int sal_surveillance_vlan1pRemarkEnable_get(int *enable)
{
    if (!enable || fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    *enable = fw_dev().vlan.sv_remark;
    return 0;
}

extern "C" int sal_surveillance_vlan_portEnable_get(int lport, int *enable)
{
    if (!enable || fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    if (!valid_port(lport))
        return -1;
    *enable = fw_dev().vlan.sv_port[static_cast<size_t>(lport)];
    return 0;
}

extern "C" int sal_surveillance_vlan_portEnable_set(int lport, int enable)
{
    if ((enable != 0 && enable != 1) || fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    if (!valid_port(lport))
        return -1;
    fw_dev().vlan.sv_port[static_cast<size_t>(lport)] = static_cast<uint8_t>(enable);
    fw_journal(__func__, "lport " + std::to_string(lport) + " enable " + std::to_string(enable));
    return 0;
}

// The record starts with the three OUI bytes and carries the name at
// SAL_SURVEILLANCE_OUI_NAME_OFF. It must be readable for SYS_NAMESTR_MAX + 1 bytes from there,
// whatever the length of the name.
extern "C" int sal_surveillance_vlanOui_add(const void *record)
{
    if (!record || fw_fail(__func__))
        return -1;
    const auto *rec = static_cast<const uint8_t *>(record);
    // One byte more than is copied, and zeroed, so the name always ends. A record name without a
    // NUL in its field then measures SYS_NAMESTR_MAX + 1 characters and valid_name refuses it.
    char name[SYS_NAMESTR_MAX + 2] = {};
    std::memcpy(name, rec + SAL_SURVEILLANCE_OUI_NAME_OFF, SYS_NAMESTR_MAX + 1);
    if (!valid_name(name))
        return -1;
    std::lock_guard lock(fw_mutex());
    auto &ouis = fw_dev().vlan.ouis;
    if (ouis.size() >= FW_OUI_MAX)
        return -1;
    // An OUI appears once in the table, so changing its name takes a delete and a new add.
    for (const auto &o : ouis)
        if (std::memcmp(o.oui, rec, 3) == 0)
            return -1;
    fw_oui_entry e{{rec[0], rec[1], rec[2]}, name};
    ouis.push_back(e);
    fw_journal(__func__, "oui " + oui_text(rec) + " name " + name);
    return 0;
}

extern "C" int sal_surveillance_vlanOui_del(const void *record)
{
    if (!record || fw_fail(__func__))
        return -1;
    const auto *rec = static_cast<const uint8_t *>(record);
    std::lock_guard lock(fw_mutex());
    auto &ouis = fw_dev().vlan.ouis;
    for (auto it = ouis.begin(); it != ouis.end(); ++it) {
        // Only the three OUI bytes decide the match; the name in the record is ignored.
        if (std::memcmp(it->oui, rec, 3) == 0) {
            ouis.erase(it);
            fw_journal(__func__, "oui " + oui_text(rec));
            // Returning at once matters, because erase has invalidated the iterator. An OUI that
            // is not in the table gives -1.
            return 0;
        }
    }
    return -1;
}

extern "C" int sal_surveillance_vlanOui_get(int index, void *record)
{
    if (!record || fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    const auto &ouis = fw_dev().vlan.ouis;
    // The index is a position in the table, so a caller can count up from 0 until -1. Deleting an
    // entry moves the later ones down by one.
    if (index < 0 || static_cast<size_t>(index) >= ouis.size())
        return -1;
    auto *rec = static_cast<uint8_t *>(record);
    // Clearing the whole record first supplies the NUL after the name, since the copy below takes
    // only its characters. Both ways of adding an entry limit the name to SYS_NAMESTR_MAX.
    std::memset(rec, 0, SAL_SURVEILLANCE_OUI_RECORD_LEN);
    const fw_oui_entry &o = ouis[static_cast<size_t>(index)];
    std::memcpy(rec, o.oui, 3);
    std::memcpy(rec + SAL_SURVEILLANCE_OUI_NAME_OFF, o.name.c_str(), o.name.size());
    return 0;
}
