// A temporary device root for tests of the platform adapter and the
// emulated firmware: profile, protocol settings, resolv.conf.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fw_emul.h"

class DeviceRoot {
public:
    DeviceRoot()
    {
        static int serial;
        dir_ = std::filesystem::temp_directory_path() /
               ("velld-unit-" + std::to_string(getpid()) + "-" + std::to_string(++serial));
        std::filesystem::create_directories(dir_ / "etc/velld");
        setenv("VELLD_ROOT", dir_.c_str(), 1);
        unsetenv("VELLD_FW_FAIL");
        fw_emul_reset();
    }
    ~DeviceRoot()
    {
        unsetenv("VELLD_ROOT");
        unsetenv("VELLD_FW_FAIL");
        fw_emul_reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    DeviceRoot(const DeviceRoot &) = delete;
    DeviceRoot &operator=(const DeviceRoot &) = delete;

    const std::filesystem::path &dir() const { return dir_; }

    // Writes a file under the root (path relative to it).
    void write(const std::string &rel, const std::string &text) const
    {
        auto p = dir_ / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }

    std::string read(const std::string &rel) const
    {
        std::ifstream in(dir_ / rel);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Fails the named firmware functions (comma-separated); "" clears. The
    // firmware reads the variable once, so it is told to read it again.
    static void fail(const char *functions)
    {
        setenv("VELLD_FW_FAIL", functions, 1);
        fw_fail_reload();
    }

private:
    std::filesystem::path dir_;
};
