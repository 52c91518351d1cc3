// Every firmware call failing in turn (tests/common/fault_table.h), on a
// device in this process: each case brings a fresh device up with the call
// failing, sends the requests that reach the call and checks the reply, the
// device's files and that it still answers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "fault_table.h"
#include "inproc_device.h"

namespace {

namespace ft = fault_table;

// Sends opcode 0xA1 with an empty body and wants ret 0 in a 505-byte datagram. run_case calls it
// right after the start and again at the end, so a device that stops answering fails its own case.
bool answering(inproc::Device &dev)
{
    auto m = dev.ask(0xA1, {});
    return m && m->ret == 0 && m->raw.size() == 505;
}

// An ASSERT here returns from this function only, so run_fault_cases still goes on to the next
// case.
void run_case(const ft::FaultCase &c)
{
    inproc::Device dev(ft::device_conf(), ft::kVellConf, ft::kResolvConf);
    // Set after the device is built, because constructing a DeviceRoot clears VELLD_FW_FAIL, and
    // before start(), so that startup already runs with the failure. It stays in place to the end
    // of the case.
    DeviceRoot::fail(c.function);
    dev.start();
    ASSERT_TRUE(answering(dev)) << dev.output();
    // Two configuration polls run with the failure in place.
    if (std::string(c.function).rfind("cfg_", 0) == 0) {
        dev.poll_configuration();
        dev.poll_configuration();
    }
    for (const ft::Request &r : c.before) {
        // These requests must succeed even with the failure in place; they set up the state the
        // tested request needs.
        auto m = dev.ask(r.opcode, r.body);
        ASSERT_TRUE(m && m->ret == 0) << "the request that reaches the call failed\n" << dev.output();
    }
    std::optional<inproc::Datagram> probe_before;
    if (c.probe)
        probe_before = dev.ask(c.probe->opcode, c.probe->body);
    // Both are read after the preparing requests, so what those wrote is not counted against the
    // failing one.
    const std::string startup_before = dev.startup_config();
    const std::string journal_before = dev.journal();

    std::optional<inproc::Datagram> m;
    if (c.expect != ft::Expect::Starts)
        m = dev.ask(c.opcode, c.body);
    if (c.expect != ft::Expect::Silent && c.expect != ft::Expect::Starts) {
        // Must stop the case here: the branches below dereference m.
        ASSERT_TRUE(m) << "no reply while " << c.function << " fails\n" << dev.output();
    }
    switch (c.expect) {
    case ft::Expect::Text: {
        EXPECT_EQ(m->ret, 1);
        ASSERT_EQ(m->body.size(), 129u);
        EXPECT_EQ(m->body[0], 1);
        // The body is one byte and a 128-byte text field. strnlen bounds the read when the field
        // has no terminator, and c.text need only be a prefix.
        const std::string text(reinterpret_cast<const char *>(m->body.data() + 1), strnlen(reinterpret_cast<const char *>(m->body.data() + 1), 128));
        EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
        break;
    }
    case ft::Expect::Status:
        EXPECT_EQ(m->ret, 1);
        ASSERT_EQ(m->body.size(), 16u);
        EXPECT_NE(ft::le32(m->body.data()), 0u) << "error no";
        break;
    case ft::Expect::AuthFail:
        EXPECT_EQ(m->ret, 2);
        EXPECT_EQ(m->body, ft::bytes(4, 0));
        break;
    case ft::Expect::Answered:
        EXPECT_EQ(m->ret, 0);
        EXPECT_EQ(m->raw.size(), 505u);
        break;
    case ft::Expect::Exact:
        EXPECT_EQ(m->ret, c.ret);
        EXPECT_EQ(m->body, c.reply);
        break;
    case ft::Expect::Zeroed:
        EXPECT_EQ(m->ret, 0);
        // Here c.reply gives only the expected length; of the content just the zero_len bytes from
        // zero_off are compared, so offset 4 and length 2 check bytes 4 and 5.
        ASSERT_EQ(m->body.size(), c.reply.size());
        EXPECT_EQ(ft::bytes(m->body.begin() + c.zero_off, m->body.begin() + c.zero_off + c.zero_len),
                  ft::bytes(static_cast<size_t>(c.zero_len), 0));
        break;
    case ft::Expect::Silent:
        EXPECT_FALSE(m) << "ret " << (m ? m->ret : 0);
        break;
    case ft::Expect::Starts:
        break;
    }
    // Only the reboot restarts the device.
    EXPECT_EQ(fw_restart_captured(), c.expect == ft::Expect::Silent ? 1 : 0);
    // An empty text means there is no output to look for; Text cases have already compared it with
    // the reply.
    if (c.expect != ft::Expect::Text && *c.text) {
        EXPECT_NE(dev.output().find(c.text), std::string::npos) << dev.output();
    }
    // Nothing changed, and the device still answers.
    if (!c.earlier_writes) {
        EXPECT_EQ(dev.startup_config(), startup_before);
    }
    const std::string journal = dev.journal();
    // The search starts at the old journal length, so an entry from before the request does not
    // count.
    EXPECT_EQ(journal.find(c.function, journal_before.size()), std::string::npos) << journal;
    ASSERT_TRUE(answering(dev)) << dev.output();
    if (c.probe) {
        auto after = dev.ask(c.probe->opcode, c.probe->body);
        ASSERT_TRUE(probe_before && after) << dev.output();
        EXPECT_EQ(after->ret, probe_before->ret);
        EXPECT_EQ(after->body, probe_before->body) << "the failed request changed what the device answers";
    }
}

void run_fault_cases(const std::vector<ft::FaultCase> &cases)
{
    const auto began = std::chrono::steady_clock::now();
    for (const ft::FaultCase &c : cases) {
        // Names the case in each failure message, since all cases share the same assertions.
        SCOPED_TRACE(std::string(c.function) + " opcode " + std::to_string(c.opcode));
        run_case(c);
    }
    std::printf("failing firmware calls in process: %zu cases in %.2f s\n", cases.size(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
}

TEST(FirmwareFaults, EachFailingFirmwareCallIsReportedAndChangesNothing)
{
    run_fault_cases(ft::fault_cases());
}

TEST(FirmwareFaults, EachFailingSwitchFirmwareCallIsReportedAndChangesNothing)
{
    run_fault_cases(ft::switch_fault_cases());
}

} // namespace
