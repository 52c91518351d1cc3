// A scratch device for the in-process fuzz targets: a device root of its
// own under the temporary directory, removed when the process exits, and
// standard output sent to /dev/null so that debug dumps cost little.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace fuzz {

// Plain and stored form of the scratch device's password; the stored form
// is what the emulated firmware keeps for "Adm1n-pw".
inline constexpr const char *kUser = "admin";
inline constexpr const char *kPassword = "Adm1n-pw";
inline constexpr const char *kResolv = "nameserver 198.18.0.53\n";

inline std::filesystem::path &device_root()
{
    static std::filesystem::path root;
    return root;
}

inline void write_file(const std::string &rel, const std::string &text)
{
    auto p = device_root() / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

inline void remove_device_root()
{
    std::error_code ec;
    if (!device_root().empty())
        std::filesystem::remove_all(device_root(), ec);
}

// Creates the root, points VELLD_ROOT at it and writes the device profile.
inline void make_device_root()
{
    // In memory where the machine has it: on a disk file system every
    // rewrite of a file flushes it, which would bound the executions.
    std::error_code ec;
    const std::filesystem::path base = std::getenv("TMPDIR") == nullptr && access("/dev/shm", W_OK) == 0
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path(ec);
    std::string tmpl = (base / "velld-fuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    device_root() = tmpl;
    std::atexit(remove_device_root);
    setenv("VELLD_ROOT", tmpl.c_str(), 1);
    unsetenv("VELLD_FW_FAIL");
    write_file("etc/velld/device.conf", std::string("system_name = Fuzz-Sw\nip = 198.18.0.1\nnetmask = 255.255.255.0\n"
                                                    "gateway = 198.18.0.254\nuser = ") +
                                            kUser + "\npassword = " + kPassword + "\n");
    write_file("etc/velld/vell.conf", "enable = 1\ntimer = 0\ndebug = 0\n");
    write_file("etc/resolv.conf", kResolv);
    if (!std::freopen("/dev/null", "w", stdout))
        std::exit(1);
}

} // namespace fuzz
