// The Lua dissector against a capture of a real exchange: a real velld in a
// namespace, a real client across the veth, dumpcap on the client's
// interface, then tshark with the dissector reading the capture back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testlan.h"
#include "vell_client.h"

namespace vc = vell_client;
namespace fs = std::filesystem;

namespace {

// Checks the Lua dissector by recording one scripted UDP exchange and asserting on what tshark
// reads out of the capture. SetUpTestSuite() does the work once: it starts the LAN, runs
// exchange() while a Capture is alive, then has load_rows() turn tshark's output into static
// tables. The tests just look values up in those tables, so they do not depend on each other's
// order, but they do depend on the exact requests that exchange() sends.
constexpr const char *kPassword = "Adm1n-pw";

// Looks in four fixed directories, not in PATH, so a tool installed elsewhere, such as in
// /usr/local/bin, counts as missing and the tests are skipped.
bool have_program(const char *name)
{
    for (const char *dir : {"/usr/bin", "/usr/sbin", "/bin", "/sbin"})
        if (access((std::string(dir) + "/" + name).c_str(), X_OK) == 0)
            return true;
    return false;
}

// Runs a program (argv form) and returns what it printed on standard output;
// standard error goes to *err when given.
std::string run_capture(const std::vector<std::string> &argv, std::string *err = nullptr)
{
    int out[2], errp[2];
    if (pipe(out) != 0 || pipe(errp) != 0)
        return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(errp[1], 2);
        close(out[0]);
        close(errp[0]);
        // execvp() wants an array of char pointers ending in a null one. The pointers refer to the
        // strings in argv, which must therefore stay alive until the exec.
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp() fails. _exit() rather than exit(), because this child is a
        // copy of the test process and must not run its exit handlers or flush its stdio buffers a
        // second time.
        _exit(127);
    }
    // The parent gives up its copies of the write ends. read() reports end of file only when no
    // writer is left, so with these open both drains would wait forever.
    close(out[1]);
    close(errp[1]);
    std::string o, e;
    auto drain = [](int fd, std::string &into) {
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof(buf))) > 0)
            into.append(buf, static_cast<size_t>(n));
        close(fd);
    };
    // The two pipes are drained at the same time. Read one after the other, a child that fills the
    // standard error pipe would block while the parent still waits for the end of standard output.
    std::thread t([&] { drain(errp[0], e); });
    drain(out[0], o);
    t.join();
    int status = 0;
    // Reaps the child. Its exit status is not handed on, so callers judge a run by the text it
    // printed.
    waitpid(pid, &status, 0);
    if (err)
        *err = e;
    return o;
}

// dumpcap on the client side of the test LAN, for as long as it lives.
class Capture {
public:
    // Returns when the file has content or after about 5 s of polling (100 times 50 ms), plus the
    // last pause. A failed start is not reported here; the caller asks ok().
    Capture(const TestLan &lan, const fs::path &file) : file_(file)
    {
        fs::create_directories(file.parent_path());
        // A file left by an earlier run would end the polling below, and satisfy ok(), before
        // dumpcap had written anything.
        fs::remove(file);
        pid_ = fork();
        if (pid_ == 0) {
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            // ip enters the namespace and then executes dumpcap in the same process, so pid_ names
            // dumpcap itself and the signals in stop() reach it. The filter "udp" keeps ARP and
            // other traffic out of the file.
            execlp("ip", "ip", "netns", "exec", lan.client_ns().c_str(), "dumpcap", "-q", "-P", "-i",
                   lan.client_if().c_str(), "-f", "udp", "-w", file.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        // dumpcap writes the file header once it captures.
        for (int i = 0; i < 100 && !(fs::exists(file) && fs::file_size(file) > 0); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ~Capture() { stop(); }

    // May be called more than once: pid_ turns to -1 as soon as the child is reaped, and the
    // destructor's call then does nothing.
    void stop()
    {
        // This also covers a failed fork(): kill() with -1 would signal every process the caller
        // is allowed to signal.
        if (pid_ <= 0)
            return;
        // Leaves dumpcap time to pick up the last datagrams before it is interrupted.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // SIGINT lets dumpcap finish and close its file. It gets about 5 s (50 times 100 ms)
        // before SIGKILL, after which a blocking wait is enough.
        kill(pid_, SIGINT);
        int status;
        for (int i = 0; i < 50; i++) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    bool ok() const { return fs::exists(file_) && fs::file_size(file_) > 0; }

private:
    fs::path file_;
    pid_t pid_ = -1;
};

// One dissected datagram: field name to value (first occurrence), as tshark
// prints them.
using Row = std::map<std::string, std::string>;

// The results are static because GoogleTest makes a new fixture object for each test, while the
// LAN and the capture are needed just once.
class DissectorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Without the tools nothing is recorded; SetUp() repeats the check and skips each test.
        if (!have_program("tshark") || !have_program("dumpcap"))
            return;
        TestLanOptions o;
        // These values come back in the expectations of DiscoveryReplyFieldByField, so change both
        // together. The password is shared through kPassword with the credentials that exchange()
        // sends.
        o.device_conf = "system_name = Lab-Sw\nmodel = VS-2410\nserial = LAB0042\nuser = admin\npassword = " +
                        std::string(kPassword) + "\n";
        TestLan lan(o);
        ASSERT_TRUE(lan.wait_output("Recv thread runs\n")) << lan.output();
        capture_ = fs::path(VELL_CAPTURE_DIR) / "vell-e2e.pcapng";
        {
            // The inner scope matters: its end destroys cap, which stops dumpcap, so the file is
            // finished before load_rows() has tshark read it.
            Capture cap(lan, capture_);
            ASSERT_TRUE(cap.ok()) << "dumpcap did not start";
            // A failed ASSERT inside exchange() returns from that function only, so the rows
            // recorded up to then are still loaded.
            exchange(lan);
        }
        load_rows();
    }

    // The exchange the capture records: good requests, refused ones and
    // malformed ones.
    static void exchange(TestLan &lan)
    {
        // Entered before the endpoint is made, since a socket belongs to the network namespace
        // that is current when it is created.
        NetnsGuard in(lan.client_ns());
        vc::endpoint ep(TestLan::kClientIp, vc::kPortReply);
        uint16_t seq = 100;
        // Numbers each request in turn, the first being 101. A true result means that a reply
        // arrived, not that the device agreed: the wrong password passes ASSERT_TRUE as well.
        auto ask = [&](uint16_t opcode, const std::vector<uint8_t> &body, uint16_t proto_ver = 2) {
            vc::header h;
            h.seq = ++seq;
            h.opcode = opcode;
            h.proto_ver = proto_ver;
            return vc::request(ep, TestLan::kDeviceIp, h, body, std::chrono::seconds(2));
        };
        ASSERT_TRUE(ask(161, {}));                                   // discovery
        ASSERT_TRUE(ask(163, vc::credentials("admin", kPassword)));  // user verify
        ASSERT_TRUE(ask(163, vc::credentials("admin", "wrong")));    // refused
        auto short_creds = vc::credentials("admin", kPassword);
        // Full credentials are 128 bytes. One byte less gives a datagram whose body_len is true
        // but wrong for the operation.
        short_creds.resize(127);
        ASSERT_TRUE(ask(163, short_creds)); // wrong body length
        ASSERT_TRUE(ask(165, {}));          // supported operations
        ASSERT_TRUE(ask(224, {}));          // protocol info
        ASSERT_TRUE(ask(172, std::vector<uint8_t>(128, 0))); // system date and time
        ASSERT_TRUE(ask(228, {}));                           // device date and time
        ASSERT_TRUE(ask(218, {}));                           // SNMP names
        ASSERT_TRUE(ask(220, {0}));                          // VLAN list
        ASSERT_TRUE(ask(220, {1, 0, 0, 0, 1}));              // VLAN 1
        ASSERT_TRUE(ask(215, {}));                           // port count
        ASSERT_TRUE(ask(219, {}));                           // surveillance VLAN
        ASSERT_TRUE(ask(208, {}));                           // neighbours
        auto status_query = vc::credentials("admin", kPassword);
        status_query.push_back(2);
        ASSERT_TRUE(ask(256, status_query)); // transfer status
        auto reboot = vc::credentials("admin", "wrong");
        // LaterOperationsDecoded looks for this 30 in vell.delay. The wrong password makes the
        // device answer with ret 2.
        vc::put_le32(reboot, 30);
        ASSERT_TRUE(ask(259, reboot)); // refused reboot

        // A body shorter than its body_len, and an opcode nobody knows.
        vc::header h;
        // These two go out through send(), not ask(), so no reply is required. The first must
        // carry body_len 200 over a body of 10 bytes, the mismatch that
        // MalformedDatagramsGetExpertInfo looks for.
        h.seq = ++seq;
        h.opcode = 163;
        h.body_len = 200;
        ep.send(TestLan::kDeviceIp, vc::kPortRequest, vc::encode(h, std::vector<uint8_t>(10, 0x41), true));
        h.seq = ++seq;
        h.opcode = 217;
        h.body_len = 0;
        ep.send(TestLan::kDeviceIp, vc::kPortRequest, vc::encode(h, {}));
        ep.collect(std::chrono::milliseconds(300));
    }

    static void load_rows()
    {
        // The order here is the order of tshark's columns, and the cells are matched to names by
        // position below. A name that a test looks up must be in this list.
        const std::vector<std::string> fields = {
            "vell.ident",  "vell.seq",         "vell.opcode", "vell.ret",         "vell.body_len",
            "vell.mac",    "vell.system_name", "vell.model",  "vell.serial",      "vell.user",
            "vell.level",  "vell.error_no",    "vell.spec_version", "vell.supported_opcode",
            "vell.date_time", "vell.snmp_name", "vell.snmp_kind", "vell.continuation", "vell.vlan_list",
            "vell.vlan_name", "vell.untag_ports", "vell.units", "vell.port_count", "vell.asv_valid",
            "vell.neighbor_count", "vell.sub_service", "vell.transfer_status", "vell.delay",
            "vell.wait_timer", "_ws.expert.message"};
        // With occurrence=a, every value of a repeated field lands in one cell, joined by commas:
        // four SNMP kinds read "1,2,3,4". The display filter leaves out packets the dissector did
        // not claim.
        std::vector<std::string> argv = {"tshark", "-n", "-r", capture_.string(), "-X",
                                         std::string("lua_script:") + VELL_LUA, "-Y", "vell", "-T", "fields",
                                         "-E", "separator=|", "-E", "occurrence=a", "-E", "aggregator=,"};
        for (const auto &f : fields) {
            argv.push_back("-e");
            argv.push_back(f);
        }
        std::string out = run_capture(argv, &stderr_);
        std::istringstream lines(out);
        std::string line;
        while (std::getline(lines, line)) {
            Row row;
            std::istringstream cells(line);
            std::string cell;
            for (const auto &f : fields) {
                // A line can end before the fields do. Without the clear, the line "a|b" read for
                // three fields would give the third one "b" again.
                if (!std::getline(cells, cell, '|'))
                    cell.clear();
                // Each row gets a key for each field, empty ones included, so at() throws only for
                // a name that was never requested.
                row[f] = cell;
            }
            rows_.push_back(row);
        }
        // A second run without the filter prints the full tree and hex dump as text, for the
        // password test to search.
        verbose_ = run_capture({"tshark", "-n", "-r", capture_.string(), "-X",
                                std::string("lua_script:") + VELL_LUA, "-V", "-x"});
    }

    void SetUp() override
    {
        if (!have_program("tshark") || !have_program("dumpcap"))
            GTEST_SKIP() << "tshark is not installed (make check installs it)";
        // With the tools present, an empty table means that the setup stopped early or nothing was
        // dissected. Failing here keeps the test body from running.
        ASSERT_FALSE(rows_.empty()) << stderr_;
    }

    // The first row whose fields hold the given values.
    static const Row *find(const Row &want)
    {
        // Rows stand in capture order, so the earliest match wins: of the two 163 requests with
        // 128 bytes, the one with the right password is found. The pointer refers into rows_,
        // which does not change after loading.
        for (const auto &r : rows_) {
            bool all = true;
            for (const auto &[k, v] : want)
                all = all && r.at(k) == v;
            if (all)
                return &r;
        }
        return nullptr;
    }

    static inline fs::path capture_;
    static inline std::vector<Row> rows_;
    static inline std::string stderr_;
    static inline std::string verbose_;
};

TEST_F(DissectorTest, ScriptLoadsWithoutLuaErrors)
{
    EXPECT_EQ(stderr_.find("Lua"), std::string::npos) << stderr_;
    // The missing first letter makes this match both "Error" and "error".
    EXPECT_EQ(stderr_.find("rror"), std::string::npos) << stderr_;
}

TEST_F(DissectorTest, DiscoveryReplyFieldByField)
{
    // The ident tells the direction: 0xfeee marks replies and 0xfdfd requests. The opcode alone
    // would find the request first.
    const Row *r = find({{"vell.ident", "0xfeee"}, {"vell.opcode", "161"}});
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->at("vell.ret"), "0");
    EXPECT_EQ(r->at("vell.body_len"), "483");
    EXPECT_EQ(r->at("vell.mac"), TestLan::kDeviceMac);
    EXPECT_EQ(r->at("vell.system_name"), "Lab-Sw");
    EXPECT_EQ(r->at("vell.model"), "VS-2410");
    EXPECT_EQ(r->at("vell.serial"), "LAB0042");
    EXPECT_EQ(r->at("_ws.expert.message"), "");
}

TEST_F(DissectorTest, RequestHeaderAndDecodedUserName)
{
    // The length separates the well-formed request from the 127 and 200 byte variants with the
    // same opcode.
    const Row *r = find({{"vell.ident", "0xfdfd"}, {"vell.opcode", "163"}, {"vell.body_len", "128"}});
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->at("vell.user"), "admin");
    EXPECT_EQ(r->at("vell.mac"), "ff:ff:ff:ff:ff:ff");
}

TEST_F(DissectorTest, PasswordIsNeverDecoded)
{
    ASSERT_FALSE(verbose_.empty());
    EXPECT_EQ(verbose_.find(kPassword), std::string::npos);
    // Shows that the field is present in the output, so the check above cannot pass merely because
    // the password was left out of the tree.
    EXPECT_NE(verbose_.find("Password (Base64): " + vc::base64(kPassword)), std::string::npos)
        << "the password field is shown in its Base64 form";
}

TEST_F(DissectorTest, RepliesDecoded)
{
    const Row *verify = find({{"vell.ident", "0xfeee"}, {"vell.opcode", "163"}, {"vell.ret", "0"}});
    ASSERT_NE(verify, nullptr);
    EXPECT_EQ(verify->at("vell.level"), "1");
    EXPECT_NE(find({{"vell.ident", "0xfeee"}, {"vell.opcode", "163"}, {"vell.ret", "2"}}), nullptr);

    const Row *info = find({{"vell.ident", "0xfeee"}, {"vell.opcode", "224"}});
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->at("vell.spec_version"), "0.26");

    const Row *ops = find({{"vell.ident", "0xfeee"}, {"vell.opcode", "165"}});
    ASSERT_NE(ops, nullptr);
    // rfind() with position 0 is a prefix test: the list must begin with these opcodes and may go
    // on with others.
    EXPECT_EQ(ops->at("vell.supported_opcode").rfind("160,512,212,218", 0), 0u) << ops->at("vell.supported_opcode");
}

TEST_F(DissectorTest, MalformedDatagramsGetExpertInfo)
{
    const Row *shorter = find({{"vell.opcode", "163"}, {"vell.body_len", "200"}});
    ASSERT_NE(shorter, nullptr);
    EXPECT_NE(shorter->at("_ws.expert.message").find("Body of 10 bytes, body_len 200"), std::string::npos);

    const Row *unknown = find({{"vell.opcode", "217"}});
    ASSERT_NE(unknown, nullptr);
    EXPECT_NE(unknown->at("_ws.expert.message").find("Unknown opcode 217"), std::string::npos);

    // Here the stated and real lengths agree at 127, so the complaint must come from the size the
    // operation takes, not from a cut body.
    const Row *wrong = find({{"vell.ident", "0xfdfd"}, {"vell.opcode", "163"}, {"vell.body_len", "127"}});
    ASSERT_NE(wrong, nullptr);
    EXPECT_NE(wrong->at("_ws.expert.message").find("takes 128"), std::string::npos) << wrong->at("_ws.expert.message");
}

} // namespace

namespace {

TEST_F(DissectorTest, LaterOperationsDecoded)
{
    // find() is static, so the lambda can call it without capturing the fixture.
    auto reply = [](const char *opcode) { return find({{"vell.ident", "0xfeee"}, {"vell.opcode", opcode}}); };
    for (const char *op : {"172", "228"}) {
        const Row *r = reply(op);
        ASSERT_NE(r, nullptr) << op;
        // The value follows the device's clock, so just its length is checked.
        EXPECT_EQ(r->at("vell.date_time").size(), 14u) << op << ": " << r->at("vell.date_time");
        EXPECT_EQ(r->at("_ws.expert.message"), "") << op;
    }
    const Row *snmp = reply("218");
    ASSERT_NE(snmp, nullptr);
    EXPECT_EQ(snmp->at("vell.snmp_name"), "public,private,all,all");
    EXPECT_EQ(snmp->at("vell.snmp_kind"), "1,2,3,4");
    EXPECT_EQ(snmp->at("vell.continuation"), "0x0000");

    // Both VLAN requests use opcode 220. Their replies are told apart by the name, which is empty
    // in the reply that lists the VLANs.
    const Row *list = find({{"vell.ident", "0xfeee"}, {"vell.opcode", "220"}, {"vell.vlan_name", ""}});
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->at("vell.vlan_list"), "1");
    const Row *vlan = find({{"vell.ident", "0xfeee"}, {"vell.opcode", "220"}, {"vell.vlan_name", "Default VLAN"}});
    ASSERT_NE(vlan, nullptr);
    EXPECT_EQ(vlan->at("vell.untag_ports"), "1-10");

    const Row *ports = reply("215");
    ASSERT_NE(ports, nullptr);
    EXPECT_EQ(ports->at("vell.units"), "1");
    EXPECT_EQ(ports->at("vell.port_count"), "8");
    EXPECT_EQ(reply("219")->at("vell.asv_valid"), "1");
    EXPECT_EQ(reply("208")->at("vell.neighbor_count"), "0");

    const Row *status = reply("256");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->at("vell.transfer_status"), "0xff");
    const Row *refused = find({{"vell.ident", "0xfdfd"}, {"vell.opcode", "259"}});
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->at("vell.delay"), "30");
    EXPECT_EQ(reply("259")->at("vell.ret"), "2");
}

} // namespace
