// Date, time, time zone, NTP and DST in both generations of the protocol,
// against a real daemon.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/prctl.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "date_text.h"
#include "testlan.h"
#include "vell_client.h"

namespace vc = vell_client;

namespace {

using bytes = std::vector<uint8_t>;

const char *kUser = "admin";
const char *kPass = "Adm1n-pw";

TestLanOptions time_options()
{
    TestLanOptions o;
    o.device_conf = std::string("user = ") + kUser + "\npassword = " + kPass + "\n";
    return o;
}

bytes cat(bytes a, const bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bytes field(const std::string &text, size_t width)
{
    bytes b(width, 0);
    std::memcpy(b.data(), text.data(), std::min(width, text.size()));
    return b;
}

bytes padded(bytes b, size_t width)
{
    b.resize(width, 0);
    return b;
}

// DST from 2013-03-31 02:00 to 2013-10-27 03:00, 60 minutes: the 13-byte block.
const bytes kDstBlock = {0xDD, 0x07, 3, 31, 2, 0, 0xDD, 0x07, 10, 27, 3, 0, 60};

struct SysSet {
    std::string date;
    bytes zone = {0, 0};
    uint8_t dst_state = 4;
    uint8_t ntp = 0;
    bytes server; // 64 bytes
    bytes dst = kDstBlock;
    uint8_t format = 0;
};

// Set system date and time: 228 bytes.
bytes sys_set_body(const SysSet &s, const std::string &pass = kPass)
{
    bytes b = vc::credentials(kUser, pass);
    b = cat(b, field(s.date, 16));
    b = cat(b, s.zone);
    b.push_back(s.dst_state);
    b.push_back(s.ntp);
    b = cat(b, padded(s.server, 64));
    b = cat(b, s.dst);
    b.push_back(s.format);
    b.resize(228, 0);
    return b;
}

// Set device date and time, clock settings: 217 bytes.
bytes device_clock_body(uint8_t ntp, const bytes &server65, const std::string &date, uint8_t format,
                        const bytes &gmt, const bytes &id)
{
    bytes b = vc::credentials(kUser, kPass);
    b.push_back(0);
    b.push_back(ntp);
    b = cat(b, padded(server65, 65));
    b = cat(b, field(date, 16));
    b.push_back(format);
    b = cat(b, padded(gmt, 3));
    b = cat(b, padded(id, 2));
    return b;
}

// Set device date and time, DST settings: 164 bytes.
bytes device_dst_body(uint8_t state, const bytes &block)
{
    bytes b = vc::credentials(kUser, kPass);
    b.push_back(1);
    b.push_back(state);
    b.push_back(0);
    b = cat(b, block);
    b.resize(164, 0);
    return b;
}

bytes slice(const bytes &b, size_t off, size_t n)
{
    return bytes(b.begin() + static_cast<long>(off), b.begin() + static_cast<long>(off + n));
}

int32_t error_no(const vc::message &m)
{
    return static_cast<int32_t>(vc::le32(m.body.data()));
}

class TimeClient {
public:
    explicit TimeClient(TestLan &lan) : lan_(lan) {}

    std::optional<vc::message> ask(uint16_t opcode, const bytes &body)
    {
        NetnsGuard in(lan_.client_ns());
        vc::endpoint ep(TestLan::kClientIp, vc::kPortReply);
        vc::header h;
        h.seq = ++seq_;
        h.opcode = opcode;
        return vc::request(ep, TestLan::kDeviceIp, h, body);
    }
    vc::message get_sys()
    {
        auto m = ask(0xAC, bytes(128, 0));
        EXPECT_TRUE(m) << lan_.output();
        EXPECT_TRUE(m && m->hdr.ret == 0 && m->body.size() == 100);
        return m ? *m : vc::message{};
    }
    vc::message get_device()
    {
        auto m = ask(0xE4, {});
        EXPECT_TRUE(m) << lan_.output();
        EXPECT_TRUE(m && m->hdr.ret == 0 && m->body.size() == 125);
        return m ? *m : vc::message{};
    }
    // The set's ret and error number, -1 when no reply came.
    std::pair<int, int> set(uint16_t opcode, const bytes &body)
    {
        auto m = ask(opcode, body);
        EXPECT_TRUE(m) << lan_.output();
        if (!m)
            return {-1, -1};
        EXPECT_EQ(m->raw.size(), 38u);
        return {m->hdr.ret, error_no(*m)};
    }

private:
    TestLan &lan_;
    uint16_t seq_ = 0;
};

// The clock a date text shows is within slack seconds after the time set.
void expect_clock(const bytes &body, size_t off, int64_t want, int64_t slack = 2)
{
    const std::string text = vc::text(body, off, 14);
    const int64_t got = seconds_of(body, off);
    EXPECT_GE(got, want) << text;
    EXPECT_LE(got, want + slack) << text;
}

using Result = std::pair<int, int>;
constexpr Result kOk{0, 0};

class TimeE2E : public ::testing::Test {
protected:
    TestLan lan{time_options()};
    TimeClient cli{lan};

    void SetUp() override { ASSERT_TRUE(lan.wait_output("Recv thread runs\n")) << lan.output(); }
};

TEST_F(TimeE2E, GettersOfAFreshDevice)
{
    // Malformed requests: ret 1 and a zero body of the operation's length.
    struct Case {
        uint16_t opcode;
        size_t body;
        size_t reply;
    } cases[] = {{0xAC, 0, 100}, {0xAC, 127, 100}, {0xAC, 129, 100}, {0xE4, 1, 125}, {0xE4, 128, 125}};
    for (const auto &c : cases) {
        auto m = cli.ask(c.opcode, bytes(c.body, 0x41));
        ASSERT_TRUE(m) << lan.output();
        EXPECT_EQ(m->hdr.ret, 1) << c.opcode << "/" << c.body;
        EXPECT_EQ(m->body, bytes(c.reply, 0)) << c.opcode << "/" << c.body;
    }

    const int64_t host = static_cast<int64_t>(std::time(nullptr));
    auto s = cli.get_sys();
    expect_clock(s.body, 0, host);
    bytes rest = {0, 0, 0, 0}; // 14-15 unused, zone 00 00
    rest = cat(rest, {0, 0}); // daylight saving in force, NTP off
    rest = cat(rest, bytes(64, 0));
    rest = cat(rest, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 60}); // factory DST: 60 minutes
    rest = cat(rest, {0, 4, 0});                                // format, NTP support, reserved
    EXPECT_EQ(slice(s.body, 14, 86), rest);

    auto d = cli.get_device();
    expect_clock(d.body, 0, host);
    bytes want = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0}; // 14-15, support format 0 0, GMT 1 0 0, zone id 0 0, NTP off
    want = cat(want, bytes(65, 0));
    want = cat(want, {4, 0, 0});
    want = cat(want, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 60});
    want = cat(want, bytes(20, 0));
    EXPECT_EQ(slice(d.body, 14, 111), want);
}

TEST_F(TimeE2E, SystemGenerationRoundTrip)
{
    SysSet s;
    s.date = "20300115083000";
    s.zone = {8, 0};
    s.dst_state = 5;
    EXPECT_EQ(cli.set(0xAD, sys_set_body(s)), kOk);
    auto g = cli.get_sys();
    expect_clock(g.body, 0, utc(2030, 1, 15, 8, 30, 0));
    EXPECT_EQ(slice(g.body, 16, 4), (bytes{8, 0, 0, 0}));
    EXPECT_EQ(slice(g.body, 84, 16), cat(kDstBlock, {0, 4, 0}));
    EXPECT_NE(lan.read_file("mnt/startup-config").find("clock summer-time 1 60 2013 3 31 2 0 2013 10 27 3 0\n"),
              std::string::npos);

    // Discovery shows the same clock and zone.
    auto disc = cli.ask(0xA1, {});
    ASSERT_TRUE(disc);
    expect_clock(disc->body, 293, utc(2030, 1, 15, 8, 30, 0));
    EXPECT_EQ(slice(disc->body, 307, 5), (bytes{0, 0, 8, 0, 0}));

    // A date with a new zone is local time of that zone.
    s.date = "20300601120000";
    s.zone = {0xFB, 0};
    EXPECT_EQ(cli.set(0xAD, sys_set_body(s)), kOk);
    g = cli.get_sys();
    expect_clock(g.body, 0, utc(2030, 6, 1, 12, 0, 0));
    EXPECT_EQ(slice(g.body, 16, 2), (bytes{0xFB, 0}));
    auto d = cli.get_device();
    EXPECT_EQ(slice(d.body, 18, 3), (bytes{1, 5, 0}));

    // NTP on: the server and DST are written; clock and zone are not.
    s.ntp = 1;
    s.date = "19990101000000";
    s.zone = {3, 0};
    s.format = 1;
    s.server = {198, 18, 0, 123};
    s.dst_state = 4;
    EXPECT_EQ(cli.set(0xAD, sys_set_body(s)), kOk);
    g = cli.get_sys();
    expect_clock(g.body, 0, utc(2030, 6, 1, 12, 0, 0), 4);
    EXPECT_EQ(slice(g.body, 16, 8), (bytes{0xFB, 0, 0, 1, 198, 18, 0, 123}));
    EXPECT_EQ(slice(g.body, 97, 2), (bytes{1, 4}));
    EXPECT_NE(lan.read_file("mnt/startup-config").find("clock summer-time 0 60"), std::string::npos);

    // A refused date: 101, zone and DST unwritten.
    s.ntp = 0;
    s.date = "20301301000000";
    s.zone = {2, 0};
    s.dst_state = 5;
    EXPECT_EQ(cli.set(0xAD, sys_set_body(s)), Result(1, 101));
    g = cli.get_sys();
    EXPECT_EQ(slice(g.body, 16, 4), (bytes{0xFB, 0, 0, 0}));
    EXPECT_NE(lan.read_file("mnt/startup-config").find("clock summer-time 0 60"), std::string::npos);
    EXPECT_NE(lan.output().find(" : set date time fail (error 19)\n"), std::string::npos);

    // Bad credentials or length: ret 2, nothing changed.
    s.date = "20300101000000";
    EXPECT_EQ(cli.set(0xAD, sys_set_body(s, "wrong")).first, 2);
    auto shorter = sys_set_body(s);
    shorter.pop_back();
    EXPECT_EQ(cli.set(0xAD, shorter).first, 2);
    g = cli.get_sys();
    expect_clock(g.body, 0, utc(2030, 6, 1, 12, 0, 0), 6);
}

TEST_F(TimeE2E, DeviceGenerationRoundTrip)
{
    EXPECT_EQ(cli.set(0xE5, device_clock_body(0, {}, "20310620101500", 1, {}, {65, 0})), kOk);
    auto d = cli.get_device();
    expect_clock(d.body, 0, utc(2031, 6, 20, 10, 15, 0));
    EXPECT_EQ(slice(d.body, 16, 8), (bytes{0, 0, 0, 8, 0, 0, 0, 0}));

    EXPECT_EQ(cli.set(0xE5, device_dst_body(5, kDstBlock)), kOk);
    d = cli.get_device();
    EXPECT_EQ(slice(d.body, 89, 36), cat(cat({4, 0, 0}, kDstBlock), bytes(20, 0)));
    EXPECT_EQ(slice(cli.get_sys().body, 84, 13), kDstBlock);

    // Zone format 7: no zone, the clock is written, ret 0.
    EXPECT_EQ(cli.set(0xE5, device_clock_body(0, {}, "20320101000000", 7, {0, 3, 0}, {})), kOk);
    d = cli.get_device();
    expect_clock(d.body, 0, utc(2032, 1, 1, 0, 0, 0));
    EXPECT_EQ(slice(d.body, 18, 3), (bytes{0, 8, 0}));
    EXPECT_NE(lan.output().find(" : time zone format error\n"), std::string::npos);

    // Wrong lengths change nothing: 200 bytes, and clock settings in 164 bytes.
    auto body = device_clock_body(0, {}, "20000101000000", 0, {0, 1, 0}, {});
    for (size_t len : {200u, 164u, 218u}) {
        auto b = body;
        b.resize(len, 0);
        EXPECT_EQ(cli.set(0xE5, b).first, 2) << len;
    }
    d = cli.get_device();
    expect_clock(d.body, 0, utc(2032, 1, 1, 0, 0, 0), 4);
    EXPECT_EQ(slice(d.body, 18, 3), (bytes{0, 8, 0}));

    // NTP on with an IPv6 server: NTP is on, the server refused (105), and
    // neither zone nor clock is written.
    bytes v6 = {2, 0x20, 0x01, 0x0d, 0xb8};
    EXPECT_EQ(cli.set(0xE5, device_clock_body(1, v6, "20000101000000", 0, {1, 1, 0}, {})), Result(1, 105));
    d = cli.get_device();
    EXPECT_EQ(slice(d.body, 18, 6), (bytes{0, 8, 0, 0, 0, 1}));
    expect_clock(d.body, 0, utc(2032, 1, 1, 0, 0, 0), 4);
}

TEST_F(TimeE2E, SettingsSurviveARestart)
{
    SysSet s;
    s.date = "20300115083000";
    s.zone = {0, 21}; // -3:30
    s.dst_state = 5;
    ASSERT_EQ(cli.set(0xAD, sys_set_body(s)), kOk);
    ASSERT_EQ(cli.set(0xE5, device_clock_body(1, cat({0}, field("ntp.lab.example", 64)), "", 0, {1, 3, 30}, {})),
              kOk);
    const auto sys_before = cli.get_sys();
    const auto dev_before = cli.get_device();
    const auto t0 = std::chrono::steady_clock::now();

    ASSERT_EQ(lan.stop_daemon(), 0);
    lan.start_daemon();
    ASSERT_TRUE(lan.wait_output("Recv thread runs\n")) << lan.output();
    const auto sys_after = cli.get_sys();
    const auto dev_after = cli.get_device();
    const int64_t elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count();

    expect_clock(sys_after.body, 0, seconds_of(sys_before.body, 0), elapsed + 2);
    expect_clock(dev_after.body, 0, seconds_of(dev_before.body, 0), elapsed + 2);
    EXPECT_EQ(slice(sys_after.body, 14, 86), slice(sys_before.body, 14, 86));
    EXPECT_EQ(slice(dev_after.body, 14, 111), slice(dev_before.body, 14, 111));
    EXPECT_EQ(slice(sys_after.body, 16, 4), (bytes{0xFD, 0, 0, 1}));
    EXPECT_EQ(vc::text(sys_after.body, 20, 64), "ntp.lab.example");
    EXPECT_EQ(slice(dev_after.body, 18, 3), (bytes{1, 3, 30}));
    EXPECT_EQ(slice(sys_after.body, 84, 13), kDstBlock);
}

// A failing firmware read or write of the time record answers the step's code.
TEST(TimeFaultE2E, FirmwareFailuresAnswerTheirCodes)
{
    TestLanOptions o = time_options();
    o.env = {"VELLD_FW_FAIL=sal_sys_time_get"};
    TestLan lan(o);
    ASSERT_TRUE(lan.wait_output("Recv thread runs\n")) << lan.output();
    TimeClient cli(lan);
    SysSet s;
    s.date = "20300115083000";
    s.zone = {8, 0};
    EXPECT_EQ(cli.set(0xAD, sys_set_body(s)), Result(1, 104));
    EXPECT_EQ(cli.set(0xE5, device_dst_body(5, kDstBlock)), Result(1, 103));
    // NTP enable fails, the zone is skipped, the clock is still tried: the
    // last failing step answers.
    EXPECT_EQ(cli.set(0xE5, device_clock_body(0, {}, "20300115083000", 0, {0, 8, 0}, {})), Result(1, 101));
    auto g = cli.get_sys();
    EXPECT_EQ(slice(g.body, 0, 20), bytes(20, 0)) << "getters that fail leave zeros";
    EXPECT_EQ(g.body[98], 4);

    ASSERT_EQ(lan.stop_daemon(), 0);
    lan.set_env({"VELLD_FW_FAIL=sal_sys_time_set"});
    lan.start_daemon();
    ASSERT_TRUE(lan.wait_output("Recv thread runs\n")) << lan.output();
    // The clock is written, then the zone fails.
    EXPECT_EQ(cli.set(0xAD, sys_set_body(s)), Result(1, 102));
    g = cli.get_sys();
    expect_clock(g.body, 0, utc(2030, 1, 15, 8, 30, 0));
    EXPECT_EQ(slice(g.body, 16, 2), (bytes{0, 0}));
    EXPECT_EQ(cli.set(0xE5, device_dst_body(5, kDstBlock)), Result(1, 103));
    EXPECT_NE(lan.output().find(" : set daylight saving fail (error 103)\n"), std::string::npos);
}

// The device clock is the daemon's own: it runs without CAP_SYS_TIME and the
// host clock does not move.
TEST(TimeHostE2E, HostClockUntouched)
{
    // Children of this test process (the daemon) cannot gain CAP_SYS_TIME.
    ASSERT_EQ(prctl(PR_CAPBSET_DROP, CAP_SYS_TIME, 0, 0, 0), 0);
    // The host's time rules (here with DST in force in June) do not reach
    // the device, whose C library keeps UTC rules.
    TestLanOptions o = time_options();
    o.env = {"TZ=EST5EDT,M3.2.0,M11.1.0"};
    TestLan lan(o);
    ASSERT_TRUE(lan.wait_output("Recv thread runs\n")) << lan.output();
    std::ifstream status("/proc/" + std::to_string(lan.daemon_pid()) + "/status");
    std::string line;
    unsigned long long eff = ~0ULL;
    while (std::getline(status, line))
        if (line.rfind("CapEff:", 0) == 0)
            eff = std::stoull(line.substr(7), nullptr, 16);
    EXPECT_EQ(eff & (1ULL << CAP_SYS_TIME), 0u) << line;

    const int64_t host_before = static_cast<int64_t>(std::time(nullptr));
    const auto t0 = std::chrono::steady_clock::now();
    TimeClient cli(lan);
    SysSet s;
    s.date = "20300615083000";
    EXPECT_EQ(cli.set(0xAD, sys_set_body(s)), kOk);
    const auto g = cli.get_sys();
    expect_clock(g.body, 0, utc(2030, 6, 15, 8, 30, 0));
    EXPECT_EQ(g.body[18], 0) << "no DST in force under UTC rules";
    const int64_t elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count();
    const int64_t host_after = static_cast<int64_t>(std::time(nullptr));
    EXPECT_GE(host_after, host_before);
    EXPECT_LE(host_after, host_before + elapsed + 2);
    EXPECT_NE(lan.read_file("var/log/firmware.log").find("sal_sys_clock_set 2030-06-15 08:30:0"),
              std::string::npos);
}

} // namespace
