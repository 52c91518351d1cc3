/* Switch-driver glue: thin functions that hand switch settings and queries to
 * the switch driver as ioctl requests on its device "/dev/ski".
 *
 * velld carries these functions and exports them by name; code loaded into
 * the velld process includes this header and calls them. Plain C (C99 and
 * later) or C++.
 *
 * Every function returns 0 on success, one of the GLUE_RC_ codes below when
 * an argument is refused (no request is made then), GLUE_RC_NO_DEVICE when
 * the driver's device cannot be opened, or whatever non-zero result the
 * driver gives. A read copies its results to its output pointers only when
 * it returns 0.
 *
 * Scalars are 32-bit words; a port is a zero-based logical port index below
 * sys_logic_port_num_ret(). Blocks (port masks, MAC entries, configuration
 * blocks) are passed by pointer and copied whole; the glue does not look into
 * them except where said below. Words inside blocks are in host order.
 *
 * The prototypes are expanded from the catalogue in glue_catalogue.def (one
 * line per function: module, command index, name, parameters). Run the
 * preprocessor over this header to see them written out.
 */
#ifndef VELL_GLUE_H
#define VELL_GLUE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Result codes
 */
#define GLUE_RC_OK 0
#define GLUE_RC_VOICE_DSCP 8         /* voice VLAN DSCP of 64 or more */
#define GLUE_RC_VALUE 19             /* enable flag above 1, or a value (type, length,
                                        version, mode) outside its range; also a string
                                        longer than its field */
#define GLUE_RC_GROUP 28             /* trap flag above 1, voice VLAN state above 2,
                                        protocol-VLAN group above 7, MAC-VLAN group of
                                        256 or more */
#define GLUE_RC_PORT 30              /* port index not below the logical port count */
#define GLUE_RC_VOICE_PRI 31         /* voice VLAN CoS or priority above 7 */
#define GLUE_RC_MCAST_TYPE 153       /* multicast group type outside 1 to 7 */
#define GLUE_RC_QOS_PRI 274          /* CoS or priority above 7 */
#define GLUE_RC_QOS_DSCP 275         /* DSCP of 64 or more */
#define GLUE_RC_QOS_IPP 276          /* IP precedence above 7 */
#define GLUE_RC_QOS_QUEUE 277        /* queue number above 7 */
#define GLUE_RC_TRUNK 366            /* trunk or backup-member selector above 1 */
#define GLUE_RC_VLAN 415             /* VLAN ID outside 1 to 4094 */
#define GLUE_RC_VLAN_MASK_TYPE 417   /* VLAN mask type above 3 */
#define GLUE_RC_UNIT 491             /* unit other than 0 (system MAC address) */
#define GLUE_RC_NULL 509             /* a required pointer is null */
#define GLUE_RC_NO_DEVICE 512        /* the driver's device cannot be opened */

/* Port value of asym_l2_macEntry_add meaning "every port set in the entry". */
#define GLUE_ASYM_ALL_PORTS 31u

/* Longest strings, without the terminator. */
#define GLUE_NAME_LEN 32u            /* port descriptions, VLAN, MST, management-list names */
#define GLUE_ACL_NAME_LEN 176u       /* ACL names (their field has no terminator) */
#define GLUE_OPTION82_ID_LEN 63u     /* DHCP option 82 remote and circuit IDs */

/* ------------------------------------------------------------------------
 * Blocks
 */
typedef struct glue_mac { unsigned char octet[6]; } glue_mac_t;
/* Bit i of word i / 32 stands for logical port i. */
typedef struct glue_portmask { uint32_t bits[1]; } glue_portmask_t;
/* Bit v of word v / 32 stands for VLAN v (4096 bits). */
typedef struct glue_vlanmask { uint32_t bits[128]; } glue_vlanmask_t;
/* Tagged, untagged and forbidden VLANs of a port. */
typedef struct glue_vlan_membership { glue_vlanmask_t tagged, untagged, forbidden; } glue_vlan_membership_t;
/* Asymmetric-VLAN MAC entry: the port bitmap (bit i of word i / 32 for port
 * i), then the driver's fields. */
typedef struct glue_asym_mac_entry { uint32_t portbits[2]; uint32_t data[9]; } glue_asym_mac_entry_t;

/* Blocks whose fields are the driver's: a number of 32-bit words. */
#define GLUE_BLOCK(name, words) typedef struct name { uint32_t w[words]; } name##_t;
GLUE_BLOCK(glue_sys_info, 354)          /* system information */
GLUE_BLOCK(glue_acl_ace, 42)            /* ACL entry (ACE) */
GLUE_BLOCK(glue_l4port_range, 4)        /* layer-4 port range */
GLUE_BLOCK(glue_acl_pie_usage, 8)       /* rule-engine usage */
GLUE_BLOCK(glue_authmgr_port_cfg, 16)   /* port authentication settings */
GLUE_BLOCK(glue_authmgr_radius, 42)     /* 802.1X RADIUS frame */
GLUE_BLOCK(glue_authmgr_status, 8)      /* MAC or web authentication status, keyed */
GLUE_BLOCK(glue_authmgr_sess, 40)       /* authentication session */
GLUE_BLOCK(glue_authmgr_supp, 42)       /* web-authentication supplicant, keyed */
GLUE_BLOCK(glue_cablediag, 21)          /* cable diagnostics result */
GLUE_BLOCK(glue_arp_bind, 4)            /* ARP protection binding */
GLUE_BLOCK(glue_dai_mib, 12)            /* ARP inspection counters */
GLUE_BLOCK(glue_dhcp_mib, 10)           /* DHCP snooping counters */
GLUE_BLOCK(glue_mcast_vlan, 16)         /* multicast settings of a VLAN */
GLUE_BLOCK(glue_mcast_group, 12)        /* static multicast group */
GLUE_BLOCK(glue_mcast_profile, 8)       /* multicast profile */
GLUE_BLOCK(glue_mcast_info, 32)         /* snooping state */
GLUE_BLOCK(glue_mcast_port_stat, 16)    /* snooping counters of a port */
GLUE_BLOCK(glue_mcast_db, 165)          /* group database entry */
GLUE_BLOCK(glue_mcast_router, 4)        /* router ports of a VLAN */
GLUE_BLOCK(glue_mcast_querier, 4)       /* querier state of a VLAN */
GLUE_BLOCK(glue_l2_mcast_entry, 8)      /* layer-2 multicast table entry (walk) */
GLUE_BLOCK(glue_ip_mcast_entry, 8)      /* IP multicast table entry (walk) */
GLUE_BLOCK(glue_isg_entry, 8)           /* IP source guard binding */
GLUE_BLOCK(glue_isg_db, 102)            /* IP source guard database location */
GLUE_BLOCK(glue_l2_mac_entry, 6)        /* MAC address table entry */
GLUE_BLOCK(glue_l2_mac_batch, 705)      /* run of MAC address table entries */
GLUE_BLOCK(glue_lacp_port_state, 3)     /* LACP state of a port */
GLUE_BLOCK(glue_lacp_counter, 3)        /* LACP counters of a port */
GLUE_BLOCK(glue_lldp_local, 256)        /* local LLDP information of a port */
GLUE_BLOCK(glue_lldp_remote, 842)       /* remote LLDP entry */
GLUE_BLOCK(glue_lldp_vlan_name, 257)    /* remote VLAN-name TLVs */
GLUE_BLOCK(glue_lldp_overload, 8)       /* TLV overload state */
GLUE_BLOCK(glue_lldp_stat, 16)          /* LLDP counters */
GLUE_BLOCK(glue_lldp_port, 16)          /* LLDP port entry */
GLUE_BLOCK(glue_lldp_med_policy, 6)     /* LLDP-MED network policy */
GLUE_BLOCK(glue_lldp_med_location, 76)  /* LLDP-MED location */
GLUE_BLOCK(glue_lldp_med_inventory, 56) /* LLDP-MED inventory */
GLUE_BLOCK(glue_lldp_med_local, 128)    /* local LLDP-MED information of a port */
GLUE_BLOCK(glue_lldp_med_remote, 660)   /* remote LLDP-MED entry */
GLUE_BLOCK(glue_acl_mgmt_ace, 29)       /* management ACL entry */
GLUE_BLOCK(glue_mib_debug, 132)         /* debug counters */
GLUE_BLOCK(glue_mirror_group, 5)        /* mirror group */
GLUE_BLOCK(glue_optical_data, 24)       /* optical module readings */
GLUE_BLOCK(glue_port_stats, 64)         /* port statistics */
GLUE_BLOCK(glue_stp_port_counter, 8)    /* BPDU counters of a port */
GLUE_BLOCK(glue_stp_info, 154)          /* spanning-tree bridge state */
GLUE_BLOCK(glue_stp_port_info, 32)      /* spanning-tree port state */
GLUE_BLOCK(glue_stp_mst_info, 32)       /* MST instance state */
GLUE_BLOCK(glue_stp_mst_port_info, 16)  /* MST instance port state */
GLUE_BLOCK(glue_stp_msg, 64)            /* last BPDU of an instance port */
GLUE_BLOCK(glue_udld_neighbor, 96)      /* UDLD neighbour */
GLUE_BLOCK(glue_udld_echo, 64)          /* UDLD neighbour echo */
GLUE_BLOCK(glue_vlan_entry, 12)         /* VLAN table entry */
GLUE_BLOCK(glue_voice_oui, 7)           /* voice VLAN OUI */
GLUE_BLOCK(glue_voice_dev, 7)           /* voice VLAN device */
GLUE_BLOCK(glue_macvlan_entry, 3)       /* MAC-VLAN group member */
GLUE_BLOCK(glue_macvlan_group, 512)     /* MAC-VLAN group */
GLUE_BLOCK(glue_surveillance_oui, 11)   /* surveillance VLAN OUI */
GLUE_BLOCK(glue_surveillance_dev, 27)   /* surveillance VLAN device */
GLUE_BLOCK(glue_asym_port_entry, 12)    /* asymmetric-VLAN port entry */
#undef GLUE_BLOCK

/* ------------------------------------------------------------------------
 * Parameter lists
 *
 * The catalogue gives each parameter as a descriptor; GLUE_PARAMS turns a
 * list of descriptors into a C parameter list:
 *   GA_PORT(w, name)               uint32_t port index, record word w
 *   GA_U(w, name)                  uint32_t, word w
 *   GA_EN(w, name)                 uint32_t enable flag 0 or 1, word w
 *   GA_MAX(w, name, max, rc)       uint32_t up to max (else rc), word w
 *   GA_RNG(w, name, lo, hi, rc)    uint32_t from lo to hi (else rc), word w
 *   GA_VID(w, name)                uint32_t VLAN ID 1 to 4094, word w
 *   GA_IN(off, name, T)            const T *, copied to record byte off
 *   GA_OUT(off, name, T)           T *, copied from record byte off
 *   GA_IO(off, name, T)            T *, copied to and back from byte off
 *   GA_OW(w, name)                 uint32_t *, copied from word w
 *   GA_STR(off, name, len)         const char *, at most len characters,
 *                                  terminated, at byte off
 *   GA_NSTR(off, name, len)        const char *, at most len characters in
 *                                  a len-byte field, unterminated when full
 *   GA_OSTR(off, name, len)        char[len + 1], copied from byte off
 *   GA_NONE                        no parameters
 */
#define GLUE_CAT(a, b) GLUE_CAT_(a, b)
#define GLUE_CAT_(a, b) a##b
#define GLUE_NARG(...) GLUE_NARG_(__VA_ARGS__, 6, 5, 4, 3, 2, 1, 0)
#define GLUE_NARG_(a1, a2, a3, a4, a5, a6, n, ...) n
#define GLUE_MAP(m, ...) GLUE_CAT(GLUE_MAP_, GLUE_NARG(__VA_ARGS__))(m, __VA_ARGS__)
#define GLUE_MAP_1(m, a) m(a)
#define GLUE_MAP_2(m, a, b) m(a), m(b)
#define GLUE_MAP_3(m, a, b, c) m(a), m(b), m(c)
#define GLUE_MAP_4(m, a, b, c, d) m(a), m(b), m(c), m(d)
#define GLUE_MAP_5(m, a, b, c, d, e) m(a), m(b), m(c), m(d), m(e)
#define GLUE_MAP_6(m, a, b, c, d, e, f) m(a), m(b), m(c), m(d), m(e), m(f)

#define GLUE_PARAMS(...) GLUE_MAP(GLUE_PARAM, __VA_ARGS__)
#define GLUE_PARAM(d) GLUE_CAT(GLUE_PD_, d)
#define GLUE_PD_GA_NONE void
#define GLUE_PD_GA_PORT(w, n) uint32_t n
#define GLUE_PD_GA_U(w, n) uint32_t n
#define GLUE_PD_GA_EN(w, n) uint32_t n
#define GLUE_PD_GA_MAX(w, n, max, rc) uint32_t n
#define GLUE_PD_GA_RNG(w, n, lo, hi, rc) uint32_t n
#define GLUE_PD_GA_VID(w, n) uint32_t n
#define GLUE_PD_GA_IN(off, n, T) const T *n
#define GLUE_PD_GA_OUT(off, n, T) T *n
#define GLUE_PD_GA_IO(off, n, T) T *n
#define GLUE_PD_GA_OW(w, n) uint32_t *n
#define GLUE_PD_GA_STR(off, n, len) const char *n
#define GLUE_PD_GA_NSTR(off, n, len) const char *n
#define GLUE_PD_GA_OSTR(off, n, len) char n[(len) + 1]

/* ------------------------------------------------------------------------
 * The exported functions
 */
#define GLUE(vis, body, mod, idx, name, params) GLUE_DECLARE_##vis(name, params)
#define GLUE_DECLARE_EXP(name, params) int name(GLUE_PARAMS params);
#define GLUE_DECLARE_LOC(name, params)
#include "glue_catalogue.def"
#undef GLUE_DECLARE_EXP
#undef GLUE_DECLARE_LOC

#ifdef __cplusplus
}
#endif

#endif
