// Resolution of device paths under VELLD_ROOT.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "vell_root.h"

namespace {

// Checks how device paths map into the directory named by VELLD_ROOT, and how files are opened for
// writing there. A table of root, path and expected result drives the mapping through the
// parameterised RootTest. The RootWrite tests work in a temporary directory of their own and look
// at the files left on disk.
struct RootCase {
    const char *root; // nullptr: unset
    const char *path;
    const char *expected;
};

class RootTest : public ::testing::TestWithParam<RootCase> {
protected:
    // The variable belongs to the whole process, so it is removed after each case.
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

// Trailing slashes of the root are dropped, so "/srv/dev1//" still joins with one slash, and "/"
// acts like no root. The cases are named by index because test names may not contain the slashes
// of a path.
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
    // The process id keeps test runs at the same time apart.
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("velld-root-" + std::to_string(getpid()));
    setenv("VELLD_ROOT", dir.c_str(), 1);
    // Not even the root directory exists yet, so the call has to create it along with mnt and
    // deep.
    FILE *f = vell_root_fopen_write("/mnt/deep/startup-config", "w");
    ASSERT_NE(f, nullptr);
    std::fputs("x\n", f);
    std::fclose(f);
    EXPECT_TRUE(std::filesystem::exists(dir / "mnt/deep/startup-config"));
    unsetenv("VELLD_ROOT");
    std::filesystem::remove_all(dir);
}

// A private file is the owner's alone whatever the umask: a new one, and one
// that was readable by all, which is also truncated.
TEST(RootWrite, PrivateFileIsForTheOwnerOnly)
{
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("velld-root-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / "startup-config";
    // Returns the permission bits without the file type, or -1 if the file is missing, which
    // cannot equal 0600.
    auto mode = [&] {
        struct stat st {};
        return stat(file.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    };
    // With a mask of 0 nothing is taken from the mode asked for, so 0600 has to come from the
    // function itself. The mask is process-wide and is put back at the end.
    const mode_t old_mask = umask(0);
    for (bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "existing file" : "new file");
        if (existed) {
            // Eleven bytes of old content, so the final size of 2 shows that the file was
            // truncated.
            std::ofstream(file) << "old secret\n";
            std::filesystem::permissions(file, std::filesystem::perms(0644));
        }
        FILE *f = vell_root_fopen_private(file.string());
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(mode(), 0600);
        EXPECT_NE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC, 0);
        std::fputs("x\n", f);
        std::fclose(f);
        EXPECT_EQ(std::filesystem::file_size(file), 2u);
    }
    umask(old_mask);
    std::filesystem::remove_all(dir);
}

} // namespace
