// SNMP settings: the agent's global state, its read-only and read-write
// communities and its views, through the firmware's agent tables.
//
// Community names are secrets: no diagnostic here prints one.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fw_services.h"
#include "vell_debug.h"
#include "vell_platform.h"
#include "vell_platform_fields.h"

// Reads and changes the SNMP settings in the firmware's agent tables, whose records are byte
// arrays with fields at fixed offsets. Getters walk the community records and return the names of
// one access in a new array, copying them into the local name tables on the way. A community
// setter replaces the entry that serves its access, together with the linked group and access
// entries, and undoes its writes when a step fails. A view setter adds or removes, depending on a
// bit of the shared global state. Init has to run first: it sets that state and loads the view
// tables, in which the view setter looks for a free slot.
static const uint8_t vc_snmpGlobalState = 1;

// Bit 0 is the agent's enable flag; bit 1 (SNMP_REMOVAL_MODE) makes the view setters remove and
// the community setters refuse. The state getter stores plain 0 or 1 here, so a removal mode lasts
// until the state is next read or set.
uint8_t pf_snmpGlobalState;
char pf_snmpCommunityNameRO[VELL_SNMP_NAME_ENTRIES][VELL_SNMP_NAME_LEN];
char pf_snmpCommunityNameRW[VELL_SNMP_NAME_ENTRIES][VELL_SNMP_NAME_LEN];
char pf_snmpViewNameRO[VELL_SNMP_NAME_ENTRIES][VELL_SNMP_NAME_LEN];
char pf_snmpViewNameRW[VELL_SNMP_NAME_ENTRIES][VELL_SNMP_NAME_LEN];

namespace {

constexpr int SNMP_KIND_COMMUNITY = 0;
constexpr int SNMP_KIND_VIEW = 1;
constexpr uint8_t SNMP_REMOVAL_MODE = 0x2;
// One less than COM_COMMUNITY_W, which leaves room for the NUL.
constexpr int SNMP_COMMUNITY_MAX = 20;
constexpr const char *SNMP_GROUP_PREFIX = "NS_group_";

// Community record fields.
constexpr int COM_SEC = 0, COM_COMMUNITY = 33, COM_SOURCE = 54, COM_GROUP = 92, COM_VIEW = 123;
constexpr int COM_ACCESS = 156, COM_LAST = 160;
// Widths include the closing NUL, and each text field starts where the one before it ends: 33 + 21
// = 54, 54 + 38 = 92, 92 + 31 = 123, 123 + 33 = 156, where the access word follows.
constexpr int COM_SEC_W = 33, COM_COMMUNITY_W = 21, COM_SOURCE_W = 38, COM_GROUP_W = 31, COM_VIEW_W = 33;
// Access and group record fields.
constexpr int ACC_GROUP = 0, ACC_MODEL = 48, ACC_READ = 51, ACC_WRITE = 82;
constexpr int GRP_GROUP = 0, GRP_MODEL = 31, GRP_SEC = 32;

using name_table = char[VELL_SNMP_NAME_ENTRIES][VELL_SNMP_NAME_LEN];

// Returns a reference to the whole array, so sizeof on the result gives the size of the table and
// not of a pointer.
name_table &snmp_table(int kind, int access)
{
    if (kind == SNMP_KIND_COMMUNITY)
        return access ? pf_snmpCommunityNameRW : pf_snmpCommunityNameRO;
    return access ? pf_snmpViewNameRW : pf_snmpViewNameRO;
}

// Clears the field, then copies at most width - 1 bytes, so the text always ends in a NUL: a field
// of 21 keeps 20 characters and cuts the rest silently.
void put_text(uint8_t *rec, int off, int width, const std::string &text)
{
    std::memset(rec + off, 0, static_cast<size_t>(width));
    std::memcpy(rec + off, text.data(), std::min(text.size(), static_cast<size_t>(width - 1)));
}

// Stops at the field's width when the field holds no NUL, so the next field is never read as part
// of the text.
std::string text_at(const uint8_t *rec, int off, int width)
{
    const char *p = reinterpret_cast<const char *>(rec + off);
    return std::string(p, strnlen(p, static_cast<size_t>(width)));
}

// Copied rather than cast, since a byte array promises no alignment for an int.
int32_t int_at(const uint8_t *rec, int off)
{
    int32_t v;
    std::memcpy(&v, rec + off, 4);
    return v;
}

// A name given to a setter: at most room bytes of data, up to its NUL.
std::string setter_text(const void *data, int len, int room)
{
    // Callers refuse len <= 0 first; a negative length would turn into a huge size here.
    const char *p = static_cast<const char *>(data);
    return std::string(p, strnlen(p, static_cast<size_t>(std::min(len, room))));
}

// The names of one kind and access, in the agent's order: a new array of
// 8 entries and their count. The table of that kind and access receives
// them from its front; a view table keeps only them.
int vell_platform_snmp_names(int kind, int access, uint32_t *count, char (**names)[VELL_SNMP_NAME_LEN])
{
    if (kind < 0 || kind > 1 || access < 0 || access > 1)
        return -1;
    if (!count || !names)
        return 509;
    // Zeroed, so a short name is padded with NULs. On success the array belongs to the caller, who
    // frees it.
    auto *list = static_cast<char(*)[VELL_SNMP_NAME_LEN]>(std::calloc(VELL_SNMP_LIST_ROOM, VELL_SNMP_NAME_LEN));
    if (!list)
        return -2;
    name_table &table = snmp_table(kind, access);
    uint32_t n = 0;
    for (int i = 0; i < SAL_SNMP_COM2SEC_NUM && n < VELL_SNMP_LIST_ROOM; i++) {
        uint8_t rec[SAL_SNMP_COM2SEC_RECORD_LEN] = {};
        if (sal_snmp_com2sec_get(i, rec) != 0)
            break;
        const std::string name = kind == SNMP_KIND_COMMUNITY ? text_at(rec, COM_COMMUNITY, COM_COMMUNITY_W)
                                                             : text_at(rec, COM_VIEW, COM_VIEW_W);
        // The first empty name ends the walk, whichever access its record has, because this test
        // comes before the access test.
        if (name.empty())
            break;
        if (int_at(rec, COM_ACCESS) != access)
            continue;
        // A name as long as the entry or longer fills it without a NUL, so readers must bound it
        // by VELL_SNMP_NAME_LEN.
        std::memcpy(list[n], name.data(), std::min(name.size(), static_cast<size_t>(VELL_SNMP_NAME_LEN)));
        std::memcpy(table[n], list[n], VELL_SNMP_NAME_LEN);
        n++;
    }
    // Clears every row after the n kept ones, which makes them free slots for the view setter.
    // With two names, rows 2 and up are cleared.
    if (kind == SNMP_KIND_VIEW)
        std::memset(table[n], 0, sizeof(table) - n * VELL_SNMP_NAME_LEN);
    *count = n;
    *names = list;
    return 0;
}

// Wanted only for what the name walk does to the view tables; the arrays it returns are freed at
// once. A walk that fails leaves its table unchanged.
void vell_platform_snmp_refresh_views()
{
    for (int access = 0; access < 2; access++) {
        uint32_t count = 0;
        char(*names)[VELL_SNMP_NAME_LEN] = nullptr;
        if (vell_platform_snmp_names(SNMP_KIND_VIEW, access, &count, &names) == 0)
            std::free(names);
    }
}

int snmp_get_names(int kind, int access, void *buf, int *len)
{
    if (!buf || !len || *len == 0)
        return -1;
    int rc = vell_platform_check_room(buf, len, sizeof(vell_snmp_name_list));
    if (rc != 0)
        return rc;
    vell_snmp_name_list list{};
    if (vell_platform_snmp_names(kind, access, &list.count, &list.names) != 0)
        return -2;
    // The buffer receives the count and the pointer, not the names, so ownership of the array
    // passes on with it. The length set next counts the names and 4 bytes for the count, not the
    // size of this struct.
    std::memcpy(buf, &list, sizeof(list));
    *len = static_cast<int>(list.count) * VELL_SNMP_NAME_LEN + 4;
    return 0;
}

// One write of the replacement that may have to be undone.
struct snmp_undo {
    int what; // 0 none, 1 access entry, 2 group entry
    int index;
    // Holds either kind of record, so a group record must not be longer than an access record.
    uint8_t rec[SAL_SNMP_ACCESS_RECORD_LEN];
};

// Puts back what a failed replacement had changed, newest first.
void snmp_roll_back(int com_index, const uint8_t *old_com, const snmp_undo *undo, int n)
{
    // Results are ignored here: the caller reports the failure that started the roll-back.
    for (int i = n - 1; i >= 0; i--) {
        if (undo[i].what == 1)
            sal_snmp_access_set(undo[i].index, undo[i].rec);
        else if (undo[i].what == 2)
            sal_snmp_group_set(undo[i].index, undo[i].rec);
    }
    // The community entry was written first, so it is put back last. The sort updates follow once
    // the old records are in place.
    sal_snmp_com2sec_set(com_index, old_com);
    _sal_snmp_comSort_update();
    _sal_snmp_accessSort_update();
}

// Replaces the community that serves an access (0 read-only, 1 read-write)
// with name: its community entry, its groups and their access entries. 0,
// 38 for a name longer than the agent takes, 296 for a text it refuses, 297
// when no entry can serve the access, or the first failing firmware result;
// a failure leaves the agent as it was.
int vell_platform_snmp_replace_community(int access, const std::string &name)
{
    // 20 characters pass, 21 give 38. Without this test put_text would cut the name and store a
    // different community.
    if (name.size() > SNMP_COMMUNITY_MAX)
        return 38;
    if (sal_util_string_chk(name.c_str(), 0, 1, 0) != 0)
        return 296;
    // The prefix has 9 characters, so the longest group name is 29 and fits the 31 byte fields
    // with its NUL.
    const std::string group = SNMP_GROUP_PREFIX + name;

    uint8_t com[SAL_SNMP_COM2SEC_RECORD_LEN] = {};
    // The community name doubles as the security name, which is how a later replacement finds the
    // groups and access entries of this one.
    put_text(com, COM_SEC, COM_SEC_W, name);
    put_text(com, COM_COMMUNITY, COM_COMMUNITY_W, name);
    put_text(com, COM_SOURCE, COM_SOURCE_W, "default");
    put_text(com, COM_GROUP, COM_GROUP_W, group);
    put_text(com, COM_VIEW, COM_VIEW_W, "all");
    const int32_t access_word = access, last_word = 0;
    std::memcpy(com + COM_ACCESS, &access_word, 4);
    std::memcpy(com + COM_LAST, &last_word, 4);

    // The indexes found here are not used; a lookup that fails for the new name ends the call
    // before anything is written.
    int rc;
    for (int model = 0; model < 2; model++) {
        int index = 0;
        if ((rc = sal_snmp_groupIndex_get(name.c_str(), model, &index)) != 0)
            return rc;
    }

    uint8_t acc[SAL_SNMP_ACCESS_RECORD_LEN] = {};
    put_text(acc, ACC_GROUP, 31, group);
    put_text(acc, ACC_READ, 31, "all");
    // An empty write view is what makes the read-only community read-only.
    put_text(acc, ACC_WRITE, 31, access ? "all" : "");
    acc[144] = acc[145] = 1;

    int com_index = 0;
    if ((rc = sal_snmp_com2sec_spget(access, &com_index)) != 0)
        return rc;
    if (com_index >= SAL_SNMP_COM2SEC_NUM)
        return 297;
    // Kept for two uses: the roll-back writes it again, and its security name leads to the old
    // groups.
    uint8_t old_com[SAL_SNMP_COM2SEC_RECORD_LEN] = {};
    if ((rc = sal_snmp_com2sec_get(com_index, old_com)) != 0)
        return rc;
    if ((rc = sal_snmp_com2sec_set(com_index, com)) != 0)
        return rc;

    // Room for two models with one access entry and one group entry each.
    snmp_undo undo[4] = {};
    int n = 0;
    // Captures n by reference, so it undoes exactly the writes recorded by the time it is called.
    auto fail = [&](int result) {
        snmp_roll_back(com_index, old_com, undo, n);
        return result;
    };
    if ((rc = _sal_snmp_comSort_update()) != 0)
        return fail(rc);

    const std::string old_sec = text_at(old_com, COM_SEC, COM_SEC_W);
    const std::string old_group = SNMP_GROUP_PREFIX + old_sec;
    for (int model = 0; model < 2; model++) {
        int index = 0;
        if ((rc = sal_snmp_accessIndex_get(old_group.c_str(), "", model, 0, &index)) != 0)
            return fail(rc);
        // No access entry for this model: nothing is written or recorded, so fewer than four undo
        // records may be in use.
        if (index >= SAL_SNMP_ACCESS_NUM)
            continue;
        snmp_undo &u = undo[n];
        if ((rc = sal_snmp_access_get(index, u.rec)) != 0)
            return fail(rc);
        acc[ACC_MODEL] = static_cast<uint8_t>(model);
        if ((rc = sal_snmp_access_set(index, acc)) != 0)
            return fail(rc);
        u.what = 1;
        u.index = index;
        // Counted before the sort update, so that a failing update still undoes the write above. A
        // failed write is never counted.
        n++;
        if ((rc = _sal_snmp_accessSort_update()) != 0)
            return fail(rc);
    }

    for (int model = 0; model < 2; model++) {
        int index = 0;
        // Looked up by the old security name, which the group entry holds until it is overwritten
        // below.
        if ((rc = sal_snmp_groupIndex_get(old_sec.c_str(), model, &index)) != 0)
            return fail(rc);
        snmp_undo &u = undo[n];
        if ((rc = sal_snmp_group_get(index, u.rec)) != 0)
            return fail(rc);
        uint8_t grp[SAL_SNMP_GROUP_RECORD_LEN] = {};
        put_text(grp, GRP_GROUP, 31, group);
        grp[GRP_MODEL] = static_cast<uint8_t>(model);
        put_text(grp, GRP_SEC, 33, name);
        if ((rc = sal_snmp_group_set(index, grp)) != 0)
            return fail(rc);
        u.what = 2;
        u.index = index;
        n++;
    }

    if ((rc = cmd_snmp_demo_restart()) != 0)
        return fail(rc);
    return 0;
}

int snmp_set_community(int access, const void *data, int len)
{
    if (!data || len <= 0)
        return -1;
    // The name itself is never printed.
    VELL_DBG(VELL_DBG_PLATFORM, access ? "Set SNMP community name RW: %s\n" : "Set SNMP community name RO: %s\n",
             "**");
    // One byte past the longest name the agent takes is enough to refuse it.
    const std::string name = setter_text(data, len, VELL_SNMP_NAME_LEN);
    // An empty read-write name is refused, while an empty read-only name changes nothing and
    // counts as success.
    if (name.empty())
        return access ? -1 : 0;
    if (pf_snmpGlobalState & SNMP_REMOVAL_MODE)
        return -1;
    const int rc = vell_platform_snmp_replace_community(access, name);
    if (rc != 0)
        return rc;
    vell_platform_save();
    return 0;
}

int snmp_set_view(int access, const void *data, int len)
{
    if (!data || len <= 0)
        return -1;
    const std::string name = setter_text(data, len, VELL_SNMP_NAME_LEN);
    if (name.empty())
        return 2001;
    VELL_DBG(VELL_DBG_PLATFORM, access ? "Set SNMP view name RW: %s\n" : "Set SNMP view name RO: %s\n", name.c_str());
    name_table &table = snmp_table(SNMP_KIND_VIEW, access);

    if (pf_snmpGlobalState & SNMP_REMOVAL_MODE) {
        if (sal_snmp_com2sec_del(name.c_str()) != 0)
            return -1;
        // The agent removes the view by its name alone: both tables are
        // read again, which frees the slot it held.
        vell_platform_snmp_refresh_views();
        vell_platform_save();
        return 0;
    }

    // A slot is free when its first byte is NUL. It is sought before the agent is called, so a
    // full table gives -5 with the agent unchanged.
    char *slot = nullptr;
    for (auto &entry : table) {
        if (entry[0] == '\0') {
            slot = entry;
            break;
        }
    }
    if (!slot)
        return -5;
    uint8_t rec[SAL_SNMP_COM2SEC_RECORD_LEN] = {};
    put_text(rec, COM_VIEW, COM_VIEW_W, name);
    const int32_t access_word = access;
    std::memcpy(rec + COM_ACCESS, &access_word, 4);
    if (sal_snmp_com2sec_add(rec) != 0)
        return -1;
    // Filled only after the agent has accepted the view, which keeps the table from listing one it
    // lacks.
    std::memset(slot, 0, VELL_SNMP_NAME_LEN);
    std::memcpy(slot, name.data(), name.size());
    vell_platform_save();
    return 0;
}

} // namespace

void vell_platform_snmp_init()
{
    pf_snmpGlobalState = vc_snmpGlobalState;
    struct {
        name_table &table;
        const char *prefix;
    } placeholders[] = {
        {pf_snmpCommunityNameRO, "COMMUNITY RO"},
        {pf_snmpCommunityNameRW, "COMMUNITY RW"},
        {pf_snmpViewNameRO, "VIEW RO"},
        {pf_snmpViewNameRW, "VIEW RW"},
    };
    for (auto &p : placeholders) {
        std::memset(p.table, 0, sizeof(p.table));
        // Writes names such as "COMMUNITY RO 0" to "COMMUNITY RO 4". This has to come before the
        // refresh, which replaces the view names with the agent's.
        for (int i = 0; i < 5; i++)
            std::snprintf(p.table[i], VELL_SNMP_NAME_LEN, "%s %d", p.prefix, i);
    }
    // The view tables hold the views the agent has: the view setters add to
    // and remove from them.
    vell_platform_snmp_refresh_views();
}

int
vell_platform_get_if_snmp_global_state(vell_if *intf, void *buf, int *len)
{
    (void)intf;
    if (!buf || !len || *len <= 0)
        return -1;
    int enable = 0;
    if (sal_snmp_enable_get(&enable) != 0)
        return -1;
    pf_snmpGlobalState = enable ? 1 : 0;
    *static_cast<uint8_t *>(buf) = pf_snmpGlobalState;
    return 0;
}

int
vell_platform_set_if_snmp_global_state(vell_if *intf, const void *data, int len)
{
    (void)intf;
    int current = 0;
    const bool known = sal_snmp_enable_get(&current) == 0;
    if (!data || len <= 0)
        return -1;
    const uint8_t value = *static_cast<const uint8_t *>(data);
    VELL_DBG(VELL_DBG_PLATFORM, "SNMP global state %d -> %d\n", pf_snmpGlobalState, value);
    // Without the current state there is nothing to compare with.
    if (!known)
        return -1;
    // Only bit 0 reaches the agent: 3 enables it with removal mode on, 2 disables it with removal
    // mode on.
    const int enable = value & 0x1;
    if (sal_snmp_enable_set(enable) != 0)
        return -1;
    // Both sides are reduced to 0 or 1, so the agent is started or stopped only on a real change.
    if (enable != (current ? 1 : 0)) {
        // An agent that could not be started or stopped keeps the state
        // it runs with.
        if ((enable ? sal_snmp_restart() : sal_snmp_stop()) != 0) {
            sal_snmp_enable_set(current ? 1 : 0);
            return -1;
        }
    }
    // The whole byte is kept, since the setters test bit 1 of it.
    pf_snmpGlobalState = value;
    vell_platform_save();
    return 0;
}

int
vell_platform_get_if_snmp_community_name_ro(vell_if *intf, void *buf, int *len)
{
    (void)intf;
    return snmp_get_names(SNMP_KIND_COMMUNITY, 0, buf, len);
}

int
vell_platform_get_if_snmp_community_name_rw(vell_if *intf, void *buf, int *len)
{
    (void)intf;
    return snmp_get_names(SNMP_KIND_COMMUNITY, 1, buf, len);
}

int
vell_platform_get_if_snmp_view_name_ro(vell_if *intf, void *buf, int *len)
{
    (void)intf;
    return snmp_get_names(SNMP_KIND_VIEW, 0, buf, len);
}

int
vell_platform_get_if_snmp_view_name_rw(vell_if *intf, void *buf, int *len)
{
    (void)intf;
    return snmp_get_names(SNMP_KIND_VIEW, 1, buf, len);
}

int
vell_platform_set_if_snmp_community_name_ro(vell_if *intf, const void *data, int len)
{
    (void)intf;
    return snmp_set_community(0, data, len);
}

int
vell_platform_set_if_snmp_community_name_rw(vell_if *intf, const void *data, int len)
{
    (void)intf;
    return snmp_set_community(1, data, len);
}

int
vell_platform_set_if_snmp_view_name_ro(vell_if *intf, const void *data, int len)
{
    (void)intf;
    return snmp_set_view(0, data, len);
}

int
vell_platform_set_if_snmp_view_name_rw(vell_if *intf, const void *data, int len)
{
    (void)intf;
    return snmp_set_view(1, data, len);
}
