// Operation table, dispatch, reply helpers and the request-body reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fw_fixture.h"
#include "tftp_cli.h"
#include "util.h"
#include "vell.h"
#include "vell_debug.h"
#include "vell_platform.h"
#include "vell_proto.h"

namespace {

// Exercises the message layer from the operation table up to dispatch: table lookups, the byte
// layout of status and upgrade bodies, the delayed copy of a request, the bounded body reader and
// the handling of whole messages. make_request builds the heap messages for the later tests, with
// a packed header in front of the body. The plain tests call the helpers directly, while the
// DispatchTest cases hand over whole messages and judge mostly by the text captured from stdout.
// Those cases depend on globals, the interface list and the debug flag, which the fixture sets
// before and clears after each case.
TEST(OpTable, RowsAndLookups)
{
    // The row count includes the terminator, the last row with opcode 0, so a loop bounded by
    // VELL_OP_LIST_ROWS visits one row that is no operation.
    EXPECT_EQ(g_opList[VELL_OP_LIST_ROWS - 1].opcode, 0);
    EXPECT_EQ(vell_get_op_number(), VELL_OP_LIST_ROWS);
    EXPECT_EQ(vell_proto_query_op_info(160), &g_opList[0]);
    EXPECT_EQ(vell_proto_query_op_info(229), &g_opList[31]);
    EXPECT_EQ(vell_proto_query_op_info(217), nullptr);
    EXPECT_EQ(vell_proto_query_op_info(0), nullptr) << "the terminating row is no operation";

    struct Case {
        uint16_t opcode;
        int enable;
        int authen;
    } cases[] = {{160, 1, 0}, {161, 1, 0}, {162, 0, 1}, {163, 1, 1}, {164, 1, 1}, {209, 0, 1}, {216, 0, 0},
                 {259, 1, 1}, {512, 1, 0}, {225, 1, 1}, {228, 1, 0}, {217, 0, 0}, {0xFFFF, 0, 0}};
    // Enabling and authentication are separate answers: 162 is disabled yet asks for
    // authentication, 160 is enabled without it. 217, which the lookup above does not find, gives
    // 0 for both, so a 0 alone does not tell a disabled opcode from an unknown one.
    for (auto &c : cases) {
        EXPECT_EQ(vell_proto_check_op_enable(c.opcode), c.enable) << c.opcode;
        EXPECT_EQ(vell_proto_check_op_authen(c.opcode), c.authen) << c.opcode;
    }
    int handled = 0;
    // The walk ends at the zero opcode and not at a count, so the table must keep its terminating
    // row or the loop would run past the array.
    for (int i = 0; g_opList[i].opcode; i++)
        handled += g_opList[i].opcode != 209 && g_opList[i].opcode != 216;
    EXPECT_EQ(handled, 30);
}

TEST(ExeStatus, WireBytes)
{
    // The values make byte order and sign visible: -2 is FE FF FF FF in two's complement, and
    // 90000 is 0x00015F90, so its low byte 90 comes first, then 5F, 01, 00.
    const vell_exe_status st{1, -2, 90000, 0x01020304};
    // Packing depends on g_iMachEndian, so the flag has to be detected before the first call.
    vell_detect_endian();
    uint8_t out[16];
    ASSERT_EQ(pack_exe_status(out, &st), 0);
    const uint8_t little[16] = {0x01, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0x90, 0x5F, 0x01, 0, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(0, std::memcmp(out, little, 16));

    // The opposite setting of the flag swaps every field.
    g_iMachEndian = !g_iMachEndian;
    ASSERT_EQ(pack_exe_status(out, &st), 0);
    // Detection runs again right after the swapped packing, so the flipped flag does not reach
    // later tests; out already holds the bytes to compare.
    vell_detect_endian();
    // Each field is mirrored within its own four bytes, and the fields keep their order: 90000 in
    // out[8..11] becomes 00 01 5F 90.
    for (int f = 0; f < 4; f++)
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(out[4 * f + i], little[4 * f + 3 - i]);

    EXPECT_EQ(pack_exe_status(nullptr, &st), -1);
    EXPECT_EQ(pack_exe_status(out, nullptr), -1);
}

// The URL follows the server address: at 7 for IPv4, 19 for IPv6, 3 otherwise.
TEST(UpgradeInfo, Layout)
{
    struct Case {
        uint8_t ip_type;
        int url_at;
        int addr_len;
    } cases[] = {{1, 7, 4}, {2, 19, 16}, {3, 3, 0}};
    for (auto &c : cases) {
        // Sized for the longest layout, 3 fixed bytes, 16 of address and 128 of URL; zero filling
        // gives the shorter layouts a zero tail after the URL.
        std::vector<uint8_t> wire(3 + 16 + 128, 0);
        wire[0] = 1;
        wire[1] = 1;
        wire[2] = c.ip_type;
        for (int i = 0; i < c.addr_len; i++)
            wire[3 + i] = static_cast<uint8_t>(0xA0 + i);
        // Copies the 12 characters without a terminator; the zeros already in the buffer end the
        // string.
        std::memcpy(wire.data() + c.url_at, "fw/image.bix", 12);
        vell_upgrade_info info{};
        ASSERT_EQ(extract_upgrade_info(&info, wire.data()), 0);
        EXPECT_STREQ(std::string(info.url, 12).c_str(), "fw/image.bix") << int(c.ip_type);
        EXPECT_EQ(info.server_ip[0], c.addr_len ? 0xA0 : 0);
        // For IPv4 the wire byte after the four address bytes is the 'f' of the URL, so a 0 here
        // shows that the address copy stops after 4 bytes. Only the 16-byte address reaches index
        // 4, with 0xA0 + 4.
        EXPECT_EQ(info.server_ip[4], c.addr_len == 16 ? 0xA4 : 0);
        EXPECT_EQ(vell_upgrade_url_offset(c.ip_type), c.url_at);
    }
    // Sub service type 2 is complete in one byte. The array holds no more than that, so extraction
    // has to return before it looks at a server type or an address.
    uint8_t query[1] = {2};
    vell_upgrade_info info{};
    std::memset(&info, 0, sizeof(info));
    ASSERT_EQ(extract_upgrade_info(&info, query), 0);
    EXPECT_EQ(info.sub_service_type, 2);
    EXPECT_EQ(info.server_type, 0);
    uint8_t bad[1] = {3};
    EXPECT_EQ(extract_upgrade_info(&info, bad), -2);
    // The same bad body gives -1 here and not -2: the null check comes before the check of the
    // type.
    EXPECT_EQ(extract_upgrade_info(nullptr, bad), -1);

    info = {};
    info.sub_service_type = 1;
    info.server_type = 1;
    info.server_ip_type = 1;
    info.server_ip[0] = 198;
    info.server_ip[1] = 18;
    info.server_ip[3] = 9;
    std::strcpy(info.url, "cfg.bin");
    testing::internal::CaptureStdout();
    print_upgrade_info(&info);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Upgrade info :\n  Sub service type : Parameter configure\n  Server type : TFTP\n"
              "  Server ip type : IPV4\n  Server ip : 198.18.0.9\n  URL : cfg.bin\n");
}

// A request of the given family with a body.
vell_msg *make_request(uint8_t family, uint16_t opcode, const std::vector<uint8_t> &body, int32_t ifindex)
{
    vell_header h{};
    h.family = family;
    h.ident = family == 4 ? VELL_IDENT_REQ : VELL_IDENT_REQ6;
    h.seq = 77;
    h.opcode = opcode;
    std::memset(h.mac, 0x11, 6);
    h.ip[0] = 198;
    h.ret = VELL_TARGET_ONE;
    h.proto_ver = 2;
    h.body_len = static_cast<uint16_t>(body.size());
    // The header length follows the family, 22 bytes for IPv4 and 34 for IPv6, so the body offset
    // has to be computed after h.family is set.
    const int hl = vell_header_len(h);
    auto *m = static_cast<vell_msg *>(std::calloc(1, sizeof(vell_msg)));
    m->length = hl + static_cast<int>(body.size());
    m->payload = static_cast<uint8_t *>(std::calloc(1, m->length));
    pack_header(m->payload, &h);
    // An empty vector may return a null data pointer, which memcpy must not be given even for a
    // size of 0.
    if (!body.empty())
        std::memcpy(m->payload + hl, body.data(), body.size());
    m->ifindex = ifindex;
    return m;
}

TEST(DelayMsg, ZeroDelayCopyOfTheCredentials)
{
    vell_if intf{};
    intf.ifindex = 9;
    std::vector<uint8_t> body(132);
    // The bytes run from 1 to 132 and none is 0, so the zeroed delay at offsets 128 to 131 cannot
    // be mistaken for bytes copied from the request, which were 129 to 132.
    for (size_t i = 0; i < body.size(); i++)
        body[i] = static_cast<uint8_t>(i + 1);
    for (uint8_t family : {4, 6}) {
        vell_msg *req = make_request(family, VELL_OP_REBOOT, body, 9);
        vell_header h;
        ASSERT_EQ(extract_header(req->payload, req->length, &h), 0);
        vell_msg *copy = create_delay_msg(&intf, &h, req);
        ASSERT_NE(copy, nullptr);
        const int hl = family == 4 ? 22 : 34;
        // The header plus the full 132-byte body: 22 + 132 for IPv4, 34 + 132 for IPv6.
        EXPECT_EQ(copy->length, family == 4 ? 154 : 166);
        EXPECT_EQ(copy->ifindex, 9);
        vell_header ch;
        ASSERT_EQ(extract_header(copy->payload, copy->length, &ch), 0);
        EXPECT_EQ(ch.ident, family == 4 ? VELL_IDENT_REQ : VELL_IDENT_REQ6);
        EXPECT_EQ(ch.seq, 77);
        EXPECT_EQ(ch.opcode, VELL_OP_REBOOT);
        // The copy is readdressed: the request carried six bytes of 0x11 and VELL_TARGET_ONE, the
        // copy carries MAC_ALL and a ret of 0. Sequence, opcode and source address are kept.
        EXPECT_EQ(0, std::memcmp(ch.mac, MAC_ALL, 6));
        EXPECT_EQ(ch.ip[0], 198);
        EXPECT_EQ(ch.ret, 0);
        EXPECT_EQ(ch.body_len, 132);
        EXPECT_EQ(0, std::memcmp(copy->payload + hl, body.data(), 128));
        const uint8_t zero[4] = {};
        EXPECT_EQ(0, std::memcmp(copy->payload + hl + 128, zero, 4)) << "the delay of the copy is 0";
        // The copy has its own payload. The request stays with the caller, so both are freed.
        vell_msg_free(copy);
        vell_msg_free(req);
    }

    // A request shorter than the credentials: only what arrived is copied.
    vell_msg *shortreq = make_request(4, VELL_OP_RESET, std::vector<uint8_t>(10, 0xAB), 9);
    vell_header h;
    extract_header(shortreq->payload, shortreq->length, &h);
    vell_msg *copy = create_delay_msg(&intf, &h, shortreq);
    ASSERT_NE(copy, nullptr);
    // Index 9 is the last of the ten bytes that arrived, and the one after it must be zero filled.
    EXPECT_EQ(copy->payload[22 + 9], 0xAB);
    EXPECT_EQ(copy->payload[22 + 10], 0);
    vell_msg_free(copy);
    EXPECT_EQ(create_delay_msg(nullptr, &h, shortreq), nullptr);
    EXPECT_EQ(create_delay_msg(&intf, nullptr, shortreq), nullptr);
    EXPECT_EQ(create_delay_msg(&intf, &h, nullptr), nullptr);
    vell_msg_free(shortreq);
}

TEST(BodyReader, NeverPastTheDatagram)
{
    vell_msg *m = make_request(4, 0xA3, {1, 2, 3, 4, 5, 6}, 1);
    vell_header h;
    ASSERT_EQ(extract_header(m->payload, m->length, &h), 0);

    vell_body whole = vell_body::of(h, *m);
    EXPECT_EQ(whole.length(), 6);
    EXPECT_EQ(whole.u8(5), 6);
    EXPECT_EQ(whole.u16(0), vell_get16(m->payload + 22));
    // Three bytes from offset 4 would end at 7, past the six of the body; two bytes end exactly at
    // 6 and are allowed.
    EXPECT_EQ(whole.at(4, 3), nullptr);
    EXPECT_NE(whole.at(4, 2), nullptr);
    EXPECT_FALSE(whole.u32(4).has_value()) << "a field that runs past the body is a short read";
    EXPECT_FALSE(whole.u8(6).has_value());

    // body_len claims more than arrived: the readable size is what arrived,
    // and the length an operation checks differs from body_len.
    h.body_len = 600;
    vell_body claimed = vell_body::of(h, *m);
    EXPECT_EQ(claimed.size, 6);
    EXPECT_EQ(claimed.length(), 6);
    EXPECT_NE(claimed.length(), h.body_len);
    uint8_t out[10];
    // Four bytes remain from offset 2. The other six of the destination must be written as zeros,
    // since out is not initialised.
    claimed.copy(2, out, 10);
    const uint8_t expect[10] = {3, 4, 5, 6, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(out, expect, 10));

    // body_len shorter than what arrived: the body ends at body_len.
    h.body_len = 2;
    // The payload still holds the value 3 at body offset 2, but the declared length of 2 shuts it
    // out. The body is thus the smaller of what was declared and what arrived.
    vell_body shorter = vell_body::of(h, *m);
    EXPECT_EQ(shorter.length(), 2);
    EXPECT_FALSE(shorter.u8(2).has_value()) << "bytes past body_len are not read";
    h.body_len = 0;
    EXPECT_TRUE(vell_body::of(h, *m).empty());
    vell_msg_free(m);
}

// Fixture with one interface, index 4, linked behind a list head that carries no interface itself.
// Setting head.next to null therefore gives an empty list.
class DispatchTest : public ::testing::Test {
protected:
    DeviceRoot root;
    vell_if head{}, intf{};

    void SetUp() override
    {
        ASSERT_EQ(vell_platform_init(), 0);
        intf.ifindex = 4;
        // The name field is not const, hence the cast; the literal must not be written to or
        // freed.
        intf.name = const_cast<char *>("lo");
        head.next = &intf;
        g_ifList = &head;
        g_debugFlag = VELL_DBG_GENERAL;
    }
    void TearDown() override
    {
        // The list nodes are members of the fixture, so the global must drop its pointer before
        // they are destroyed.
        g_ifList = nullptr;
        g_debugFlag = 0;
    }
    // Processing leaves the message with the caller, so the helper frees it. The return code is
    // dropped; a test that needs it has to call vell_proto_process_message itself.
    std::string dispatch(vell_msg *m)
    {
        testing::internal::CaptureStdout();
        vell_proto_process_message(m);
        vell_msg_free(m);
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(DispatchTest, UnknownInterfaceIsDropped)
{
    vell_msg *m = make_request(4, VELL_OP_DISCOVERY, {}, 99);
    testing::internal::CaptureStdout();
    EXPECT_EQ(vell_proto_process_message(m), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "No interface is matched (if index 99) --> Drop it\n");
    vell_msg_free(m);
}

TEST_F(DispatchTest, UnsupportedAndDisabledOpcodes)
{
    // The text shows the opcode in hexadecimal: 209 is D1 and 217 is D9.
    std::string out = dispatch(make_request(4, 209, {}, 4));
    EXPECT_NE(out.find(" : opcode (D1) is not supported\n"), std::string::npos) << out;
    out = dispatch(make_request(4, 217, {}, 4));
    EXPECT_NE(out.find(" : opcode (D9) is not supported\n"), std::string::npos) << out;
    out = dispatch(make_request(4, VELL_OP_SET_BASIC_INFO, std::vector<uint8_t>(128), 4));
    EXPECT_EQ(out, "----- REPLY process ----->\n----- REPLY over -----\n") << "a disabled operation is ignored";
}

// The daemon's own trigger carries no interface and still reaches the
// general report, which sends one report per listed interface.
TEST_F(DispatchTest, OwnTriggerReachesTheGeneralReport)
{
    // With an empty list no report goes out. An ifindex of -1 must get past the interface lookup
    // that drops 99, and the printed line shows that the handler was reached.
    head.next = nullptr;
    std::string out = dispatch(make_request(4, VELL_OP_GENERAL_REPORT, {}, -1));
    EXPECT_NE(out.find(" : Periodically Send.\n"), std::string::npos) << out;
}

TEST_F(DispatchTest, PreFilterRefusesReportsOnANonSwitch)
{
    g_debugFlag = VELL_DBG_FILTER;
    vell_msg *m = make_request(4, VELL_OP_GENERAL_REPORT, std::vector<uint8_t>(295), 4);
    // make_request packs a request ident, so the first two payload bytes are overwritten to turn
    // the message into a report.
    vell_put16(m->payload, VELL_IDENT_REPORT);
    pf_capableProcessReport = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(vell_thread_pre_filter(m->payload, m->length, 4), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Device is not able to process report\n"), std::string::npos);
    // The same bytes now pass, so the flag alone decided the refusal. It is a global and is left
    // at 1 for whatever runs next.
    pf_capableProcessReport = 1;
    EXPECT_EQ(vell_thread_pre_filter(m->payload, m->length, 4), 1);
    EXPECT_EQ(vell_thread_pre_filter(m->payload, m->length, 5), 0) << "unknown interface";
    EXPECT_EQ(vell_thread_pre_filter(nullptr, 0, 4), 0);
    vell_msg_free(m);
}

} // namespace
