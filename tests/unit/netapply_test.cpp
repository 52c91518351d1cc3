// The emulation's addressing pieces that need no namespace: the check that
// refuses the initial network namespace, the masks it turns into prefixes,
// and the DHCP client's lease file.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "fw_net.h"

namespace {

uint32_t v4(const char *text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

struct ns_case {
    const char *name;
    std::string self, init;
    bool separate;
    const char *why; // the start of the reason, when refused
};

void PrintTo(const ns_case &c, std::ostream *os)
{
    *os << c.name;
}

class NetnsCheck : public ::testing::TestWithParam<ns_case> {};

TEST_P(NetnsCheck, ComparesTheNamespaceFiles)
{
    const ns_case &c = GetParam();
    std::string why;
    EXPECT_EQ(fw_netns_separate(c.self.c_str(), c.init.c_str(), why), c.separate);
    if (c.separate)
        EXPECT_EQ(why, "");
    else
        EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
}

const std::string kThread = "/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/ns/net";

INSTANTIATE_TEST_SUITE_P(
    Cases, NetnsCheck,
    ::testing::Values(
        // The same namespace reached by two names: the initial one, as far
        // as the check can tell.
        ns_case{"SameNamespace", "/proc/self/ns/net", kThread, false, "it runs in the initial network namespace"},
        ns_case{"SameFile", "/proc/self/ns/net", "/proc/self/ns/net", false, "it runs in the initial network"},
        // Two different namespace files (of two kinds, which any process
        // can read): separate.
        ns_case{"Different", "/proc/self/ns/net", "/proc/self/ns/uts", true, ""},
        ns_case{"InitMissing", "/proc/self/ns/net", "/nonexistent/ns/net", false, "cannot read /nonexistent/ns/net"},
        ns_case{"SelfMissing", "/nonexistent/self", "/proc/self/ns/net", false, "cannot read /nonexistent/self"}),
    [](const auto &p) { return std::string(p.param.name); });

std::string link_of(const char *path)
{
    char buf[64];
    const ssize_t n = readlink(path, buf, sizeof(buf) - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The kernel's first network namespace is known by its fixed inode number:
// the test's own namespace is it exactly when its link says so; another
// kind of namespace, a missing file and a namespace made here are not.
TEST(NetnsFirst, KnowsTheKernelsFirstNamespace)
{
    EXPECT_EQ(fw_netns_first("/proc/self/ns/net"), link_of("/proc/self/ns/net") == "net:[4026531833]");
    EXPECT_FALSE(fw_netns_first("/proc/self/ns/uts"));
    EXPECT_FALSE(fw_netns_first("/nonexistent/ns/net"));
    EXPECT_FALSE(fw_netns_first(nullptr));
    // A child in a new, empty network namespace (needs root; skipped
    // without it): not the first one.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNET) != 0)
            _exit(2);
        _exit(fw_netns_first("/proc/self/ns/net") ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "no new network namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The one check of the process: refused in the kernel's first namespace,
// with the reason; the tests never run in a namespace of their own with a
// readable, different PID 1.
TEST(NetnsVerdict, RefusesTheTestsNamespace)
{
    const fw_netns_verdict &v = fw_netns_check();
    EXPECT_FALSE(v.allowed);
    EXPECT_FALSE(v.waived);
    EXPECT_NE(v.why, "");
    if (link_of("/proc/self/ns/net") == "net:[4026531833]") {
        EXPECT_EQ(v.why, "it runs in the kernel's first network namespace");
    }
}

TEST(NetPrefix, ContiguousMasksOnly)
{
    const std::pair<const char *, int> cases[] = {{"255.255.255.0", 24}, {"255.255.255.128", 25},
                                                  {"255.255.255.255", 32}, {"0.0.0.0", 0},
                                                  {"255.0.0.0", 8},        {"255.255.0.255", -1},
                                                  {"0.255.255.255", -1},   {"255.255.255.1", -1}};
    for (const auto &[mask, prefix] : cases)
        EXPECT_EQ(fw_netif_prefix(v4(mask)), prefix) << mask;
}

TEST(DhcpLease, ParsesTheScriptsFile)
{
    fw_dhcp_lease l;
    ASSERT_TRUE(fw_dhcp_parse("event bound\nip 198.18.0.101\nsubnet 255.255.255.0\nrouter 198.18.0.2 198.18.0.3\n"
                              "dns 198.18.0.61 198.18.0.62 198.18.0.63\n",
                              l));
    EXPECT_EQ(l.event, "bound");
    EXPECT_EQ(l.ip, v4("198.18.0.101"));
    EXPECT_EQ(l.mask, v4("255.255.255.0"));
    EXPECT_EQ(l.router, v4("198.18.0.2")); // the first router
    EXPECT_EQ(l.dns, (std::vector<uint32_t>{v4("198.18.0.61"), v4("198.18.0.62")}));

    // A deconfig event carries no lease.
    ASSERT_TRUE(fw_dhcp_parse("event deconfig\nip \nsubnet \nrouter \ndns \n", l));
    EXPECT_EQ(l.event, "deconfig");
    EXPECT_EQ(l.ip, 0u);
    EXPECT_TRUE(l.dns.empty());

    // Values that are no addresses count as none; a key counts once, so a
    // value cannot bring a line of its own.
    ASSERT_TRUE(fw_dhcp_parse("event renew\nip 198.18.0.300\nsubnet x\nrouter ;rm\ndns 198.18.0.61\nip 198.18.0.9\n"
                              "event bound\n",
                              l));
    EXPECT_EQ(l.event, "renew");
    EXPECT_EQ(l.ip, 0u);
    EXPECT_EQ(l.mask, 0u);
    EXPECT_EQ(l.router, 0u);
    EXPECT_EQ(l.dns, std::vector<uint32_t>{v4("198.18.0.61")});

    EXPECT_FALSE(fw_dhcp_parse("", l));
    EXPECT_FALSE(fw_dhcp_parse("ip 198.18.0.101\n", l));
}

} // namespace
