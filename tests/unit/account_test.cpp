// Base64 codec, credential verification, the password digest, and the
// handlers that change the device, answered over loopback in a private
// network namespace.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base64.h"
#include "fw_fixture.h"
#include "fw_services.h"
#include "netns_fixture.h"
#include "util.h"
#include "vell.h"
#include "vell_platform.h"
#include "vell_proto.h"
#include "vell_proto_basic.h"

namespace {

// Puts a codec error in angle brackets, as "<-2>" for empty text, so that one string comparison
// covers both outcomes. Neither bracket is a Base64 character, so an error can't pass for output.
std::string encode(const std::string &text, int capacity = 256)
{
    // One byte more than the codec is told of, so a terminator written after a full output would
    // still land inside the buffer.
    std::vector<char> out(static_cast<size_t>(capacity) + 1, '\0');
    int n = base64_encode(text.c_str(), out.data(), capacity);
    return n < 0 ? "<" + std::to_string(n) + ">" : std::string(out.data(), static_cast<size_t>(n));
}

// Errors and empty output both come back as "", so a caller that must tell them apart passes
// result: "/w==" gives 0 there, empty input gives -2.
std::string decode(const std::string &text, int capacity = 256, int *result = nullptr)
{
    std::vector<char> out(static_cast<size_t>(capacity) + 1, '\0');
    int n = base64_decode(text.c_str(), out.data(), capacity);
    if (result)
        *result = n;
    return n < 0 ? "" : std::string(out.data(), static_cast<size_t>(n));
}

TEST(Base64, Encoding)
{
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {{"abc", "YWJj"}, {"ab", "YWI="}, {"a", "YQ=="}, {"admin", "YWRtaW4="}, {"Hello, World!", "SGVsbG8sIFdvcmxkIQ=="}};
    for (auto &c : cases)
        EXPECT_EQ(encode(c.in), c.out) << c.in;
    // The full text is the eight characters "YWRtaW4="; the cut falls after exactly five and is
    // not rounded down to a group of four.
    EXPECT_EQ(encode("admin", 5), "YWRta") << "output stops at the capacity";
    EXPECT_EQ(encode(""), "<-2>");
    char buf[4];
    EXPECT_EQ(base64_encode(nullptr, buf, 4), -1);
    EXPECT_EQ(base64_encode("a", nullptr, 4), -1);
    // Every started group of three bytes takes four characters: 4 bytes make two groups, so 8, and
    // 3 bytes make one, so 4. No terminator is counted.
    EXPECT_EQ(base64_calculate_encrypted_length("abcd"), 8);
    EXPECT_EQ(base64_calculate_encrypted_length("abc"), 4);
    EXPECT_EQ(base64_calculate_encrypted_length(""), 0);
    EXPECT_EQ(base64_calculate_encrypted_length(nullptr), 0);
}

TEST(Base64, Decoding)
{
    int n = 0;
    EXPECT_EQ(decode("YWI=", 256, &n), "ab");
    EXPECT_EQ(n, 2) << "padding bytes are not counted";
    EXPECT_EQ(decode("YQ==", 256, &n), "a");
    EXPECT_EQ(decode("YWJj", 2, &n), "ab");
    EXPECT_EQ(n, 2) << "capacity cut";
    // An incomplete group is completed with zero bytes; the leftover bits of
    // "J" still form a third byte.
    EXPECT_EQ(decode("YWJ", 256, &n), "ab@");
    // "/w==" is the single byte 0xFF; "gA==" is 0x80: both are left out.
    EXPECT_EQ(decode("/w==", 256, &n), "");
    EXPECT_EQ(n, 0);
    EXPECT_EQ(decode("YWJjgA==", 256, &n), "abc");
    EXPECT_EQ(n, 3);
    // The returned text is dropped because it would be "" either way; only the code shows that
    // empty input is an error.
    decode("", 256, &n);
    EXPECT_EQ(n, -2);
    char buf[8];
    EXPECT_EQ(base64_decode(nullptr, buf, 8), -1);
    // The last argument selects the method: 1 decodes Base64, while 2 is refused with -2 and a
    // message on standard output, which is captured to check it.
    EXPECT_EQ(string_decode("YWI=", buf, 8, 1), 2);
    testing::internal::CaptureStdout();
    EXPECT_EQ(string_decode("YWI=", buf, 8, 2), -2);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(" : The decode method is unavailable\n"), std::string::npos);
    EXPECT_EQ(string_decode(nullptr, buf, 8, 1), -1);
}

// A 64-byte credential field holding the Base64 text of a value.
std::string field(const std::string &value)
{
    // encode would turn an empty value into the text "<-2>", so that case is kept apart and yields
    // 64 zero bytes.
    std::string f = value.empty() ? "" : encode(value);
    // Pads with zeros but also cuts: 48 bytes of value already fill all 64 characters, leaving no
    // terminator within the field.
    f.resize(64, '\0');
    return f;
}

// Gives each test a device root with the account admin/s3cret, an initialized platform and an
// interface list of one entry, lo. The list nodes are members of the fixture, so the global list
// must not outlive it.
class AccountTest : public ::testing::Test {
protected:
    DeviceRoot root;
    vell_if head{}, intf{};

    void SetUp() override
    {
        root.write("etc/velld/device.conf", "user = admin\npassword = s3cret\n");
        ASSERT_EQ(vell_platform_init(), 0);
        intf.ifindex = 1;
        // The name points at a string literal, so nothing may write to it or free it.
        intf.name = const_cast<char *>("lo");
        head.next = &intf;
        g_ifList = &head;
        vell_detect_endian();
    }
    void TearDown() override
    {
        // The nodes die with the fixture; without this the global would dangle into the next test.
        g_ifList = nullptr;
        // Reset here rather than in the test that sets it, so that a test which ends early can't
        // leave the output on for the others.
        g_debugFlag = 0;
    }
    int verify(const std::string &user, const std::string &password)
    {
        // The temporary fields live until the end of the full expression, so both pointers stay
        // valid for the whole call.
        return vell_proto_verify_authen(&intf, field(user).data(), field(password).data());
    }
};

TEST_F(AccountTest, VerificationResults)
{
    EXPECT_EQ(verify("admin", "s3cret"), 0);
    EXPECT_EQ(vell_proto_query_user_type(&intf, field("admin").data(), field("s3cret").data()), 1);
    struct Case {
        const char *user;
        const char *password;
        int result;
    } cases[] = {
        {"admin", "s3cre", -1},   // a proper prefix of the password
        {"admin", "s3crets", -1}, // a longer one
        {"admin", "S3CRET", -1},
        {"root", "s3cret", -1}, // unknown user
        {"", "s3cret", -3},
        {"admin", "", -4},
    };
    // Both calls must agree on every refusal; they differ only on success, where verification
    // gives 0 and the user type query 1. An unknown user and a wrong password share -1.
    for (auto &c : cases) {
        EXPECT_EQ(verify(c.user, c.password), c.result) << c.user << "/" << c.password;
        EXPECT_EQ(vell_proto_query_user_type(&intf, field(c.user).data(), field(c.password).data()), c.result);
    }
    EXPECT_EQ(vell_proto_verify_authen(&intf, nullptr, field("x").data()), -2);
    EXPECT_EQ(vell_proto_verify_authen(&intf, field("x").data(), nullptr), -2);
    // A credential read that fails has its own code, so it isn't mistaken for a wrong password
    // (-1).
    DeviceRoot::fail("sal_sys_web_passwd_get");
    EXPECT_EQ(verify("admin", "s3cret"), -5);
}

// What the firmware stores is what the daemon computes for a login.
TEST_F(AccountTest, DigestRoundTrip)
{
    char stored[65] = {};
    ASSERT_EQ(sal_util_password_encrypt("s3cret", 0, stored), 0);
    char computed[65] = {};
    ASSERT_EQ(orv_vell_platform_encrypt(reinterpret_cast<const uint8_t *>("s3cret"), computed, 6), 0);
    EXPECT_STREQ(stored, computed);
    // Base64 of the 32 hexadecimal digits of MD5("s3cret").
    char hex[33];
    // The Base64 is taken over the 32 hexadecimal digits as text, not over the 16 raw digest
    // bytes, so the stored form is 44 characters long instead of 24.
    sal_util_md5_hash("s3cret", 6, hex);
    EXPECT_EQ(std::string(stored), encode(hex));
    // Known vector of the digest itself.
    sal_util_md5_hash("abc", 3, hex);
    EXPECT_STREQ(hex, "900150983cd24fb0d6963f7d28e17f72");

    // The startup configuration keeps only the stored form.
    vell_user user{};
    std::strcpy(user.name, "operator");
    std::strcpy(user.password, "n3w-pass");
    ASSERT_EQ(vell_platform_set_user(&intf, &user), 0);
    std::string config = root.read("mnt/startup-config");
    EXPECT_EQ(config.find("n3w-pass"), std::string::npos);
    char expect[65] = {};
    sal_util_password_encrypt("n3w-pass", 0, expect);
    EXPECT_NE(config.find(std::string("username operator secret ") + expect + "\n"), std::string::npos) << config;
    // Setting a user replaces the one account rather than adding a second, which is why admin is
    // refused right after.
    EXPECT_EQ(verify("operator", "n3w-pass"), 0);
    EXPECT_EQ(verify("admin", "s3cret"), -1);

    // A name the firmware's record cannot hold is refused, not cut.
    std::memset(user.name, 'n', 33);
    // The memset writes no terminator; the zeros from user{} end the name. After the refusal the
    // previous account must still log in.
    EXPECT_EQ(vell_platform_set_user(&intf, &user), -3);
    EXPECT_EQ(verify("operator", "n3w-pass"), 0);
}

// A failed firmware step of an account change is reported, and the old
// account still logs in; so is a digest that cannot be formed.
TEST_F(AccountTest, FailedAccountChangeIsReported)
{
    struct Case {
        const char *fail;
        int result;
    } cases[] = {{"sal_util_password_encrypt", -4}, {"sal_util_md5_hash", -4}, {"sal_sys_web_passwd_set", -5}};
    for (auto &c : cases) {
        DeviceRoot::fail(c.fail);
        vell_user user{};
        std::strcpy(user.name, "operator");
        std::strcpy(user.password, "n3w-pass");
        EXPECT_EQ(vell_platform_set_user(&intf, &user), c.result) << c.fail;
        // The fault must be off before the logins below: verification forms a digest too and would
        // answer -5 instead of 0 or -1.
        DeviceRoot::fail("");
        EXPECT_EQ(verify("admin", "s3cret"), 0) << c.fail;
        EXPECT_EQ(verify("operator", "n3w-pass"), -1) << c.fail;
        // Holds for the last step as well: even when only the final store fails, nothing has
        // reached the startup configuration.
        EXPECT_EQ(root.read("mnt/startup-config"), "") << c.fail;
    }
    for (const char *fail : {"sal_util_md5_hash", "sal_util_base64_encode"}) {
        DeviceRoot::fail(fail);
        char out[65] = {};
        EXPECT_EQ(orv_vell_platform_encrypt(reinterpret_cast<const uint8_t *>("s3cret"), out, 6), -1) << fail;
        // A digest that can't be formed gives -5 even with the right password, not the -1 of a
        // mismatch.
        EXPECT_EQ(verify("admin", "s3cret"), -5) << fail;
    }
}

TEST_F(AccountTest, GetUserOfAnotherName)
{
    vell_user user{};
    std::strcpy(user.name, "guest");
    // A level planted in another slot: looking up a name that isn't there still returns 0, but
    // must leave every level at 0, including this one.
    pf_users[3].level = 2;
    EXPECT_EQ(vell_platform_get_user(&intf, &user), 0);
    EXPECT_EQ(user.level, 0);
    EXPECT_EQ(user.password[0], 0);
    for (const vell_user &u : pf_users)
        EXPECT_EQ(u.level, 0);
    user.name[0] = 0;
    EXPECT_EQ(vell_platform_get_user(&intf, &user), -2);
    EXPECT_EQ(vell_platform_get_user(&intf, nullptr), -1);
}

TEST_F(AccountTest, NoSecretInDiagnostics)
{
    // Sets all bits of the flag, so that each kind of diagnostic selected by a bit is printed and
    // searched.
    g_debugFlag = -1;
    testing::internal::CaptureStdout();
    verify("admin", "s3cret");
    verify("admin", "wrong-one");
    char stored[65] = {};
    sal_util_password_encrypt("s3cret", 0, stored);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("admin"), std::string::npos) << "the user name may be shown";
    // Covers each form a secret takes: the right password, a mistyped one, the stored digest and
    // the Base64 text sent in a request.
    for (std::string secret : {std::string("s3cret"), std::string("wrong-one"), std::string(stored), encode("s3cret")})
        EXPECT_EQ(out.find(secret), std::string::npos) << secret;

    // Dumps of a request with credentials hide them.
    std::vector<uint8_t> dgram(22 + 128, 0);
    vell_header h{};
    h.family = 4;
    h.ident = VELL_IDENT_REQ;
    h.opcode = 163;
    h.body_len = 128;
    pack_header(dgram.data(), &h);
    std::memcpy(dgram.data() + 22, field("admin").data(), 64);
    // The password field follows the 22-byte header and the 64-byte user field, hence 86.
    std::memcpy(dgram.data() + 86, field("s3cret").data(), 64);
    testing::internal::CaptureStdout();
    print_request_hex(dgram.data(), static_cast<int>(dgram.size()));
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("63 33 4E"), std::string::npos); // "c3N" of the password's Base64
    EXPECT_NE(out.find("** ** **"), std::string::npos);
}

// The set-basic-info operation ships disabled; with its row enabled it
// writes every field and answers with an execution status.
class BasicInfoTest : public AccountTest {
protected:
    // TearDown also runs after a skip in SetUp, when no socket exists yet; -1 tells it there is
    // nothing to close.
    int sock = -1;

    void SetUp() override
    {
        if (std::getenv("VELLD_UNDER_EMULATION"))
            GTEST_SKIP() << "qemu-user does not convert IP_PKTINFO ancillary data of sendmsg";
        // Must come before the sockets are made, since a socket stays in the network namespace it
        // was created in.
        if (!vell_enter_private_netns())
            GTEST_SKIP() << "needs a private network namespace (root)";
        AccountTest::SetUp();
        // The table is global, so TearDown switches the row off again for the tests that follow.
        g_opList[2].enable = 1;
        // Plays the client: it is bound to the reply port on loopback, where run waits for the
        // answer.
        sock = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(VELL_PORT_REPLY);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
        g_iSockfd = socket(AF_INET, SOCK_DGRAM, 0);
    }
    void TearDown() override
    {
        g_opList[2].enable = 0;
        if (sock >= 0)
            close(sock);
        // 0 counts as unset here, so a skipped test doesn't close standard input.
        if (g_iSockfd > 0)
            close(g_iSockfd);
        g_iSockfd = 0;
        AccountTest::TearDown();
    }

    // Runs a request through the dispatcher and returns the reply datagram.
    std::vector<uint8_t> run(uint16_t opcode, const std::vector<uint8_t> &body)
    {
        vell_header h{};
        h.family = 4;
        h.ident = VELL_IDENT_REQ;
        h.seq = 9;
        h.opcode = opcode;
        std::memset(h.mac, 0xFF, 6);
        h.proto_ver = 2;
        // Taken from the real body, so header and datagram agree even in the wrong-length tests;
        // what is wrong there is the length for the operation.
        h.body_len = static_cast<uint16_t>(body.size());
        // Message and payload are separate calloc blocks, handed to vell_msg_free once the
        // dispatcher returns; new or a vector's storage would not suit C deallocation.
        auto *m = static_cast<vell_msg *>(std::calloc(1, sizeof(vell_msg)));
        m->length = 22 + static_cast<int>(body.size());
        m->payload = static_cast<uint8_t *>(std::calloc(1, static_cast<size_t>(m->length)));
        pack_header(m->payload, &h);
        std::memcpy(m->payload + 22, body.data(), body.size());
        m->ifindex = 1;
        auto *peer = reinterpret_cast<sockaddr_in *>(&m->peer);
        peer->sin_family = AF_INET;
        peer->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        vell_proto_process_message(m);
        vell_msg_free(m);
        std::vector<uint8_t> reply(2048);
        pollfd p{sock, POLLIN, 0};
        // Waits up to two seconds; without a reply the result is an empty vector, which callers
        // catch by checking the size.
        if (poll(&p, 1, 2000) <= 0)
            return {};
        ssize_t n = recv(sock, reply.data(), reply.size(), 0);
        reply.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return reply;
    }

    // Builds the 283-byte body: user at 0, password at 64, name at 128, address at 192, port at
    // 196, then four more addresses from 200. Bytes not written stay zero.
    std::vector<uint8_t> basic_body(const char *name, uint16_t port)
    {
        std::vector<uint8_t> b(283, 0);
        std::memcpy(b.data(), field("admin").data(), 64);
        std::memcpy(b.data() + 64, field("s3cret").data(), 64);
        std::strcpy(reinterpret_cast<char *>(b.data() + 128), name);
        const uint8_t ip[4] = {198, 18, 3, 3};
        std::memcpy(b.data() + 192, ip, 4);
        // The port goes low byte first: 443 is 0x01BB, so byte 196 is 0xBB and byte 197 is 0x01.
        b[196] = static_cast<uint8_t>(port);
        b[197] = static_cast<uint8_t>(port >> 8);
        const uint8_t rest[] = {255, 255, 255, 0, 198, 18, 3, 1, 198, 18, 3, 53, 198, 18, 3, 54};
        std::memcpy(b.data() + 200, rest, sizeof(rest));
        return b;
    }
};

TEST_F(BasicInfoTest, WritesEveryField)
{
    auto r = run(VELL_OP_SET_BASIC_INFO, basic_body("Core-9", 443));
    // 22 bytes of header plus a 16-byte status body; byte 20 is the low byte of the body length
    // and so reads 16.
    ASSERT_EQ(r.size(), 38u);
    EXPECT_EQ(r[16], 0) << "ret";
    EXPECT_EQ(r[20], 16);
    EXPECT_EQ(std::vector<uint8_t>(r.begin() + 22, r.end()), std::vector<uint8_t>(16, 0));
    EXPECT_STREQ(pf_sysName, "Core-9");
    EXPECT_EQ(pf_webPort, 443);
    const uint8_t dns[4] = {198, 18, 3, 53};
    EXPECT_EQ(0, std::memcmp(pf_primaryDns, dns, 4));
}

TEST_F(BasicInfoTest, FailedNameStopsTheRequest)
{
    // A copy, because pf_ip is the live platform state that the request could change.
    const uint8_t ip_before[4] = {pf_ip[0], pf_ip[1], pf_ip[2], pf_ip[3]};
    auto r = run(VELL_OP_SET_BASIC_INFO, basic_body("bad name", 443));
    ASSERT_EQ(r.size(), 38u);
    EXPECT_EQ(r[16], 1);
    EXPECT_EQ(r[22], 1) << "error no 1";
    EXPECT_EQ(0, std::memcmp(pf_ip, ip_before, 4)) << "the address is not written";
    // The port comes after the name and the address, so the default 80 shows that the later fields
    // were left alone too.
    EXPECT_EQ(pf_webPort, 80);
}

TEST_F(BasicInfoTest, WrongLengthOrCredentialsAnswerTwo)
{
    // One byte short and one byte long around the exact 283: a longer body is refused as well, not
    // read up to the expected size.
    for (size_t len : {282u, 284u}) {
        auto body = basic_body("Core-9", 443);
        body.resize(len);
        auto r = run(VELL_OP_SET_BASIC_INFO, body);
        ASSERT_EQ(r.size(), 38u);
        EXPECT_EQ(r[16], 2) << len;
    }
    auto body = basic_body("Core-9", 443);
    std::memcpy(body.data() + 64, field("guess").data(), 64);
    EXPECT_EQ(run(VELL_OP_SET_BASIC_INFO, body)[16], 2);
    // Checked after all three refusals, so none of them may have written the name.
    EXPECT_STRNE(pf_sysName, "Core-9");
}

} // namespace
