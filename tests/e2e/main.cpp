// End-to-end tests: real velld processes in network namespaces of their own.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "testlan.h"

namespace {

// Removes the namespaces that an earlier run, killed before its own clean-up,
// left behind: those named after a process that no longer exists.
void remove_stale_namespaces()
{
    std::error_code ec;
    for (auto &entry : std::filesystem::directory_iterator("/run/netns", ec)) {
        std::string name = entry.path().filename();
        for (const char *prefix : {"velld-dev-", "velld-cli-"}) {
            if (name.rfind(prefix, 0) != 0)
                continue;
            pid_t owner = static_cast<pid_t>(std::atol(name.c_str() + std::string(prefix).size()));
            if (owner > 0 && kill(owner, 0) != 0)
                TestLan::run_in("", {"ip", "netns", "del", name});
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (geteuid() != 0) {
        std::fprintf(stderr, "end-to-end tests need root (network namespaces); skipped\n");
        ::testing::GTEST_FLAG(filter) = "-*";
    }
    remove_stale_namespaces();
    return RUN_ALL_TESTS();
}
