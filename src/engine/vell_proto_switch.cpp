// Switch extensions: the neighbor database, VLAN and surveillance-VLAN operations.
#include "vell_proto_switch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vell_debug.h"
#include "vell_platform.h"

// Keeps the devices heard on each interface in an array of doubly linked lists, indexed by
// interface number, and packs one list into a query answer. A general report is cut down to an
// entry and appended to the list of its interface, after an older entry with the same MAC has been
// dropped. A repeated aging pass counts the nodes' TTL down and purges those that were not
// reported again. The functions share this one array, so the init must run first; without it they
// return an error.
vell_neighb_list *gpastVELL_NeighbDB;

// Traces of the switch extensions: the function and line, then the text.
#define VELL_SW_TRACE(fmt, ...)                                                                                        \
    VELL_DBG(VELL_DBG_SWITCH, "%s (%d) : " fmt "\n", __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

namespace {

// Where each entry field comes from in a general report body.
struct neighb_field {
    // Counted from behind the entry's leading byte, so users add 1: the MAC at 128 is byte 129 of
    // the stored entry.
    int entry_off;
    int size;
    int report_off;
};

// The entry offsets run without gaps from 0 to 230 and the query answer is packed in this order,
// so moving a row changes what the receiver reads. The report offsets do jump: 134 to 197 is not
// stored.
constexpr neighb_field kNeighbFields[] = {
    {0, 64, 0},     // product name
    {64, 32, 64},   // product category
    {96, 32, 96},   // firmware version
    {128, 6, 128},  // MAC address, the key
    {134, 64, 198}, // system name
    {198, 4, 262},  // IPv4 address
    {202, 4, 266},  // subnet mask
    {206, 16, 278}, // IPv6 address
    {222, 8, 270},  // interface number
};

// The report body bytes the entry is taken from.
constexpr int kReportBytesNeeded = 294;

// The 128 must stay equal to the entry offset of the MAC row above, since comparisons of devices
// go through this pointer.
const uint8_t *node_mac(const vell_neighb_node *n)
{
    return n->entry + 1 + 128;
}

// Unlinks a node from its list, zeroes and frees it.
void unlink_node(vell_neighb_list &list, vell_neighb_node *n)
{
    // A node without a predecessor is the head and one without a successor is the tail, so the
    // list's own pointers move in those cases. A caller walking the list must have read n->next
    // beforehand.
    if (n->prev)
        n->prev->next = n->next;
    else
        list.first = n->next;
    if (n->next)
        n->next->prev = n->prev;
    else
        list.tail = n->prev;
    if (list.count > 0)
        list.count--;
    std::memset(n, 0, sizeof(*n));
    std::free(n);
}

void trace_list(int index, const vell_neighb_list &list)
{
    if (!vell_dbg_on(VELL_DBG_SWITCH))
        return;
    std::printf("List<%d> count<%u>:", index, list.count);
    for (const vell_neighb_node *n = list.first; n; n = n->next) {
        const uint8_t *m = node_mac(n);
        std::printf(" %02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    }
    std::printf("\n");
}

} // namespace

int
i4fnVELL_proto_switch_Init()
{
    if (i4fnVELL_proto_switch_NeighbDB_Init() != 0)
        return 4;
    VELL_DBG(VELL_DBG_SWITCH, " %s: Switch init ok. ", __func__);
    return 0;
}

int
i4fnVELL_proto_switch_NeighbDB_Init()
{
    // A second init drops the stored neighbors and starts again with empty lists.
    if (gpastVELL_NeighbDB) {
        VELL_SW_TRACE("Init error.");
        for (int i = 0; i < VELL_NEIGHB_LISTS; i++)
            if (gpastVELL_NeighbDB[i].first)
                i4fnVELL_proto_switch_NeighbDB_delete_all(gpastVELL_NeighbDB[i].first);
        std::free(gpastVELL_NeighbDB);
        gpastVELL_NeighbDB = nullptr;
    }
    // Zeroed memory is a valid empty state: null head and tail, count 0.
    gpastVELL_NeighbDB = static_cast<vell_neighb_list *>(std::calloc(VELL_NEIGHB_LISTS, sizeof(vell_neighb_list)));
    return gpastVELL_NeighbDB ? 0 : 5;
}

int
i4fnVELL_proto_switch_NeighbDB_Proc_Pkt(vell_if *intf, vell_header *hdr, vell_msg *msg)
{
    if (!intf || !hdr || !msg) {
        VELL_SW_TRACE("NULL pointer.");
        return 1;
    }
    // The entry is never read beyond the received datagram.
    const vell_body body = vell_body::of(*hdr, *msg);
    // The IPv6 address ends last, at 278 + 16 = 294, so a body of 293 bytes is refused whole and
    // no partial entry is stored.
    if (!body.has(0, kReportBytesNeeded)) {
        VELL_SW_TRACE("Short report<%d>, need <%d>.", body.size, kReportBytesNeeded);
        return 1;
    }
    uint8_t entry[1 + VELL_NEIGHB_ENTRY_LEN] = {};
    for (const auto &f : kNeighbFields)
        std::memcpy(entry + 1 + f.entry_off, body.at(f.report_off, f.size), static_cast<size_t>(f.size));
    int rc = i4fnVELL_proto_switch_NeighbDB_Insert(intf, entry);
    if (rc != 0) {
        VELL_SW_TRACE("Failed to insert node. Error<%d>", rc);
        return rc;
    }
    return 0;
}

// Stores a copy of the entry, so the caller keeps its buffer. The node is allocated before any
// list is touched, which leaves the database as it was when memory runs out.
int
i4fnVELL_proto_switch_NeighbDB_Insert(vell_if *intf, const uint8_t *entry_buf)
{
    if (!gpastVELL_NeighbDB) {
        VELL_SW_TRACE("Please Init Switch DB first.");
        return 5;
    }
    if (!intf || !entry_buf)
        return 1;
    const uint32_t index = intf->ifindex;
    if (index > VELL_NEIGHB_MAX_INDEX) {
        VELL_SW_TRACE("Invalid index<%u>", index);
        return 6;
    }
    auto *node = static_cast<vell_neighb_node *>(std::calloc(1, sizeof(vell_neighb_node)));
    if (!node) {
        VELL_SW_TRACE("Failed to allocate memory");
        return 3;
    }
    std::memcpy(node->entry, entry_buf, 1 + VELL_NEIGHB_ENTRY_LEN);
    node->list_index = static_cast<uint16_t>(index);
    node->ttl = VELL_NEIGHB_TTL;

    vell_neighb_list &list = gpastVELL_NeighbDB[index];
    // Nodes under a zero count mean the list is inconsistent. Deleting them does not touch the
    // list's pointers, so the list itself is cleared next, or head and tail would point to freed
    // nodes.
    if (list.count == 0 && list.first) {
        VELL_SW_TRACE("Invalid count.");
        if (i4fnVELL_proto_switch_NeighbDB_delete_all(list.first) != 0)
            VELL_SW_TRACE("Failed to clear list.");
        list = vell_neighb_list{};
    }

    bool found = false;
    // A device that moved to another interface is found in its old list here. Removing the old
    // node before the limit is tested also lets a known device refresh itself in a full list.
    for (int i = 1; i <= VELL_NEIGHB_MAX_INDEX && !found; i++) {
        vell_neighb_list &l = gpastVELL_NeighbDB[i];
        for (vell_neighb_node *n = l.first; n; n = n->next) {
            if (std::memcmp(node_mac(n), node_mac(node), 6) == 0) {
                VELL_SW_TRACE("Found existing entry , purge it.");
                unlink_node(l, n);
                found = true;
                break;
            }
        }
    }

    if (list.count >= VELL_NEIGHB_MAX_NODES) {
        VELL_SW_TRACE("Each port supports max %d devices.", VELL_NEIGHB_MAX_NODES);
        std::free(node);
        return 9;
    }
    // Appending keeps the list in order of last report: a device that reports again moves to the
    // end, and so to the end of the query answer.
    node->prev = list.tail;
    node->next = nullptr;
    if (list.tail)
        list.tail->next = node;
    else
        list.first = node;
    list.tail = node;
    list.count++;
    trace_list(static_cast<int>(index), list);
    return 0;
}

// The MAC must not point into a stored node: that node is zeroed and freed at the match, while the
// search goes on comparing. An unknown MAC is no error and gives 0.
int
i4fnVELL_proto_switch_NeighbDB_Purge_FromDB(const uint8_t *mac)
{
    if (!gpastVELL_NeighbDB) {
        VELL_SW_TRACE("Please Init Switch DB first.");
        return 5;
    }
    if (!mac)
        return 1;
    for (int i = 1; i <= VELL_NEIGHB_MAX_INDEX; i++) {
        vell_neighb_list &l = gpastVELL_NeighbDB[i];
        for (vell_neighb_node *n = l.first, *next; n; n = next) {
            next = n->next;
            if (std::memcmp(node_mac(n), mac, 6) == 0)
                unlink_node(l, n);
        }
    }
    return 0;
}

int
i4fnVELL_proto_switch_NeighbDB_Update_AllNode_TTL()
{
    if (!gpastVELL_NeighbDB) {
        VELL_SW_TRACE("NULL pointer. It's allocated at init stage.");
        return 8;
    }
    for (int i = 1; i <= VELL_NEIGHB_MAX_INDEX; i++) {
        int idx = 0;
        for (vell_neighb_node *n = gpastVELL_NeighbDB[i].first, *next; n; n = next, idx++) {
            next = n->next;
            // A node with TTL 2 goes to 1, then to 0, and is purged on the third pass. Any value
            // other than 1 or 2 counts as expired, so VELL_NEIGHB_TTL must be one of these for a
            // new node to outlast a pass.
            if (n->ttl == 1 || n->ttl == 2) {
                n->ttl--;
                VELL_SW_TRACE("Node<%d> on list<%d>, TTL<%d>, decrement", idx, i, n->ttl);
                continue;
            }
            // Copied out because the purge frees the node that holds it.
            uint8_t mac[6];
            std::memcpy(mac, node_mac(n), 6);
            VELL_SW_TRACE("Found phased-out entry<0x%x> at list<%d> idx<%d> TTL<%d>, purge it.",
                          static_cast<unsigned>(reinterpret_cast<uintptr_t>(n)), i, idx, n->ttl);
            // The purge may free the next node too when it holds the same
            // MAC; a MAC is stored at most once, so it never does.
            if (i4fnVELL_proto_switch_NeighbDB_Purge_FromDB(mac) != 0)
                VELL_SW_TRACE("Failed to purge node whose MAC[%02X:%02X:%02X:%02X:%02X:%02X]", mac[0], mac[1], mac[2],
                              mac[3], mac[4], mac[5]);
        }
    }
    return 0;
}

// Frees the chain from the given node on, without updating the list that owned it; the caller must
// clear or free that list. An empty chain gives 4000, so callers test the head first.
int
i4fnVELL_proto_switch_NeighbDB_delete_all(vell_neighb_node *first)
{
    if (!first)
        return 4000;
    while (first) {
        vell_neighb_node *next = first->next;
        std::memset(first, 0, sizeof(*first));
        std::free(first);
        first = next;
    }
    return 0;
}

// On entry *length is the room in out, on return the bytes used; an empty list gives 1, the count
// byte alone.
int
i4fnVELL_proto_switch_Fill_QueryNeighb_Pkt(vell_if *intf, uint8_t *out, uint16_t *length)
{
    if (!intf || !out || !length || !gpastVELL_NeighbDB) {
        VELL_SW_TRACE("NULL pointer.");
        return 1;
    }
    const uint32_t index = intf->ifindex;
    if (index > VELL_NEIGHB_MAX_INDEX) {
        VELL_SW_TRACE("Invalid port number<%u>, max <%d>", index, VELL_NEIGHB_MAX_INDEX);
        return 2;
    }
    if (*length > VELL_NEIGHB_REPLY_LEN) {
        VELL_SW_TRACE("Invalid reply length<%d>, max <%d>", *length, VELL_NEIGHB_REPLY_LEN);
        return 2;
    }
    const vell_neighb_list &list = gpastVELL_NeighbDB[index];
    std::memset(out, 0, *length);
    if (*length == 0)
        return 0;
    out[0] = static_cast<uint8_t>(list.count);
    int pos = 1;
    int entry = 0;
    bool full = false;
    for (const vell_neighb_node *n = list.first; n && entry < VELL_NEIGHB_MAX_NODES && !full; n = n->next, entry++) {
        for (const auto &f : kNeighbFields) {
            // Room is tested for each field, so the last entry may end between two fields. With
            // 300 bytes, the first entry fills 1 to 230, the second's name ends at 295, its
            // category would need 327, and the length becomes 295.
            if (pos + f.size > *length) {
                VELL_SW_TRACE("Over size<%d> for entry<%d>, limit size<%d>", pos + f.size, entry, *length);
                full = true;
                break;
            }
            std::memcpy(out + pos, n->entry + 1 + f.entry_off, static_cast<size_t>(f.size));
            pos += f.size;
        }
    }
    if (pos < *length)
        *length = static_cast<uint16_t>(pos);
    return 0;
}

// VLAN and surveillance-VLAN operations: in vell_proto_switch_vlan.cpp.
