// vellctl and a device whose firmware is upgraded with a real image and
// whose restarts take time: the version it reports, and how long
// `reboot --wait` waits.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testlan_tftpd.h"
#include "vellctl_lan.h"

using json = nlohmann::json;
namespace fs = std::filesystem;

#ifndef VELLD_IMAGE_BINARY
#error "VELLD_IMAGE_BINARY must name the velld-image under test"
#endif

namespace {

// Environment entries for vellctl. They have to match the user and password in the device profile
// below, or every command that logs in is refused.
const std::vector<std::string> kCreds = {"VELLCTL_USER=admin", "VELLCTL_PASSWORD=Adm1n-pw"};

// Runs velld-image; its exit status.
int velld_image(const std::vector<std::string> &args)
{
    // execv wants mutable char pointers and a closing null. The pointers borrow from args, which
    // outlives the call.
    std::vector<char *> argv = {const_cast<char *>("velld-image")};
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // execv returns only when it fails. _exit then ends the child without running the test
        // process's exit handlers, and the parent sees 127.
        execv(VELLD_IMAGE_BINARY, argv.data());
        _exit(127);
    }
    // A failed fork, a failed wait and a death by signal all come back as -1, so comparing with 0
    // catches each of them.
    int status = -1;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Counts the start-up line in the output of device 0. The test reads it as one per boot: 2 after
// the upgrade, 3 after the first reboot.
size_t starts(const DeviceLan &lan)
{
    const std::string out = lan.output(0);
    size_t n = 0;
    for (size_t pos = out.find("Recv thread runs\n"); pos != std::string::npos;
         pos = out.find("Recv thread runs\n", pos + 1))
        n++;
    return n;
}

TEST(VellctlBoot, UpgradedVersionInInfoAndRebootWaitCountsTheBoot)
{
    DeviceLan lan{{"ip = 198.18.1.1\nuser = admin\npassword = Adm1n-pw\nfirmware = 1.0.0\nboot_seconds = 3\n"}};
    const fs::path dir = fs::temp_directory_path() / ("vellctl-boot-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::all);
    const pid_t server = start_tftpd(lan.client_ns(), "198.18.1.2", dir.string(), dir.string() + ".log");
    // Declared after lan, so it is destroyed first and the server stops while the LAN still
    // exists. It also runs when an ASSERT leaves the test early. The error_code overloads keep the
    // destructor from throwing.
    struct cleanup {
        pid_t server;
        fs::path dir;
        ~cleanup()
        {
            stop_tftpd(server);
            std::error_code ec;
            fs::remove_all(dir, ec);
            fs::remove(dir.string() + ".log", ec);
        }
    } done{server, dir};
    ASSERT_GT(server, 0) << "in.tftpd could not be unpacked or started";
    auto run = [&](std::vector<std::string> a, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        a.insert(a.begin(), {"--device", "198.18.1.1"});
        return lan.vellctl(a, kCreds, limit);
    };
    // Gives an empty string when info fails, so the comparison fails instead of the JSON parser
    // throwing on missing output.
    auto firmware = [&] {
        auto r = run({"info", "--json"});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.status == 0 ? json::parse(r.out)[0]["result"]["firmware"].get<std::string>() : "";
    };
    ASSERT_EQ(firmware(), "1.0.0");

    // The temporary stream closes at the end of the statement, so all 5000 bytes are on disk
    // before velld-image reads them.
    std::ofstream(dir / "kernel.bin", std::ios::binary) << std::string(5000, 'K');
    ASSERT_EQ(velld_image({"--model", "VS-2010", "--version", "1.1.0", "--payload", (dir / "kernel.bin").string(), "-o",
                           (dir / "fw-1.1.0.bix").string()}),
              0);
    auto r = run({"upgrade", "--server", "198.18.1.2", "--file", "fw-1.1.0.bix", "--interval", "0.2"},
                 std::chrono::seconds(60));
    ASSERT_EQ(r.status, 0) << r.err;
    // The restart after the upgrade boots for 3 s too.
    for (int i = 0; i < 500 && starts(lan) < 2; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The polling gives up after 500 x 20 ms = 10 s, well beyond the 3 s boot. Exactly two starts
    // are wanted: the first boot and the one after the upgrade.
    ASSERT_EQ(starts(lan), 2u) << lan.output(0);
    EXPECT_EQ(firmware(), "1.1.0");

    r = run({"reboot", "--wait", "--json"}, std::chrono::seconds(100));
    ASSERT_EQ(r.status, 0) << r.err;
    auto j = json::parse(r.out);
    ASSERT_TRUE(j[0]["result"]["back_after_ms"].is_number_integer()) << j;
    // boot_seconds = 3 sets this floor. A wait satisfied by an answer from before the device went
    // down would report less.
    EXPECT_GE(j[0]["result"]["back_after_ms"].get<int>(), 3000);
    EXPECT_EQ(starts(lan), 3u);
    EXPECT_EQ(firmware(), "1.1.0") << "the flashed version stays";

    // The same wait in words.
    r = run({"reboot", "--wait"}, std::chrono::seconds(100));
    ASSERT_EQ(r.status, 0) << r.err;
    // "back after " is 11 characters long, so the text begins at the number, and stod stops at the
    // unit behind it.
    const std::string said = r.out.substr(r.out.rfind("back after ") + 11);
    EXPECT_GE(std::stod(said), 3.0) << r.out;
}

} // namespace
