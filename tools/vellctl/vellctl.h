// What every part of vellctl shares: the root options, the exit status,
// usage errors and complaints.
#pragma once

#include <stdexcept>
#include <string>

#include "vell_ops.h"

namespace vellctl {

// Exit status.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kNoReply = 3;
constexpr int kCredentials = 4;

// Bad usage: the command ends with kUsage and the reason.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The options before the command (main.cpp registers them).
struct options {
    std::string iface;
    double timeout = 2;
    bool json = false;
    bool hex = false;
    std::string device;
    bool all = false;
    int max_devices = 64; // --all acts on this many devices at most
    std::string user;
    std::string password_file;
    std::string insecure_password;
};

extern options g_opt;

// A line on standard error, "vellctl: " before it.
void complain(const std::string &line);

// An argument that is to be an IPv4 address; what names it in the error.
vell_client::ipv4_t need_ipv4(const std::string &text, const std::string &what);

} // namespace vellctl
