// VLANs, the surveillance VLAN, its user-defined MAC table and port lists.
#include "vell_platform_vlan.h"

#include <arpa/inet.h>

#include <bit>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "vell_debug.h"
#include "vell_platform_fields.h"

// Keeps a memory picture of the switch's VLANs, its surveillance VLAN and a list of MAC entries,
// and passes changes on to the switch. Start-up fills defaults, then overlays what the switch
// reports. VLAN setters work on one shared record: setting the id loads that VLAN's values into
// it, so it comes first, and a list type must be set before its list because it decides how the
// bytes are parsed. The commit entry then files the record in the table, which the per-VLAN
// getters read by an id at the front of their buffer. Surveillance setters have no such commit and
// act on their own record directly.
vell_vlan_record gstVELL_PF_VLAN;
// The table is 672 KiB, almost all of it for VLANs a switch never has: only
// the slots of VLANs that exist are ever written (file_vlan), so the pages of
// the others stay the kernel's shared zero page, and read as absent.
vell_vlan_record pf_vlan_arr[VELL_VLAN_MAX];
// The getters for id and priority refresh this record from the switch, while state, list type and
// port list are answered from what is held here.
vell_asv_record gstVELL_PF_ASV;
// Entry 0 is not used: searches start at 1, which lets a slot number of 0 mean "none found". An
// entry counts as empty by its MAC alone, whatever its type and name hold.
vell_asv_mac_entry gastVELL_ASV_MAC_List[VELL_ASV_MAC_ENTRIES];
const uint8_t gaiVELL_PF_DEFAULT_ASV_USR_MAC_ADDR[6] = {0, 0, 0, 0, 0, 0};

namespace {

constexpr char kDefaultVlanName[] = "Default VLAN";
constexpr char kDefaultMacName[] = "Default MAC";

// Ids count from 1 while the table counts from 0, so this check must come before an id is used as
// index: id 0 would wrap around to a huge index.
bool vlan_id_ok(uint32_t id)
{
    return id >= 1 && id <= VELL_VLAN_MAX;
}

// The slots written since the table was last cleared, one bit per VLAN id.
uint32_t vlan_filed[VELL_VLAN_MAX / 32];

// Writes the table slot of VLAN id (valid) and remembers it.
void file_vlan(uint32_t id, const vell_vlan_record &r)
{
    // No range check is made here; an id outside 1 to VELL_VLAN_MAX would write past the table.
    pf_vlan_arr[id - 1] = r;
    // Id 33 gives slot 32, which is bit 0 of word 1.
    vlan_filed[(id - 1) / 32] |= 1u << ((id - 1) % 32);
}

// Empties every slot written so far, touching no other.
void clear_filed_vlans()
{
    for (uint32_t w = 0; w < std::size(vlan_filed); w++) {
        // Each pass handles the lowest set bit, then word & (word - 1) removes it, so the loop
        // runs once per filed VLAN. Word 1 holding binary 101 empties slots 32 and 34.
        for (uint32_t word = vlan_filed[w]; word != 0; word &= word - 1)
            pf_vlan_arr[w * 32 + static_cast<uint32_t>(std::countr_zero(word))] = vell_vlan_record{};
        vlan_filed[w] = 0;
    }
}

// The logical ports the device has, at most as many as a bitmap holds.
int port_count()
{
    int n = sys_logic_port_num_ret();
    // A negative count is taken as no ports, so the port loops do not run at all.
    if (n < 0)
        return 0;
    // The cap keeps p / 32 inside the mask's words for every caller that loops up to this count.
    return n > SYS_LOGIC_PORT_MAX ? SYS_LOGIC_PORT_MAX : n;
}

// Port 37 is bit 5 of word 1. The port must be below SYS_LOGIC_PORT_MAX, as nothing is checked
// here.
bool port_selected(const sys_logic_portmask_t &m, int p)
{
    return (m.bits[p / 32] >> (p % 32)) & 1u;
}

// Byte and bit value of logical port p in a bitmap port list.
int bitmap_byte(int p)
{
    // Ports go in groups of 32 to four bytes, and within a group the bytes run backwards: ports 0
    // to 7 are in byte 3, ports 8 to 15 in byte 2. Port 37 gives 4 * 1 + 3 - 5 / 8, so byte 7.
    return 4 * (p / 32) + 3 - (p % 32) / 8;
}

// Within a byte the lowest port has the highest bit: port 0 is 0x80, port 7 is 0x01, port 37 is
// 0x04. Reading and writing of bitmap lists must both use this pair of helpers to agree.
uint8_t bitmap_bit(int p)
{
    return static_cast<uint8_t>(1u << (7 - p % 8));
}

// Copying the bytes first allows a buffer of any alignment. Bytes 00 00 00 64 give 100; the caller
// must have made sure that four bytes are there.
uint32_t read_be32(const void *data)
{
    uint32_t v;
    std::memcpy(&v, data, 4);
    return ntohl(v);
}

// The counterpart of read_be32: 100 is written as 00 00 00 64, again with no demand on alignment.
void write_be32(void *buf, uint32_t value)
{
    const uint32_t v = htonl(value);
    std::memcpy(buf, &v, 4);
}

// A new VLAN's record: no name, no port, bitmap lists.
vell_vlan_record fresh_vlan(uint32_t id)
{
    // Zeroing the record first matters, since the port lists are later built up by setting single
    // bits.
    vell_vlan_record r{};
    r.vlan_id = id;
    r.tag_list_type = VELL_LIST_BITMAP;
    r.untag_list_type = VELL_LIST_BITMAP;
    return r;
}

// The result still counts as empty, because the MAC is the empty mark even though type, sub-type
// and name carry default values.
void reset_mac_entry(vell_asv_mac_entry &e)
{
    std::memset(&e, 0, sizeof(e));
    e.type = 1;
    e.sub_type = 1;
    std::memcpy(e.mac, gaiVELL_PF_DEFAULT_ASV_USR_MAC_ADDR, 6);
    // The terminator is left out of the copy; the bytes after the name are already zero from the
    // memset.
    std::memcpy(e.name, kDefaultMacName, sizeof(kDefaultMacName) - 1);
}

bool mac_empty(const uint8_t *mac)
{
    return std::memcmp(mac, gaiVELL_PF_DEFAULT_ASV_USR_MAC_ADDR, 6) == 0;
}

void trace_list_bytes(const uint8_t *bytes)
{
    // A line break after byte 31 splits the dump, so it shows 32 bytes on the first line.
    for (int i = 0; i < VELL_PORT_LIST_LEN; i++) {
        std::printf("%02X", bytes[i]);
        if (i == 31)
            std::printf("\n");
    }
}

// Selects in apply_port_list the field to store, the type byte that governs parsing and the switch
// call made per port.
enum list_target { LIST_VLAN_TAG, LIST_VLAN_UNTAG, LIST_ASV };

// Looks at the mask bits from the port count upward; one set bit there means the list names a port
// the switch lacks.
bool mask_beyond(const sys_logic_portmask_t &m, int ports)
{
    for (int p = ports; p < SYS_LOGIC_PORT_MAX; p++)
        if (port_selected(m, p))
            return true;
    return false;
}

// Whether a text port list names a user port (counted from 1) above the
// number of ports the switch has.
bool text_beyond(const char *text, int ports)
{
    // Runs of digits are read as numbers and all other characters only separate them, so "3-60"
    // tests 3 and then 60.
    for (const char *p = text; *p;) {
        if (!std::isdigit(static_cast<unsigned char>(*p))) {
            p++;
            continue;
        }
        long v = 0;
        // Digits stop being added once the value exceeds the port count, though they are still
        // skipped. With 28 ports, "9999999" stops growing at 99, so a long run of digits cannot
        // overflow.
        for (; std::isdigit(static_cast<unsigned char>(*p)); p++)
            if (v <= ports)
                v = v * 10 + (*p - '0');
        if (v > ports)
            return true;
    }
    return false;
}

// Stores a received port list in its field and applies it to the switch:
// VLAN membership of the record's VLAN, or the surveillance port enables.
// A list that selects a port the switch does not have is refused with
// code_beyond before anything is stored or applied.
int apply_port_list(list_target target, const void *data, int len, int code_beyond)
{
    uint8_t *field = target == LIST_VLAN_TAG     ? gstVELL_PF_VLAN.tag_list
                     : target == LIST_VLAN_UNTAG ? gstVELL_PF_VLAN.untag_list
                                                 : gstVELL_PF_ASV.tag_list;
    // The type comes from the record, not from the received data, so it is whatever the matching
    // type setter stored last.
    const uint8_t type = target == LIST_VLAN_TAG     ? gstVELL_PF_VLAN.tag_list_type
                         : target == LIST_VLAN_UNTAG ? gstVELL_PF_VLAN.untag_list_type
                                                     : gstVELL_PF_ASV.tag_list_type;
    // Starting from zeros means a list shorter than the field also clears the rest of the old list
    // when it is stored.
    uint8_t incoming[VELL_PORT_LIST_LEN] = {};
    std::memcpy(incoming, data, static_cast<size_t>(len < VELL_PORT_LIST_LEN ? len : VELL_PORT_LIST_LEN));
    if (vell_dbg_on(VELL_DBG_PLATFORM)) {
        std::printf("%s", target == LIST_VLAN_TAG     ? "VLAN tag port list:\n"
                          : target == LIST_VLAN_UNTAG ? "VLAN untag port list:\n"
                                                      : "ASV tag port list:\n");
        // Printed before the store below, so the trace can show the old list above the new one.
        trace_list_bytes(field);
        std::printf("\n    |     \n");
        std::printf("    v     \n");
        trace_list_bytes(incoming);
        std::printf("\n");
    }

    const int ports = port_count();
    sys_logic_portmask_t mask{};
    bool beyond = false;
    if (type == VELL_LIST_BITMAP) {
        // Bits are translated for every port a mask can hold, not just the existing ones, so that
        // mask_beyond can find the excess.
        orv_vell_portList2Portmask(incoming, &mask);
        beyond = mask_beyond(mask, ports);
    } else if (type == VELL_LIST_TEXT) {
        // The extra byte guarantees a terminator when the text fills the whole field.
        char text[VELL_PORT_LIST_LEN + 1] = {};
        std::memcpy(text, incoming, VELL_PORT_LIST_LEN);
        const bool noisy = target != LIST_VLAN_UNTAG;
        switch (orv_vell_list_type_format_get(text)) {
        case VELL_LIST_FORM_RANGE:
            if (noisy)
                std::printf("MARK , -\n");
            // The numbers are compared with the port count before the parser sees them. On an
            // excess or a parser error the mask is emptied, so a half-read list cannot select
            // ports further down.
            beyond = text_beyond(text, ports);
            if (beyond || sys_port_uStr2lPortmask(text, &mask) != 0)
                mask = sys_logic_portmask_t{};
            break;
        case VELL_LIST_FORM_USP: {
            if (noisy)
                std::printf("NUIT 0/1/port\n");
            // Ports written as 0/1/5 are first reduced to bare numbers. Otherwise the 0 and 1 of
            // the prefix would be taken for ports. The buffer suffices because the result is never
            // longer than the input.
            char bare[VELL_PORT_LIST_LEN + 1] = {};
            orv_vell_get_portList(bare, text);
            beyond = text_beyond(bare, ports);
            if (beyond || sys_port_uStr2lPortmask(bare, &mask) != 0)
                mask = sys_logic_portmask_t{};
            break;
        }
        case VELL_LIST_FORM_ALL:
            // Sets the bits of existing ports only, so this form cannot trip the check for excess
            // ports.
            for (int p = 0; p < ports; p++)
                mask.bits[p / 32] |= 1u << (p % 32);
            break;
        default:
            break;
        }
    }
    if (beyond) {
        VELL_DBG(VELL_DBG_PLATFORM, "port list names a port beyond the %d ports of the switch\n", ports);
        return code_beyond;
    }
    // From here on the field keeps the new list, even if a later step returns 1.
    std::memcpy(field, incoming, VELL_PORT_LIST_LEN);
    // With an unknown type the bytes are kept but cannot be understood, so no port is touched.
    if (type != VELL_LIST_BITMAP && type != VELL_LIST_TEXT)
        return 1;

    const bool vlan = target != LIST_ASV;
    // Stays empty and unused for the surveillance list, which enables ports without naming a VLAN.
    sys_vlanmask_t vlans{};
    if (vlan) {
        // Nothing reaches the switch for a VLAN id it cannot hold.
        if (!vlan_id_ok(gstVELL_PF_VLAN.vlan_id))
            return 1;
        char id_text[16];
        // The switch call takes a set of VLANs, built here from the decimal text of one id: VLAN
        // 100 becomes "100".
        std::snprintf(id_text, sizeof(id_text), "%u", gstVELL_PF_VLAN.vlan_id);
        if (sys_util_str2Vlanmask(id_text, &vlans) != 0)
            return 1;
    }

    // Ports outside the list are passed over, so this loop only adds memberships and leaves those
    // of other ports as they are.
    for (int p = 0; p < ports; p++) {
        if (!port_selected(mask, p))
            continue;
        // The port's mode is dealt with before its membership or enable is changed, for all three
        // kinds of list.
        orv_vell_vlan_set(p);
        int rc;
        if (target == LIST_VLAN_TAG)
            rc = sal_vlan_portAdminVlanmask_add(p, SAL_VLAN_MEMBER_TAGGED, &vlans);
        else if (target == LIST_VLAN_UNTAG)
            rc = sal_vlan_portAdminVlanmask_add(p, SAL_VLAN_MEMBER_UNTAGGED, &vlans);
        else
            rc = sal_surveillance_vlan_portEnable_set(p, gstVELL_PF_ASV.state ? 1 : 0);
        // The first refused port ends the loop; ports handled before it keep their change.
        if (rc != 0)
            return 1;
    }
    return 0;
}

// Checks of a setter's data: code_missing for no data or length 0,
// code_long above max; 0 when the data are usable.
int setter_check(const void *data, int len, int max, int code_missing, int code_long)
{
    // A missing buffer is reported before the length is judged against the maximum, so null data
    // with a large length yields code_missing.
    if (!data || len <= 0)
        return code_missing;
    if (len > max)
        return code_long;
    return 0;
}

// The table slot of the VLAN id in the first 4 bytes of a getter's buffer
// (host order), when the buffer has room for size bytes after it.
vell_vlan_record *slot_of(const void *buf, const int *len, int size)
{
    // The length counts the value alone, without the four id bytes, so the buffer must really hold
    // 4 + size bytes.
    if (!buf || !len || *len < size)
        return nullptr;
    uint32_t id;
    std::memcpy(&id, buf, 4);
    return vlan_id_ok(id) ? &pf_vlan_arr[id - 1] : nullptr;
}

// Shared by the per-VLAN getters, which differ only in member, size and error code. A valid id
// whose slot was never filed still succeeds and returns zero bytes.
int get_slot_value(void *buf, int *len, int size, int code, size_t member_off)
{
    vell_vlan_record *slot = slot_of(buf, len, size);
    if (!slot)
        return code;
    // The id at the front stays in place and the value follows it. For a one-byte list type, the
    // answer is therefore byte 4 of the buffer.
    std::memcpy(static_cast<uint8_t *>(buf) + 4, reinterpret_cast<const uint8_t *>(slot) + member_off,
                static_cast<size_t>(size));
    return 0;
}

// The VLAN table, surveillance record and MAC table from what the switch holds.
void load_from_switch()
{
    // VLAN records are built first and port memberships added second, because the second pass
    // skips VLANs without a filed record.
    const int ports = port_count();
    for (uint32_t v = 1; v <= VELL_VLAN_MAX; v++) {
        const int exists = sal_vlan_adminEntryExist_ret(v);
        if (exists == 0) {
            // Slots are empty unless filed: only a filed one is written.
            if (pf_vlan_arr[v - 1].vlan_id != 0)
                pf_vlan_arr[v - 1] = vell_vlan_record{};
            continue;
        }
        // Any answer besides 0 and 1 leaves the slot untouched, as it says nothing certain about
        // the VLAN.
        if (exists != 1)
            continue;
        vell_vlan_record r = fresh_vlan(v);
        char name[SYS_NAMESTR_MAX + 1] = {};
        // If the name cannot be read, the record keeps an empty one. A name of full length fills
        // the field with no terminator, so readers must bound it.
        if (sal_vlan_name_get(v, name) == 0)
            std::memcpy(r.name, name, strnlen(name, VELL_VLAN_NAME_LEN));
        file_vlan(v, r);
    }
    for (int p = 0; p < ports; p++) {
        for (int kind : {SAL_VLAN_MEMBER_TAGGED, SAL_VLAN_MEMBER_UNTAGGED}) {
            sys_vlanmask_t vlans{};
            if (sal_vlan_portAdminVlanmask_get(p, kind, &vlans) != 0)
                continue;
            // A port is in few VLANs: walk the set bits only.
            for (uint32_t w = 0; w < std::size(vlans.bits); w++) {
                for (uint32_t word = vlans.bits[w]; word != 0; word &= word - 1) {
                    // Bit 0 of word 0 stands for VLAN 1, hence the final + 1: word 3, bit 4 is 3 *
                    // 32 + 4 + 1, VLAN 101.
                    const uint32_t v = w * 32 + static_cast<uint32_t>(std::countr_zero(word)) + 1;
                    // Ids rise with the bit position, so once one is too large the rest of the
                    // word is too.
                    if (v > VELL_VLAN_MAX)
                        break;
                    vell_vlan_record &r = pf_vlan_arr[v - 1];
                    // A membership in a VLAN with no record is dropped; writing its lists would
                    // leave a half-filled slot that still reads as absent.
                    if (r.vlan_id == 0)
                        continue;
                    uint8_t *list = kind == SAL_VLAN_MEMBER_TAGGED ? r.tag_list : r.untag_list;
                    // The bitmap layout is right here because fresh_vlan marked both lists as
                    // bitmaps.
                    list[bitmap_byte(p)] |= bitmap_bit(p);
                }
            }
        }
    }
    // The working record was set up before the switch was read. It is taken again from slot 0 to
    // gain VLAN 1's actual name and ports.
    if (pf_vlan_arr[0].vlan_id == 1)
        gstVELL_PF_VLAN = pf_vlan_arr[0];

    // Each of the following reads stands alone: if one fails, the default set by the caller
    // remains.
    uint32_t value = 0;
    if (sal_surveillance_vlanVid_get(&value) == 0)
        gstVELL_PF_ASV.vlan_id = value;
    if (sal_surveillance_vlanPri_get(&value) == 0)
        gstVELL_PF_ASV.priority = value;
    int state = 0;
    if (sal_surveillance_vlanState_get(&state) == 0)
        gstVELL_PF_ASV.state = state ? 1 : 0;
    // Bits are only added, which relies on the caller having zeroed the list beforehand.
    for (int p = 0; p < ports; p++) {
        int enable = 0;
        if (sal_surveillance_vlan_portEnable_get(p, &enable) == 0 && enable)
            gstVELL_PF_ASV.tag_list[bitmap_byte(p)] |= bitmap_bit(p);
    }

    // Two counters run here: i numbers the switch's records and entry numbers the table. They
    // drift apart when a record is skipped, and reading ends at the first failed read or a full
    // table.
    for (int i = 0, entry = 1; entry < VELL_ASV_MAC_ENTRIES; i++) {
        uint8_t rec[SAL_SURVEILLANCE_OUI_RECORD_LEN] = {};
        if (sal_surveillance_vlanOui_get(i, rec) != 0)
            break;
        vell_asv_mac_entry &e = gastVELL_ASV_MAC_List[entry];
        std::memset(&e, 0, sizeof(e));
        e.type = 1;
        e.sub_type = 1;
        // The switch's record supplies just three MAC bytes, so an entry loaded here has zeros in
        // the last three.
        std::memcpy(e.mac, rec, 3);
        const char *name = reinterpret_cast<const char *>(rec + SAL_SURVEILLANCE_OUI_NAME_OFF);
        // The length is bounded because a name may fill its field without a terminator.
        std::memcpy(e.name, name, strnlen(name, VELL_ASV_MAC_NAME_LEN));
        // An OUI of all zero bytes has no entry form that is not empty.
        if (!mac_empty(e.mac))
            entry++;
        else
            reset_mac_entry(e);
    }
}

} // namespace

// Defaults go in first and the switch's values last, so anything the switch cannot report keeps
// its default. Running it again drops the table and the working record and rebuilds them.
int vell_platform_vlan_init()
{
    gstVELL_PF_VLAN = fresh_vlan(1);
    std::memcpy(gstVELL_PF_VLAN.name, kDefaultVlanName, sizeof(kDefaultVlanName) - 1);
    // Must come before VLAN 1 is filed, or it would empty that slot again.
    clear_filed_vlans();
    file_vlan(1, gstVELL_PF_VLAN);
    gstVELL_PF_ASV = vell_asv_record{};
    gstVELL_PF_ASV.vlan_id = 1;
    gstVELL_PF_ASV.priority = 1;
    gstVELL_PF_ASV.state = 0;
    gstVELL_PF_ASV.tag_list_type = VELL_LIST_BITMAP;
    // Also covers entry 0, which the loop below leaves out.
    std::memset(gastVELL_ASV_MAC_List, 0, sizeof(gastVELL_ASV_MAC_List));
    for (int i = 1; i < VELL_ASV_MAC_ENTRIES; i++)
        reset_mac_entry(gastVELL_ASV_MAC_List[i]);
    load_from_switch();
    return 0;
}

// ---------------------------------------------------------------------------
// Port lists

int orv_vell_list_type_format_get(const char *text)
{
    if (!text)
        return VELL_LIST_FORM_NONE;
    // Tested ahead of the dash and comma, since "0/1/1-0/1/4" contains both marks and needs its
    // prefixes stripped.
    if (std::strchr(text, '/'))
        return VELL_LIST_FORM_USP;
    // The match is case-sensitive and finds the word anywhere in the text.
    if (std::strstr(text, "All"))
        return VELL_LIST_FORM_ALL;
    if (std::strchr(text, ',') || std::strchr(text, '-'))
        return VELL_LIST_FORM_RANGE;
    // A single port number is a list of one port.
    size_t n = std::strlen(text);
    if (n == 0)
        return VELL_LIST_FORM_NONE;
    // "5" passes as a list of one port, while "5x" has no known form.
    for (size_t i = 0; i < n; i++)
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return VELL_LIST_FORM_NONE;
    return VELL_LIST_FORM_RANGE;
}

// Takes the first four characters as the prefix and drops them wherever they occur: "0/1/3,0/1/5"
// becomes "3,5" and "0/1/1-0/1/4" becomes "1-4". The output needs room for the input's length plus
// a terminator.
int orv_vell_get_portList(char *out, const char *in)
{
    if (!out || !in)
        return -1;
    const size_t n = std::strlen(in);
    // A text shorter than four characters is its own prefix and leaves an empty result.
    const size_t plen = n < 4 ? n : 4;
    char prefix[5] = {};
    std::memcpy(prefix, in, plen);
    size_t o = 0;
    for (size_t i = 0; i < n;) {
        // plen is 0 only for an empty text, where the loop does not run at all.
        if (plen > 0 && std::strncmp(in + i, prefix, plen) == 0) {
            i += plen;
            continue;
        }
        out[o++] = in[i++];
    }
    out[o] = '\0';
    return 0;
}

int orv_vell_portList2Portmask(const uint8_t *bitmap, sys_logic_portmask_t *mask)
{
    if (!bitmap || !mask)
        return -1;
    // Cleared first because the loop only sets bits. Byte 3 holding 0xC0 selects ports 0 and 1,
    // giving 3 in the first mask word.
    std::memset(mask, 0, sizeof(*mask));
    for (int p = 0; p < SYS_LOGIC_PORT_MAX; p++)
        if (bitmap[bitmap_byte(p)] & bitmap_bit(p))
            mask->bits[p / 32] |= 1u << (p % 32);
    return 0;
}

// Puts the port's admin mode to 0, but refuses while port authentication is on with at least one
// of its three methods enabled. A configuration that cannot be read also counts as a refusal.
int orv_vell_vlan_set(int lport)
{
    sal_authmgr_portCfg_t cfg{};
    if (sal_authmgr_portCfg_get(lport, &cfg) != 0)
        return -1;
    // Both parts are needed: a method flag left at 1 does not block the change while authEnable is
    // 0.
    if (cfg.authEnable != 0 && (cfg.dot1xEnable == 1 || cfg.macAuthEnable == 1 || cfg.webAuthEnable == 1)) {
        if (vell_dbg_on(VELL_DBG_PLATFORM)) {
            char name[16] = {};
            sys_port_lPort2uStr(lport, name);
            std::printf("Port %s: 802.1x/Mac-auth/Web-auth must be disabled before changing port mode.\n", name);
        }
        return -1;
    }
    return sal_vlan_portAdminMode_set(lport, 0) == 0 ? 0 : -1;
}

// ---------------------------------------------------------------------------
// Interface entries

int
vell_platform_set_if_vlan(vell_if *)
{
    // After a failed id setter the record can hold an id out of range, which is turned away here
    // before it becomes an index.
    const uint32_t id = gstVELL_PF_VLAN.vlan_id;
    if (!vlan_id_ok(id))
        return 1;
    // A VLAN the switch does not hold is not filed.
    if (sal_vlan_adminEntryExist_ret(id) != 1)
        return 0;
    file_vlan(id, gstVELL_PF_VLAN);
    return 0;
}

int
vell_platform_set_if_asv_hw(vell_if *)
{
    return 0;
}

int
vell_platform_set_if_asv_usr_def_mac_hw(vell_if *)
{
    return 0;
}

// ---------------------------------------------------------------------------
// VLAN setters

int
vell_platform_set_if_vlan_name(vell_if *, const void *data, int len)
{
    if (int rc = setter_check(data, len, VELL_VLAN_NAME_LEN, 3002, 3003))
        return rc;
    char name[VELL_VLAN_NAME_LEN + 1] = {};
    // The data need no terminator: the copy ends at the first zero byte or at len, and the buffer
    // has one byte more than the longest name.
    std::memcpy(name, data, strnlen(static_cast<const char *>(data), static_cast<size_t>(len)));
    char old[VELL_VLAN_NAME_LEN + 1] = {};
    std::memcpy(old, gstVELL_PF_VLAN.name, VELL_VLAN_NAME_LEN);
    VELL_DBG(VELL_DBG_PLATFORM, "VLAN name: %s -> %s\n", old, name);
    // Runs before the switch call, so a rejected name changes neither the switch nor the record.
    if (_vell_platform_invstr_check(name, VELL_VLAN_NAME_LEN) != 0) {
        VELL_DBG(VELL_DBG_PLATFORM, "VLAN name[%s] contain invalid character!\n", name);
        return -1;
    }
    // The switch is asked first and the record follows only on success, which keeps the two in
    // step.
    if (!vlan_id_ok(gstVELL_PF_VLAN.vlan_id) || sal_vlan_name_set(gstVELL_PF_VLAN.vlan_id, name) != 0)
        return 1;
    // Clearing first keeps the tail of a longer old name from showing behind a shorter new one.
    std::memset(gstVELL_PF_VLAN.name, 0, VELL_VLAN_NAME_LEN);
    std::memcpy(gstVELL_PF_VLAN.name, name, std::strlen(name));
    return 0;
}

int
vell_platform_set_if_vlan_id(vell_if *, const void *data, int len)
{
    if (int rc = setter_check(data, len, 4, 3004, 3005))
        return rc;
    // Lengths 1 to 3 get the "missing" code, since the shared check only rejects 0 and anything
    // above 4.
    if (len != 4)
        return 3004;
    const uint32_t id = read_be32(data);
    VELL_DBG(VELL_DBG_PLATFORM, "VLAN id: %u -> %u\n", gstVELL_PF_VLAN.vlan_id, id);
    // The request starts from this VLAN's own values.
    if (!vlan_id_ok(id)) {
        // The bad id is kept on purpose of the later steps: name, list and commit each test it and
        // so leave the switch alone.
        gstVELL_PF_VLAN = fresh_vlan(id);
        return 1;
    }
    const vell_vlan_record &slot = pf_vlan_arr[id - 1];
    // A filed slot carries its own id, so a match means known values; an absent VLAN starts with
    // no name and no ports.
    gstVELL_PF_VLAN = slot.vlan_id == id ? slot : fresh_vlan(id);
    const int exists = sal_vlan_adminEntryExist_ret(id);
    // Not knowing whether the VLAN exists, nothing is created.
    if (exists != 0 && exists != 1)
        return 1;
    if (exists != 1) {
        char name[SYS_NAMESTR_MAX + 1] = {};
        // A new VLAN is created with a name supplied by the switch library; the working record's
        // own name is not changed by this.
        sal_vlan_nameStr_get(id, "VLAN", name);
        if (sal_vlan_adminEntry_create(id, name) != 0)
            return 1;
    }
    return 0;
}

// Stores the type byte as received. The stored list is not converted, and a type that is neither
// bitmap nor text only shows up when a list is applied.
static int set_list_type(uint8_t *field, const char *what, const void *data, int len, int code_missing,
                         int code_long)
{
    if (int rc = setter_check(data, len, 1, code_missing, code_long))
        return rc;
    const uint8_t v = *static_cast<const uint8_t *>(data);
    VELL_DBG(VELL_DBG_PLATFORM, "%s: %d -> %d\n", what, *field, v);
    *field = v;
    return 0;
}

int
vell_platform_set_if_vlan_tag_list_type(vell_if *, const void *data, int len)
{
    return set_list_type(&gstVELL_PF_VLAN.tag_list_type, "VLAN tag port list type", data, len, 3006, 3007);
}

int
vell_platform_set_if_vlan_untag_list_type(vell_if *, const void *data, int len)
{
    return set_list_type(&gstVELL_PF_VLAN.untag_list_type, "VLAN untag port list type", data, len, 3010, 3011);
}

int
vell_platform_set_if_asv_tag_list_type(vell_if *, const void *data, int len)
{
    return set_list_type(&gstVELL_PF_ASV.tag_list_type, "ASV tag port list type", data, len, 3108, 3109);
}

int
vell_platform_set_if_vlan_tag_list(vell_if *, const void *data, int len)
{
    if (int rc = setter_check(data, len, VELL_PORT_LIST_LEN, 3008, 3009))
        return rc;
    // Read according to the tag list type in force now, with 3009 serving for both an overlong
    // list and an excess port.
    return apply_port_list(LIST_VLAN_TAG, data, len, 3009);
}

int
vell_platform_set_if_vlan_untag_list(vell_if *, const void *data, int len)
{
    if (int rc = setter_check(data, len, VELL_PORT_LIST_LEN, 3012, 3013))
        return rc;
    return apply_port_list(LIST_VLAN_UNTAG, data, len, 3013);
}

// ---------------------------------------------------------------------------
// Surveillance VLAN setters

int
vell_platform_set_if_asv_id(vell_if *, const void *data, int len)
{
    if (int rc = setter_check(data, len, 4, 3102, 3103))
        return rc;
    if (len != 4)
        return 3102;
    const uint32_t id = read_be32(data);
    VELL_DBG(VELL_DBG_PLATFORM, "ASV id: %u -> %u\n", gstVELL_PF_ASV.vlan_id, id);
    gstVELL_PF_ASV.vlan_id = id;
    if (sal_vlan_adminEntryExist_ret(id) != 1)
        return 1;
    // The switch's own result is handed back here, not reduced to 0 or 1 as in the priority
    // setter.
    return sal_surveillance_vlanVid_set(id);
}

int
vell_platform_set_if_asv_priority(vell_if *, const void *data, int len)
{
    if (int rc = setter_check(data, len, 4, 3104, 3105))
        return rc;
    if (len != 4)
        return 3104;
    const uint32_t pri = read_be32(data);
    VELL_DBG(VELL_DBG_PLATFORM, "ASV priority: %u -> %u\n", gstVELL_PF_ASV.priority, pri);
    // Recorded before the switch answers; the getter later replaces it with the value the switch
    // holds.
    gstVELL_PF_ASV.priority = pri;
    return sal_surveillance_vlanPri_set(pri) == 0 ? 0 : 1;
}

int
vell_platform_set_if_asv_state(vell_if *, const void *data, int len)
{
    if (int rc = setter_check(data, len, 1, 3106, 3107))
        return rc;
    const uint8_t state = *static_cast<const uint8_t *>(data);
    VELL_DBG(VELL_DBG_PLATFORM, "ASV state: %d -> %d\n", gstVELL_PF_ASV.state, state);
    // The device reports the state it holds: kept only when the switch took it.
    if (sal_surveillance_vlanState_set(state ? 1 : 0) != 0)
        return 1;
    // The byte is kept as received, while the switch was given just 0 or 1: a state of 2 is
    // reported back as 2.
    gstVELL_PF_ASV.state = state;
    return 0;
}

int
vell_platform_set_if_asv_tag_list(vell_if *, const void *data, int len)
{
    if (int rc = setter_check(data, len, VELL_PORT_LIST_LEN, 3110, 3111))
        return rc;
    // Each selected port is enabled or disabled according to the state held at this moment, so the
    // state has to be set before the list.
    return apply_port_list(LIST_ASV, data, len, 3111);
}

// ---------------------------------------------------------------------------
// User-defined MAC table

#define VELL_MAC_TRACE(...) VELL_DBG(VELL_DBG_SWITCH, __VA_ARGS__)

int
vell_platform_set_if_asv_usr_def_mac(vell_if *, const void *data, int len)
{
    static const char *const fn = "vell_platform_set_if_asv_usr_def_mac";
    if (!data || len <= 0) {
        VELL_MAC_TRACE("\n%s (%d) : Invalid parameters.\n", fn, __LINE__);
        return 3201;
    }
    // Ensures all fields read below lie within the data; bytes beyond this length are ignored.
    if (len < VELL_ASV_MAC_CMD_LEN) {
        VELL_MAC_TRACE("\n%s (%d) : Invalid length<%d>.\n", fn, __LINE__, len);
        return 3201;
    }
    const auto *cmd = static_cast<const uint8_t *>(data);
    const uint8_t op = cmd[0], type = cmd[1], sub_type = cmd[2];
    const uint8_t *mac = cmd + 3;
    const char *name = reinterpret_cast<const char *>(cmd + 9);

    if (op == 0) {
        // The all-zero MAC marks an empty entry: it cannot be added.
        if (mac_empty(mac)) {
            VELL_MAC_TRACE("\n%s (%d) : Invalid parameters.\n", fn, __LINE__);
            return 3201;
        }
        // All six bytes are compared, so two addresses that differ only in the last three are
        // separate entries.
        for (int i = 1; i < VELL_ASV_MAC_ENTRIES; i++) {
            if (std::memcmp(gastVELL_ASV_MAC_List[i].mac, mac, 6) == 0) {
                VELL_MAC_TRACE("\n%s (%d) : input mac [%02x:%02x:%02x:%02x:%02x:%02x] is duplicate at entry<%d>\n",
                               fn, __LINE__, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5], i);
                return 3205;
            }
        }
        // The search stops at the first empty entry, so gaps left by deletions are filled before
        // later ones.
        int slot = 0;
        for (int i = 1; i < VELL_ASV_MAC_ENTRIES && !slot; i++)
            if (mac_empty(gastVELL_ASV_MAC_List[i].mac))
                slot = i;
        if (!slot) {
            VELL_MAC_TRACE("\n%s (%d) : No empty entry, table is full of <%d> entries.\n", fn, __LINE__,
                           VELL_ASV_MAC_ENTRIES - 1);
            return 3203;
        }
        // Checked after duplicates and free space, so a bad type on a full table is reported as
        // 3203, not 3201.
        if (type != 1) {
            if (type != 0)
                VELL_MAC_TRACE("\n%s (%d) : Invalid MAC address type<%d>.\n", fn, __LINE__, type);
            return 3201;
        }
        uint8_t rec[SAL_SURVEILLANCE_OUI_RECORD_LEN] = {};
        // Only the first three MAC bytes go to the switch; the full address is kept in the table.
        std::memcpy(rec, mac, 3);
        char src[VELL_ASV_MAC_NAME_LEN + 1] = {};
        // A name filling its whole field has no terminator, and the copy call needs one.
        std::memcpy(src, name, VELL_ASV_MAC_NAME_LEN);
        const int copied = sys_util_namestrcpy(reinterpret_cast<char *>(rec + SAL_SURVEILLANCE_OUI_NAME_OFF), src);
        if (copied == SYS_ERR_STR_TOO_LONG) {
            std::printf("\nWarning: surveillance-vlan name length exceeds recommended maximum %d characters\n",
                        SYS_NAMESTR_MAX);
            return 3201;
        }
        if (copied != 0)
            return 3201;
        // A refused add leaves no entry.
        if (sal_surveillance_vlanOui_add(rec) != 0)
            return 3201;
        // Filled in only now, when every refusal is behind, so a failed add leaves the entry
        // empty.
        vell_asv_mac_entry &e = gastVELL_ASV_MAC_List[slot];
        e.type = type;
        e.sub_type = sub_type;
        std::memcpy(e.mac, mac, 6);
        std::memcpy(e.name, name, VELL_ASV_MAC_NAME_LEN);
        VELL_MAC_TRACE("\n%s: Add mac to entry<%d>\n", fn, slot);
        return 0;
    }
    if (op == 1) {
        int slot = 0;
        // An all-zero address would match the first empty entry, so it is not searched and ends as
        // 3204.
        if (!mac_empty(mac))
            for (int i = 1; i < VELL_ASV_MAC_ENTRIES && !slot; i++)
                if (std::memcmp(gastVELL_ASV_MAC_List[i].mac, mac, 6) == 0)
                    slot = i;
        if (!slot)
            return 3204;
        uint8_t rec[SAL_SURVEILLANCE_OUI_RECORD_LEN] = {};
        std::memcpy(rec, mac, 3);
        // An OUI the switch keeps stays in the table.
        if (sal_surveillance_vlanOui_del(rec) != 0)
            return 3201;
        // Restores the empty form, which makes the entry available to the next add.
        reset_mac_entry(gastVELL_ASV_MAC_List[slot]);
        VELL_MAC_TRACE("\n%s: Delete entry<%d>\n", fn, slot);
        return 0;
    }
    VELL_MAC_TRACE("\n%s (%d) : Invalid sub-type<%d>.\n", fn, __LINE__, op);
    return 3201;
}

// ---------------------------------------------------------------------------
// VLAN getters

int
vell_platform_get_if_vlan_name(vell_if *, void *buf, int *len)
{
    // Tested here as well as in the shared helper because the id is read from the buffer before
    // the helper runs.
    if (!buf || !len)
        return 3015;
    uint32_t id;
    std::memcpy(&id, buf, 4);
    std::printf("VLAN ID   %d *******\n", static_cast<int>(id));
    return get_slot_value(buf, len, VELL_VLAN_NAME_LEN, 3015, offsetof(vell_vlan_record, name));
}

int
vell_platform_get_if_vlan_id(vell_if *, void *buf, int *len)
{
    if (!buf || !len)
        return 3017;
    // Answers from the working record, not the table: the buffer has no id in front and must be
    // exactly four bytes.
    if (*len != 4)
        return 3018;
    VELL_DBG(VELL_DBG_PLATFORM, "Get VLAN id: %u\n", gstVELL_PF_VLAN.vlan_id);
    write_be32(buf, gstVELL_PF_VLAN.vlan_id);
    return 0;
}

int
vell_platform_get_if_vlan_tag_list_type(vell_if *, void *buf, int *len)
{
    return get_slot_value(buf, len, 1, 3019, offsetof(vell_vlan_record, tag_list_type));
}

int
vell_platform_get_if_vlan_tag_list(vell_if *, void *buf, int *len)
{
    return get_slot_value(buf, len, VELL_PORT_LIST_LEN, 3021, offsetof(vell_vlan_record, tag_list));
}

int
vell_platform_get_if_vlan_untag_list_type(vell_if *, void *buf, int *len)
{
    return get_slot_value(buf, len, 1, 3023, offsetof(vell_vlan_record, untag_list_type));
}

int
vell_platform_get_if_vlan_untag_list(vell_if *, void *buf, int *len)
{
    return get_slot_value(buf, len, VELL_PORT_LIST_LEN, 3025, offsetof(vell_vlan_record, untag_list));
}

int
vell_platform_get_if_vlan_state(vell_if *, void *buf, int *len)
{
    if (!buf || !len || *len < 1)
        return -2;
    vell_vlan_record *slot = slot_of(buf, len, 1);
    // Buffer and length have passed by now, so a null slot can only mean an id out of range. A
    // valid but absent VLAN is a success with state 0.
    if (!slot)
        return -3;
    // A filed record holds its own non-zero id, so a zero id marks an absent VLAN.
    static_cast<uint8_t *>(buf)[4] = slot->vlan_id != 0 ? 1 : 0;
    return 0;
}

int
vell_platform_get_if_vlan_list(vell_if *, void *buf, int *len)
{
    if (!buf || !len || *len < VELL_VLAN_LIST_LEN)
        return -2;
    auto *bits = static_cast<uint8_t *>(buf);
    // Bits are only set below, so the map must start clear. VLAN 10 lands in byte 1 as 0x80 >> 2,
    // which is 0x20.
    std::memset(bits, 0, VELL_VLAN_LIST_LEN);
    // VLAN v is bit 0x80 >> (v mod 8) of byte v div 8; VLAN 4096 has no bit.
    for (uint32_t v = 1; v < VELL_VLAN_MAX; v++)
        if (pf_vlan_arr[v - 1].vlan_id != 0)
            bits[v / 8] |= static_cast<uint8_t>(0x80u >> (v % 8));
    return 0;
}

// ---------------------------------------------------------------------------
// Surveillance VLAN getters

int
vell_platform_get_if_asv_id(vell_if *, void *buf, int *len)
{
    if (!buf || !len)
        return 3113;
    if (*len != 4)
        return 3114;
    uint32_t id = 0;
    // Asks the switch each time, and on failure leaves both the buffer and the record as they
    // were.
    if (sal_surveillance_vlanVid_get(&id) != 0)
        return 3113;
    gstVELL_PF_ASV.vlan_id = id;
    VELL_DBG(VELL_DBG_PLATFORM, "Get ASV id: %u\n", id);
    write_be32(buf, id);
    return 0;
}

int
vell_platform_get_if_asv_priority(vell_if *, void *buf, int *len)
{
    if (!buf || !len)
        return 3115;
    if (*len != 4)
        return 3116;
    uint32_t pri = 0;
    if (sal_surveillance_vlanPri_get(&pri) != 0)
        return 3115;
    // Brings the record up to date, so later traces show the value the switch holds.
    gstVELL_PF_ASV.priority = pri;
    VELL_DBG(VELL_DBG_PLATFORM, "Get ASV priority: %u\n", pri);
    write_be32(buf, pri);
    return 0;
}

int
vell_platform_get_if_asv_state(vell_if *, void *buf, int *len)
{
    if (!buf || !len)
        return 3117;
    if (*len != 1)
        return 3118;
    // Answered from the record without a switch call, which works because the setter stores only a
    // state the switch took.
    VELL_DBG(VELL_DBG_PLATFORM, "Get ASV state: %d\n", gstVELL_PF_ASV.state);
    *static_cast<uint8_t *>(buf) = gstVELL_PF_ASV.state;
    return 0;
}

int
vell_platform_get_if_asv_tag_list_type(vell_if *, void *buf, int *len)
{
    if (!buf || !len)
        return 3119;
    if (*len != 1)
        return 3120;
    VELL_DBG(VELL_DBG_PLATFORM, "Get ASV tag port list type: %d\n", gstVELL_PF_ASV.tag_list_type);
    *static_cast<uint8_t *>(buf) = gstVELL_PF_ASV.tag_list_type;
    return 0;
}

int
vell_platform_get_if_asv_tag_list(vell_if *, void *buf, int *len)
{
    if (!buf || !len || *len <= 0)
        return 3121;
    // A smaller buffer is accepted and gets the first bytes of the list; a larger one is refused
    // because the copy would read past the field.
    if (*len > VELL_PORT_LIST_LEN)
        return 3122;
    if (gstVELL_PF_ASV.tag_list_type != VELL_LIST_TEXT) {
        for (int i = 0; i < VELL_PORT_LIST_LEN; i++) {
            std::printf("%02X ", gstVELL_PF_ASV.tag_list[i]);
            if (i % 16 == 15)
                std::printf("\n");
        }
    } else if (vell_dbg_on(VELL_DBG_PLATFORM)) {
        // The stored text may fill the field, so it is copied to a buffer with room for a
        // terminator before printing.
        char text[VELL_PORT_LIST_LEN + 1] = {};
        std::memcpy(text, gstVELL_PF_ASV.tag_list, VELL_PORT_LIST_LEN);
        std::printf("Get ASV tag port list: %s\n", text);
    }
    // Only the room the caller gave is written.
    std::memcpy(buf, gstVELL_PF_ASV.tag_list, static_cast<size_t>(*len));
    return 0;
}

int
vell_platform_get_if_asv_usr_def_mac(vell_if *, void *buf, int *len)
{
    if (!buf || !len)
        return 2;
    if (*len < VELL_ASV_MAC_REPLY_MIN) {
        VELL_MAC_TRACE("\n%s: line<%d> Invalid reply length<%d>\n", __func__, __LINE__, *len);
        return 3302;
    }
    auto *out = static_cast<uint8_t *>(buf);
    // Clears the caller's whole room, so unused bytes do not carry old contents.
    std::memset(out, 0, static_cast<size_t>(*len));
    int count = 0;
    for (int i = 1; i < VELL_ASV_MAC_ENTRIES; i++)
        count += !mac_empty(gastVELL_ASV_MAC_List[i].mac);
    out[0] = static_cast<uint8_t>(count);
    int pos = 1;
    if (count == 0) {
        VELL_MAC_TRACE("\n==== %s: line<%d>\nNo valid entry, entry<%d>\n", __func__, __LINE__, count);
    } else {
        for (int i = 1; i < VELL_ASV_MAC_ENTRIES; i++) {
            const vell_asv_mac_entry &e = gastVELL_ASV_MAC_List[i];
            if (mac_empty(e.mac)) {
                VELL_MAC_TRACE("\t line<%d>Skip empty entry<%d>.\n\n", __LINE__, i);
                continue;
            }
            // Entries are written whole or not at all; the first that does not fit ends the list.
            if (pos + VELL_ASV_MAC_ENTRY_LEN > *len) {
                VELL_MAC_TRACE("\n%s: line<%d>Over size<%d> for entry<%d>, limit size<%d>\n", __func__, __LINE__,
                               pos + VELL_ASV_MAC_ENTRY_LEN, i, *len);
                break;
            }
            // Within an entry, type and sub-type come first, the MAC starts at byte 2 and the name
            // at byte 8.
            out[pos] = e.type;
            out[pos + 1] = e.sub_type;
            std::memcpy(out + pos + 2, e.mac, 6);
            std::memcpy(out + pos + 8, e.name, VELL_ASV_MAC_NAME_LEN);
            pos += VELL_ASV_MAC_ENTRY_LEN;
        }
    }
    // The length shrinks to the bytes used, down to 1 for a table without entries.
    if (pos < *len) {
        *len = pos;
        VELL_MAC_TRACE("\t line<%d>Total entry<%d>, updated size<%d>\n\n", __LINE__, count, pos);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Port count

int i4fnvell_platform_get_if_port_number_hw(vell_unit_info *head, int *units)
{
    if (!head || !units)
        return -1;
    *units = 0;
    // Two logical ports are left out of the reported number, so 30 logical ports are reported as
    // 28.
    const int ports = sys_logic_port_num_ret() - 2;
    // The number must fit one byte, and a count of 2 or less leaves nothing to report; units then
    // stays 0.
    if (ports <= 0 || ports > 255)
        return -1;
    *head = vell_unit_info{255, static_cast<uint8_t>(ports), nullptr};
    *units = 1;
    return 0;
}

int
vell_platform_get_if_port_number(vell_if *, void *buf, int *len)
{
    if (!buf || !len)
        return 2;
    VELL_DBG(VELL_DBG_SWITCH, "\n====Enter %s, reserved len<%d>\n", __func__, *len);
    // The reply must have its minimum room before the switch is asked, and *len is left alone on
    // this path.
    if (*len < VELL_PORT_NUMBER_ROOM)
        return 3302;
    vell_unit_info unit{};
    int units = 0;
    int rc = i4fnvell_platform_get_if_port_number_hw(&unit, &units);
    if (rc != 0 || units == 0) {
        VELL_DBG(VELL_DBG_SWITCH, "\n==== %s: line<%d>\nFailed to get device port number. error<%d>\n", __func__,
                 __LINE__, rc);
        return 1;
    }
    VELL_DBG(VELL_DBG_OUT_DUMP, "\tGot port list\n");
    VELL_DBG(VELL_DBG_OUT_DUMP, "\tTotal Units:%d\n", units);
    auto *out = static_cast<uint8_t *>(buf);
    std::memset(out, 0, static_cast<size_t>(*len));
    out[0] = static_cast<uint8_t>(units);
    int pos = 1;
    // Writes two bytes per unit, its id and its port count, as long as a whole pair fits. One unit
    // with id 255 and 28 ports gives 1, 255, 28 and a length of 3.
    for (const vell_unit_info *u = &unit; u && pos + 2 <= *len; u = u->next) {
        VELL_DBG(VELL_DBG_OUT_DUMP, "\tUnit ID:%d\n", u->unit_id);
        VELL_DBG(VELL_DBG_OUT_DUMP, "\tPort Number:%d\n", u->port_count);
        VELL_DBG(VELL_DBG_OUT_DUMP, "\tNext Node<0x%x>\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(u->next)));
        out[pos++] = u->unit_id;
        out[pos++] = u->port_count;
    }
    *len = pos;
    return 0;
}
