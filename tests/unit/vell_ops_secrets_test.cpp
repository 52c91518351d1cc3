// The request fields that carry a secret, and the hex dump that masks them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vell_ops_test.h"

namespace {

// Which bytes of a datagram a dump hides, as body offset ranges.
TEST(VellOpsSecrets, SecretBytesOfEveryDump)
{
    // One leading byte, three 33-byte entries of a kind and a 32-byte name, and four trailing
    // bytes. The entries start at 1, 34 and 67.
    bytes snmp_answer(5 + 33 * 3, 0);
    snmp_answer[1] = 1;  // read-only community
    snmp_answer[34] = 3; // read-only view
    snmp_answer[67] = 2; // read-write community
    bytes bad_kind = snmp_answer;
    bad_kind[34] = 9; // the entries end there
    // The ranges include the header, 22 bytes in the IPv4 form and 34 in the IPv6 form. The first
    // community name starts at body byte 2, so it is hidden from 24 or from 36. In the SNMP
    // configure request, byte 150 is the agent state and stays readable between the credentials
    // and the two 32-byte community names.
    struct row {
        const char *what;
        bytes d;
        std::vector<std::pair<size_t, size_t>> hidden; // [from, to) of the datagram
    } rows[] = {
        {"verify", datagram(vc::kIdentRequest, vc::op::kUserVerify, bytes(128, 'x')), {{22, 150}}},
        {"verify, IPv6 form", datagram(vc::kIdentRequest6, vc::op::kUserVerify, bytes(128, 'x')), {{34, 162}}},
        {"verify, proxy ident", datagram(0xFDDD, vc::op::kUserVerify, bytes(130, 'x')), {{22, 150}}},
        {"verify, a short body", datagram(vc::kIdentRequest, vc::op::kUserVerify, bytes(10, 'x')), {{22, 32}}},
        {"reboot", datagram(vc::kIdentRequest, vc::op::kReboot, bytes(132, 'x')), {{22, 150}}},
        {"change account", datagram(vc::kIdentRequest, vc::op::kChangeIdPsw, bytes(256, 'x')), {{22, 278}}},
        {"snmp configure: credentials and communities, not the state or the views",
         datagram(vc::kIdentRequest, vc::op::kSnmpCfg, bytes(257, 'x')),
         {{22, 150}, {151, 215}}},
        {"snmp get answer: community names, not views",
         datagram(vc::kIdentReply, vc::op::kSnmpGet, snmp_answer),
         {{24, 56}, {90, 122}}},
        {"snmp get answer, IPv6 form", datagram(vc::kIdentReply6, vc::op::kSnmpGet, snmp_answer), {{36, 68}, {102, 134}}},
        {"snmp get answer with an unknown kind", datagram(vc::kIdentReply, vc::op::kSnmpGet, bad_kind), {{24, 56}}},
        {"snmp configure reply", datagram(vc::kIdentReply, vc::op::kSnmpCfg, bytes(16, 'x')), {}},
        {"a report", datagram(vc::kIdentReport, vc::op::kUserVerify, bytes(128, 'x')), {}},
        {"discovery", datagram(vc::kIdentRequest, vc::op::kDiscovery, bytes(128, 'x')), {}},
        {"shorter than a header", bytes(21, 0xD4), {}},
        {"an IPv6 ident on an IPv4-sized datagram", bytes{0xFD, 0x0D, 1, 0, 0xA3, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
                                                            11, 12, 13, 14, 15, 16, 17, 18, 19, 20},
         {}},
    };
    for (const auto &r : rows) {
        const auto secret = vc::secret_bytes(r.d.data(), r.d.size());
        // Has to stop the test on a mismatch, since the loop below indexes the result by datagram
        // offset.
        ASSERT_EQ(secret.size(), r.d.size()) << r.what;
        for (size_t i = 0; i < r.d.size(); i++) {
            bool want = false;
            for (const auto &[from, to] : r.hidden)
                want = want || (i >= from && i < to);
            // Compared in both directions: a secret left readable fails, and so does an ordinary
            // byte that is masked.
            EXPECT_EQ(secret[i], want) << r.what << ", byte " << i;
        }
    }

    // A 22-byte header and two body bytes make 24: a full line of 16 and one of 8, with only the
    // body masked. Each line ends in a space and a newline, the last one too.
    const bytes d = datagram(vc::kIdentRequest, vc::op::kUserVerify, bytes{'a', 'b'});
    EXPECT_EQ(vc::hex_dump(d.data(), d.size()), "FD FD 01 00 A3 00 FF FF FF FF FF FF FF FF FF FF \n"
                                                "00 00 02 00 02 00 ** ** \n");
    EXPECT_EQ(vc::hex_dump(d.data(), 0), "");
}

} // namespace
