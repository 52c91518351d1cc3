// Emulated firmware: the SNMP agent. A com2sec table maps each community to
// a security name and a view; the group table puts a security name into a
// group per security model; the access table gives each group its read and
// write views. A free entry of any table is a cleared record; used entries
// come first.
#include "fw_snmp.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string_view>

#include "fw_emul.h"

namespace {

// Byte offsets in a com2sec record. Each text field runs to the next offset and includes its NUL:
// the community has 54 - 33 = 21 bytes, so 20 characters. The access value is a 4-byte integer at
// 156.
constexpr int C_SEC = 0, C_COMMUNITY = 33, C_SOURCE = 54, C_GROUP = 92, C_VIEW = 123, C_ACCESS = 156;
// The group name takes 31 bytes from 0, the model is the single byte at 48, and the read and write
// views take 31 bytes each.
constexpr int A_GROUP = 0, A_MODEL = 48, A_READ = 51, A_WRITE = 82;
constexpr int G_GROUP = 0, G_MODEL = 31, G_SEC = 32;

// The view points into the record without copying, so it holds only while the record lives
// unchanged. A field with no NUL ends at its width.
template <size_t N> std::string_view text_at(const std::array<uint8_t, N> &rec, int off, int width)
{
    const char *p = reinterpret_cast<const char *>(rec.data() + off);
    return std::string_view(p, strnlen(p, static_cast<size_t>(width)));
}

// The same for a caller's raw record, which lets a check run before anything is copied into a
// table.
std::string_view text_at(const void *rec, int off, int width)
{
    const char *p = static_cast<const char *>(rec) + off;
    return std::string_view(p, strnlen(p, static_cast<size_t>(width)));
}

// Clears the field before copying, so no tail of a longer old text remains, and leaves at least
// one NUL: 25 characters put into a 21-byte field keep the first 20.
template <size_t N> void put_text(std::array<uint8_t, N> &rec, int off, int width, std::string_view text)
{
    std::memset(rec.data() + off, 0, static_cast<size_t>(width));
    std::memcpy(rec.data() + off, text.data(), std::min<size_t>(text.size(), static_cast<size_t>(width - 1)));
}

// A record is free only when every byte is zero; one with empty texts but a non-zero model or
// access still counts as used.
template <size_t N> bool is_free(const std::array<uint8_t, N> &rec)
{
    return std::all_of(rec.begin(), rec.end(), [](uint8_t b) { return b == 0; });
}

int32_t com2sec_access(const std::array<uint8_t, SAL_SNMP_COM2SEC_RECORD_LEN> &rec)
{
    int32_t a;
    std::memcpy(&a, rec.data() + C_ACCESS, 4);
    return a;
}

// Moves the used entries to the front, in their order.
template <size_t R, size_t N> void compact(std::array<std::array<uint8_t, R>, N> &table)
{
    // Entries A, free, B become A, B, free: B moves from index 2 to 1, so an index obtained before
    // this call may name another entry afterwards.
    std::stable_partition(table.begin(), table.end(), [](const auto &rec) { return !is_free(rec); });
}

// A reference into the shared device state, so callers hold fw_mutex() for as long as they use it.
fw_snmp &agent()
{
    return fw_dev().snmp;
}

// Fills one community and the two group and two access entries that belong to it, one per model.
// The name serves as both community and security name, and the group name ties the three tables
// together.
void factory_community(fw_snmp &s, int index, const char *name, int32_t access)
{
    auto &c = s.com2sec[index];
    c.fill(0);
    const std::string group = std::string("NS_group_") + name;
    put_text(c, C_SEC, 33, name);
    put_text(c, C_COMMUNITY, 21, name);
    put_text(c, C_SOURCE, 38, "default");
    put_text(c, C_GROUP, 31, group);
    put_text(c, C_VIEW, 33, "all");
    std::memcpy(c.data() + C_ACCESS, &access, 4);
    for (int model = 0; model < 2; model++) {
        // Community 0 takes entries 0 and 1, community 1 takes 2 and 3; the access table uses the
        // same numbering.
        auto &g = s.group[index * 2 + model];
        g.fill(0);
        put_text(g, G_GROUP, 31, group);
        g[G_MODEL] = static_cast<uint8_t>(model);
        put_text(g, G_SEC, 33, name);
        auto &a = s.access[index * 2 + model];
        a.fill(0);
        put_text(a, A_GROUP, 31, group);
        a[A_MODEL] = static_cast<uint8_t>(model);
        put_text(a, A_READ, 31, "all");
        // An access value of 0 leaves the write view empty, which makes the community read-only.
        put_text(a, A_WRITE, 31, access ? "all" : "");
        a[144] = a[145] = 1;
    }
}

// Two lower-case digits a byte, high half first, so 0x2F becomes "2f"; unhex() reads exactly this
// form.
template <size_t R> std::string hex(const std::array<uint8_t, R> &rec)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(R * 2);
    for (uint8_t b : rec) {
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

// Needs exactly two digits for each byte. On a bad digit the bytes before it are already written,
// so rec must be a scratch record, as in load_entry().
template <size_t R> bool unhex(const std::string &text, std::array<uint8_t, R> &rec)
{
    if (text.size() != R * 2)
        return false;
    auto nibble = [](char c) {
        // Upper-case digits give -1 and so fail the whole record.
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    for (size_t i = 0; i < R; i++) {
        int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        // For "a5", hi is 10 and lo is 5, which gives 10 * 16 + 5 = 165.
        rec[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

// Free entries are left out, so the index is written with each line to bring an entry back to its
// own place even when there are gaps before it.
template <size_t R, size_t N>
void save_table(FILE *f, const char *kind, const std::array<std::array<uint8_t, R>, N> &table)
{
    for (size_t i = 0; i < N; i++)
        if (!is_free(table[i]))
            std::fprintf(f, "snmp %s %zu %s\n", kind, i, hex(table[i]).c_str());
}

template <size_t R, size_t N>
void load_entry(std::array<std::array<uint8_t, R>, N> &table, size_t index, const std::string &data)
{
    // Decoded aside first: a bad index or damaged data leaves the table entry as it was, without
    // an error.
    std::array<uint8_t, R> rec{};
    if (index < N && unhex(data, rec))
        table[index] = rec;
}

// A pointer to a member of fw_snmp, so one template serves all three tables and takes the record
// size R and the entry count N from the table it is given.
template <size_t R, size_t N> using fw_snmp_table = std::array<std::array<uint8_t, R>, N> fw_snmp::*;

// The record calls of the agent's tables: copy entry `index` of a table out
// or in. -1 for a missing record, an index off the table, a fault injected
// into the call `function`, or a record that accept() refuses.
template <size_t R, size_t N>
int get_entry(const char *function, fw_snmp_table<R, N> table, int index, void *record)
{
    // The arguments are checked before fw_fail(), so a call with bad arguments returns -1 without
    // asking for an injected fault.
    if (!record || index < 0 || index >= static_cast<int>(N) || fw_fail(function))
        return -1;
    std::lock_guard lock(fw_mutex());
    std::memcpy(record, (agent().*table)[index].data(), R);
    return 0;
}

// An all-zero record is accepted unless accept() refuses it, and this frees the entry. The table
// is not compacted here, so a gap can remain until one of the sort calls or a delete closes it.
template <size_t R, size_t N>
int set_entry(const char *function, fw_snmp_table<R, N> table, int index, const void *record,
              bool (*accept)(const void *record) = nullptr)
{
    if (!record || index < 0 || index >= static_cast<int>(N) || fw_fail(function))
        return -1;
    // Looks only at the caller's record, so it needs no lock and runs before the table is touched.
    if (accept && !accept(record))
        return -1;
    std::lock_guard lock(fw_mutex());
    std::memcpy((agent().*table)[index].data(), record, R);
    fw_journal(function, std::to_string(index));
    return 0;
}

// The agent takes community names of 20 characters at the most.
bool community_fits(const void *record)
{
    // The field is 21 bytes wide, so a length of 21 means that it holds no NUL.
    return text_at(record, C_COMMUNITY, 21).size() <= 20;
}

} // namespace

void fw_snmp_factory(fw_snmp &s)
{
    // Starts from a fresh value, so the entries not filled below do not keep older communities.
    s = fw_snmp{};
    factory_community(s, 0, "public", 0);
    factory_community(s, 1, "private", 1);
}

void fw_snmp_save(FILE *f, const fw_snmp &s)
{
    // This line has to come before the tables: on reading it, fw_snmp_load_line() resets the
    // agent, which would wipe entries loaded earlier.
    std::fprintf(f, "snmp agent %s\n", s.enabled ? "enable" : "disable");
    save_table(f, "com2sec", s.com2sec);
    save_table(f, "group", s.group);
    save_table(f, "access", s.access);
}

// Returns true for any line whose first word is "snmp", even a malformed one that changes nothing;
// false tells the caller that the line is not for the agent.
bool fw_snmp_load_line(fw_snmp &s, const std::string &line)
{
    std::istringstream words(line);
    std::string w1, kind, data;
    size_t index = 0;
    if (!(words >> w1) || w1 != "snmp")
        return false;
    if (!(words >> kind))
        return true;
    if (kind == "agent") {
        words >> data;
        // Drops whatever was there before, such as the factory communities, so that entries
        // missing from the saved lines stay free.
        s = fw_snmp{};
        // An enabled agent also counts as running right after loading; any word but "enable", or
        // none, gives a disabled one.
        s.enabled = s.running = data == "enable";
        return true;
    }
    // The hex text has no blanks, so one word holds the whole record.
    if (!(words >> index >> data))
        return true;
    if (kind == "com2sec")
        load_entry(s.com2sec, index, data);
    else if (kind == "group")
        load_entry(s.group, index, data);
    else if (kind == "access")
        load_entry(s.access, index, data);
    return true;
}

// ---------------------------------------------------------------------------
// The firmware's interface

extern "C" int sal_snmp_enable_get(int *enable)
{
    if (!enable || fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    *enable = agent().enabled ? 1 : 0;
    return 0;
}

// Changes the setting only. The running flag follows at the next sal_snmp_restart() or
// cmd_snmp_demo_restart().
extern "C" int sal_snmp_enable_set(int enable)
{
    if (fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    agent().enabled = enable != 0;
    fw_journal(__func__, enable ? "1" : "0");
    return 0;
}

extern "C" int sal_snmp_restart(void)
{
    if (fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    // Restarting a disabled agent leaves it stopped.
    agent().running = agent().enabled;
    fw_journal(__func__, agent().running ? "running" : "disabled");
    return 0;
}

extern "C" int sal_snmp_stop(void)
{
    if (fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    // The enabled setting stays, so a later restart brings the agent back.
    agent().running = false;
    fw_journal(__func__);
    return 0;
}

extern "C" int sal_snmp_com2sec_get(int index, void *record)
{
    return get_entry(__func__, &fw_snmp::com2sec, index, record);
}

extern "C" int sal_snmp_com2sec_set(int index, const void *record)
{
    return set_entry(__func__, &fw_snmp::com2sec, index, record, community_fits);
}

// Puts the record into the first free entry, which may be a gap between used ones; returns -1 when
// the table is full.
extern "C" int sal_snmp_com2sec_add(const void *record)
{
    if (!record || fw_fail(__func__))
        return -1;
    std::array<uint8_t, SAL_SNMP_COM2SEC_RECORD_LEN> rec{};
    std::memcpy(rec.data(), record, rec.size());
    // An all-zero record is refused because, once stored, it could not be told from a free entry.
    if (is_free(rec) || text_at(rec, C_COMMUNITY, 21).size() > 20)
        return -1;
    std::lock_guard lock(fw_mutex());
    auto &table = agent().com2sec;
    for (size_t i = 0; i < table.size(); i++) {
        if (is_free(table[i])) {
            table[i] = rec;
            fw_journal(__func__, std::to_string(i));
            return 0;
        }
    }
    return -1;
}

// Deletes the first entry that has this view name and no community. Entries with a community stay,
// even if they use the same view.
extern "C" int sal_snmp_com2sec_del(const char *view)
{
    if (!view || !*view || fw_fail(__func__))
        return -1;
    const std::string_view name(view, strnlen(view, 32));
    std::lock_guard lock(fw_mutex());
    auto &table = agent().com2sec;
    for (size_t i = 0; i < table.size(); i++) {
        if (!is_free(table[i]) && text_at(table[i], C_COMMUNITY, 21).empty() && text_at(table[i], C_VIEW, 33) == name) {
            table[i].fill(0);
            // Closes the gap, which moves later entries down by one; the index written to the
            // journal is the one before the move.
            compact(table);
            fw_journal(__func__, std::to_string(i));
            return 0;
        }
    }
    return -1;
}

// Finds the first community with the given access, else the first free entry. With neither, it
// still returns 0 and sets index to SAL_SNMP_COM2SEC_NUM, so callers must check the index. With
// the factory tables, access 1 gives index 1.
extern "C" int sal_snmp_com2sec_spget(int access, int *index)
{
    if (!index || access < 0 || access > 1 || fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    const auto &table = agent().com2sec;
    int first_free = SAL_SNMP_COM2SEC_NUM;
    for (int i = 0; i < SAL_SNMP_COM2SEC_NUM; i++) {
        // The community test is needed because a cleared record reads as access 0 and would
        // otherwise match a search for it.
        if (!text_at(table[i], C_COMMUNITY, 21).empty() && com2sec_access(table[i]) == access) {
            *index = i;
            return 0;
        }
        if (first_free == SAL_SNMP_COM2SEC_NUM && is_free(table[i]))
            first_free = i;
    }
    *index = first_free;
    return 0;
}

// Finds the entry for this security name and model, else the first free one; a full table without
// a match returns -1. With the factory tables, "private" and model 1 give 1 * 2 + 1 = 3.
extern "C" int sal_snmp_groupIndex_get(const char *sec_name, int model, int *index)
{
    if (!sec_name || !index || model < 0 || model > 1 || fw_fail(__func__))
        return -1;
    const std::string_view name(sec_name, strnlen(sec_name, 32));
    std::lock_guard lock(fw_mutex());
    const auto &table = agent().group;
    int first_free = -1;
    for (int i = 0; i < SAL_SNMP_GROUP_NUM; i++) {
        // Tested before the match, since a cleared record has model 0 and an empty name and would
        // match a search for just that.
        if (is_free(table[i])) {
            if (first_free < 0)
                first_free = i;
        } else if (table[i][G_MODEL] == model && text_at(table[i], G_SEC, 33) == name) {
            *index = i;
            return 0;
        }
    }
    if (first_free < 0)
        return -1;
    *index = first_free;
    return 0;
}

extern "C" int sal_snmp_group_get(int index, void *record)
{
    return get_entry(__func__, &fw_snmp::group, index, record);
}

extern "C" int sal_snmp_group_set(int index, const void *record)
{
    return set_entry(__func__, &fw_snmp::group, index, record);
}

// Group and model alone select the entry. Unlike sal_snmp_groupIndex_get, a full table without a
// match returns 0 with index set to SAL_SNMP_ACCESS_NUM.
extern "C" int sal_snmp_accessIndex_get(const char *group, const char *context, int model, int level, int *index)
{
    (void)level;
    if (!group || !context || !index || model < 0 || model > 1 || fw_fail(__func__))
        return -1;
    // Cut to 30 bytes, the most a 31-byte group field holds beside its NUL.
    const std::string_view name(group, strnlen(group, 30));
    std::lock_guard lock(fw_mutex());
    const auto &table = agent().access;
    int first_free = SAL_SNMP_ACCESS_NUM;
    for (int i = 0; i < SAL_SNMP_ACCESS_NUM; i++) {
        if (is_free(table[i])) {
            if (first_free == SAL_SNMP_ACCESS_NUM)
                first_free = i;
        } else if (table[i][A_MODEL] == model && text_at(table[i], A_GROUP, 31) == name) {
            *index = i;
            return 0;
        }
    }
    *index = first_free;
    return 0;
}

extern "C" int sal_snmp_access_get(int index, void *record)
{
    return get_entry(__func__, &fw_snmp::access, index, record);
}

extern "C" int sal_snmp_access_set(int index, const void *record)
{
    return set_entry(__func__, &fw_snmp::access, index, record);
}

extern "C" int _sal_snmp_comSort_update(void)
{
    if (fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    // Closes gaps left by clearing entries through sal_snmp_com2sec_set; indexes read earlier may
    // no longer fit.
    compact(agent().com2sec);
    fw_journal(__func__);
    return 0;
}

extern "C" int _sal_snmp_accessSort_update(void)
{
    if (fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    compact(agent().access);
    fw_journal(__func__);
    return 0;
}

// Has the same effect on the agent as sal_snmp_restart, but is journaled and can be made to fail
// under its own name.
extern "C" int cmd_snmp_demo_restart(void)
{
    if (fw_fail(__func__))
        return -1;
    std::lock_guard lock(fw_mutex());
    agent().running = agent().enabled;
    fw_journal(__func__, agent().running ? "running" : "disabled");
    return 0;
}

// Returns 0 for an acceptable text and -1 otherwise. An empty text is decided by allow_empty
// alone, and a max_len of 0 or less sets no limit.
extern "C" int sal_util_string_chk(const char *text, int allow_empty, int check_chars, int max_len)
{
    if (!text || fw_fail(__func__))
        return -1;
    const size_t n = std::strlen(text);
    if (n == 0)
        return allow_empty ? 0 : -1;
    if (max_len > 0 && n > static_cast<size_t>(max_len))
        return -1;
    if (!check_chars)
        return 0;
    for (size_t i = 0; i < n; i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Leaves printable ASCII without the space, both quotes and the backslash. A UTF-8 letter
        // fails too: its byte 0xC3, for instance, is 195 and so above 0x7F.
        if (c <= ' ' || c >= 0x7F || c == '"' || c == '\'' || c == '\\')
            return -1;
    }
    return 0;
}
