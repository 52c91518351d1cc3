// Resolution of device paths under VELLD_ROOT.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "vell_root.h"

namespace {

struct RootCase {
    const char *root; // nullptr: unset
    const char *path;
    const char *expected;
};

class RootTest : public ::testing::TestWithParam<RootCase> {
protected:
    void TearDown() override { unsetenv("VELLD_ROOT"); }
};

TEST_P(RootTest, Resolves)
{
    const RootCase &c = GetParam();
    if (c.root)
        setenv("VELLD_ROOT", c.root, 1);
    else
        unsetenv("VELLD_ROOT");
    EXPECT_EQ(vell_root_path(c.path), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Paths, RootTest,
                         ::testing::Values(RootCase{nullptr, "/tmp/vell", "/tmp/vell"},
                                           RootCase{"", "/etc/resolv.conf", "/etc/resolv.conf"},
                                           RootCase{"/", "/mnt/startup-config", "/mnt/startup-config"},
                                           RootCase{"/srv/dev1", "/tmp/en_cfg", "/srv/dev1/tmp/en_cfg"},
                                           RootCase{"/srv/dev1/", "/tmp/en_cfg", "/srv/dev1/tmp/en_cfg"},
                                           RootCase{"/srv/dev1//", "/mnt/usr-default", "/srv/dev1/mnt/usr-default"},
                                           RootCase{"rel", "/tmp/vell", "rel/tmp/vell"}),
                         [](const auto &p) { return "case" + std::to_string(p.index); });

TEST(RootWrite, CreatesMissingParents)
{
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("velld-root-" + std::to_string(getpid()));
    setenv("VELLD_ROOT", dir.c_str(), 1);
    FILE *f = vell_root_fopen_write("/mnt/deep/startup-config", "w");
    ASSERT_NE(f, nullptr);
    std::fputs("x\n", f);
    std::fclose(f);
    EXPECT_TRUE(std::filesystem::exists(dir / "mnt/deep/startup-config"));
    unsetenv("VELLD_ROOT");
    std::filesystem::remove_all(dir);
}

} // namespace
