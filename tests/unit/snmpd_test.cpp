// The agent program's configuration as written from the agent model, and
// the namespace gate in front of running it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "fw_fixture.h"
#include "fw_services.h"
#include "fw_snmpd.h"

namespace {

// The profile has to be written first, because the device is built from it. The result is a
// separate value, so a test can use it without touching the running device.
fw_device device_of(const DeviceRoot &root, const std::string &profile)
{
    root.write("etc/velld/device.conf", profile);
    return fw_factory_device();
}

// Compares the whole text, so the order of the lines counts too. Each community yields one com2sec
// line and, for v1 and v2c each, a group and an access line. The read-only one gets "none" as its
// write view. The view "all" is defined once although both communities use it.
TEST(SnmpdConfig, FactoryModel)
{
    DeviceRoot root;
    const fw_device dev = device_of(root, "system_name = Lab-1\nmodel = VS-2420\nfirmware = 2.1.0\nhardware = B2\n");
    EXPECT_EQ(fw_snmpd_config(dev), "# SNMP agent of the emulated switch, written by velld from its agent model.\n"
                                    "agentAddress udp:161\n"
                                    "dontLogTCPWrappersConnects yes\n"
                                    "sysName Lab-1\n"
                                    "sysDescr VS-2420 managed switch, firmware 2.1.0, hardware B2\n"
                                    "sysServices 2\n"
                                    "com2sec public default public\n"
                                    "com2sec private default private\n"
                                    "group NS_group_public v1 public\n"
                                    "group NS_group_public v2c public\n"
                                    "group NS_group_private v1 private\n"
                                    "group NS_group_private v2c private\n"
                                    "view all included .1\n"
                                    "access NS_group_public \"\" v1 noauth exact all none none\n"
                                    "access NS_group_public \"\" v2c noauth exact all none none\n"
                                    "access NS_group_private \"\" v1 noauth exact all all none\n"
                                    "access NS_group_private \"\" v2c noauth exact all all none\n");
}

// Known names map to their subtree. A dotted number is kept and gets a leading dot if it has none.
// Anything else, such as an empty part, a trailing dot or a letter, falls back to .1, the whole
// tree.
TEST(SnmpdConfig, ViewSubtrees)
{
    const struct {
        const char *view, *subtree;
    } cases[] = {
        {"all", ".1"},          {"system", ".1.3.6.1.2.1.1"}, {"interfaces", ".1.3.6.1.2.1.2"},
        {"mib-2", ".1.3.6.1.2.1"}, {"1.3.6.1.2.1.2", ".1.3.6.1.2.1.2"}, {".1.3.6.1.4.1", ".1.3.6.1.4.1"},
        {"ops-view", ".1"},     {"1..3", ".1"},               {"1.3.", ".1"},
        {"1.3.x", ".1"},        {".", ".1"},                  {"", ".1"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fw_snmpd_view_subtree(c.view), c.subtree) << c.view;
}

// Views added by the protocol and records whose text cannot stand as a
// word of the configuration.
TEST(SnmpdConfig, ViewsAndUnwritableRecords)
{
    DeviceRoot root;
    root.write("etc/velld/device.conf", "system_name = Lab-2\n");
    // A reference to the running device, not a copy, so the records changed below are the ones the
    // configuration is written from.
    fw_device &dev = fw_dev();
    // A record with a view but no community, as the protocol adds them. It must yield a view line
    // and a remark, but no com2sec line.
    std::array<uint8_t, SAL_SNMP_COM2SEC_RECORD_LEN> view{};
    std::memcpy(view.data() + 123, "system", 6);
    fw_dev().snmp.com2sec[2] = view;
    std::array<uint8_t, SAL_SNMP_COM2SEC_RECORD_LEN> bad = dev.snmp.com2sec[0];
    // The length includes the NUL, which cuts off what is left of the copied name. The blank would
    // split the community into two words.
    std::memcpy(bad.data() + 33, "two words", 10);
    dev.snmp.com2sec[3] = bad;
    auto quoted = dev.snmp.access[0];
    std::memcpy(quoted.data(), "grp\"x", 6);
    dev.snmp.access[4] = quoted;
    const std::string conf = fw_snmpd_config(dev);
    EXPECT_NE(conf.find("# device view system: read-only\n"), std::string::npos) << conf;
    EXPECT_NE(conf.find("view system included .1.3.6.1.2.1.1\n"), std::string::npos) << conf;
    // The record is left out whole: not even its first word may appear.
    EXPECT_EQ(conf.find("two"), std::string::npos) << conf;
    EXPECT_EQ(conf.find("grp"), std::string::npos) << conf;
    // "none" in an access line means no view, so it must not be defined as one.
    EXPECT_EQ(conf.find("view none"), std::string::npos) << conf;
}

// Compares this process's network device file with that of pid 1. Inode numbers are only unique
// within one file system, so the device number has to match too. If either file cannot be read the
// answer is no, and the test is skipped.
bool in_initial_namespace()
{
    struct stat self{}, init{};
    return stat("/proc/self/net/dev", &self) == 0 && stat("/proc/1/net/dev", &init) == 0 &&
           self.st_ino == init.st_ino && self.st_dev == init.st_dev;
}

// In the initial namespace the agent the profile asks for is not run, and
// the device says why once.
TEST(SnmpdGate, InitialNamespaceRunsNoAgent)
{
    if (!in_initial_namespace())
        GTEST_SKIP() << "not in the initial network namespace";
    DeviceRoot root;
    root.write("etc/velld/device.conf", "snmp_agent = 1\n");
    // A small script takes the agent's place and leaves a file named snmpd.ran beside itself when
    // started. It must be executable, or its absence would prove nothing.
    root.write("usr/sbin/snmpd", "#!/bin/sh\ntouch \"$0.ran\"\n");
    std::filesystem::permissions(root.dir() / "usr/sbin/snmpd", std::filesystem::perms::owner_all);
    testing::internal::CaptureStderr();
    {
        // The lock is held for both calls and released at the end of the block, before the output
        // is examined.
        std::lock_guard lock(fw_mutex());
        fw_dev();
        fw_snmpd_sync(fw_dev());
    }
    const std::string said = testing::internal::GetCapturedStderr();
    // Either reason, said once: the kernel's first namespace is told apart
    // before pid 1's is looked at.
    EXPECT_TRUE(said == "velld: snmp_agent = 1, but it runs in the kernel's first network namespace: the SNMP agent "
                        "is not run\n" ||
                said == "velld: snmp_agent = 1, but it runs in the initial network namespace: the SNMP agent is not "
                        "run\n")
        << said;
    // The refusal has to come before any preparation: no configuration directory and no pid file
    // may be left either.
    EXPECT_FALSE(std::filesystem::exists(root.dir() / "usr/sbin/snmpd.ran"));
    EXPECT_FALSE(std::filesystem::exists(root.dir() / "etc/snmp"));
    EXPECT_FALSE(std::filesystem::exists(root.dir() / "var/run/snmpd.pid"));
}

} // namespace
