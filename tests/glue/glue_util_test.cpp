// The device access of the glue: the real glue_util_ioctl on paths under
// VELLD_ROOT that are no driver.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "glue.h"
#include "glue_util.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a directory tree of its own, named after the process id, and VELLD_ROOT points
// the glue at it. SetUp makes only dev, so the device path is absent until a test puts a
// directory, a plain file or a link there.
class GlueDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = fs::temp_directory_path() / ("velld-glue-" + std::to_string(getpid()));
        // A run killed before TearDown leaves its tree behind; under a reused process id, an old
        // ski would spoil the missing-device test.
        fs::remove_all(root_);
        fs::create_directories(root_ / "dev");
        setenv("VELLD_ROOT", root_.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("VELLD_ROOT");
        fs::remove_all(root_);
    }
    fs::path device() const { return root_ / "dev" / "ski"; }

    fs::path root_;
};

// The count includes ".", ".." and the descriptor opendir itself holds, so only the difference
// between two calls means anything.
int open_descriptors()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

TEST_F(GlueDevice, NoDeviceGives512WithoutRequest)
{
    unsigned char record[8] = {};
    EXPECT_EQ(glue_util_ioctl(27 * 128 + 1, record), GLUE_RC_NO_DEVICE);
    // Every glue function passes it on.
    EXPECT_EQ(tmx_port_enable_set(0, 1), GLUE_RC_NO_DEVICE);
    // The 5 is a marker: a failed request must leave the caller's variable as it was.
    std::uint32_t status = 5;
    EXPECT_EQ(tmx_port_linkStatus_get(0, &status), GLUE_RC_NO_DEVICE);
    EXPECT_EQ(status, 5u);
    EXPECT_EQ(tmx_cpp_set_rate(2, 10), GLUE_RC_NO_DEVICE);
}

TEST_F(GlueDevice, UnopenableDeviceGives512)
{
    fs::create_directories(device()); // a directory cannot be opened read-write
    unsigned char record[8] = {};
    EXPECT_EQ(glue_util_ioctl(1, record), GLUE_RC_NO_DEVICE);
}

TEST_F(GlueDevice, PathThatIsNoDriverPassesTheIoctlResultBack)
{
    std::ofstream(device()) << "not a driver";
    unsigned char record[16] = {};
    EXPECT_EQ(glue_util_ioctl(36 * 128 + 10, record), -1); // ENOTTY from a plain file
    EXPECT_EQ(tmx_vlan_portAdminPvid_set(1, 10), -1);
    // Refused arguments still never reach the device.
    EXPECT_EQ(tmx_vlan_portAdminPvid_set(1, 0), GLUE_RC_VLAN);
}

TEST_F(GlueDevice, CharacterDeviceThatIsNoDriver)
{
    if (access("/dev/null", R_OK | W_OK) != 0)
        GTEST_SKIP() << "no /dev/null";
    fs::create_symlink("/dev/null", device());
    unsigned char record[16] = {};
    EXPECT_EQ(glue_util_ioctl(0 * 128 + 68, record), -1);
}

TEST_F(GlueDevice, EveryRequestClosesTheDevice)
{
    std::ofstream(device()) << "x";
    const int before = open_descriptors();
    unsigned char record[8] = {};
    // Results are ignored here; a descriptor leaked by each request would raise the count by 64.
    for (int i = 0; i < 64; ++i)
        glue_util_ioctl(1, record);
    EXPECT_EQ(open_descriptors(), before);
}

} // namespace
