// The account a command acts as: the user name and password, from the
// options, the environment or a prompt.
#pragma once

#include <optional>
#include <string>

#include "vell_ops.h"

namespace vellctl {

struct credentials {
    std::string user;
    vell_client::bytes field; // the request's 128-byte credentials field
};

// User from --user or VELLCTL_USER (or a prompt); password from
// --password-file, --insecure-password, VELLCTL_PASSWORD or a prompt that
// does not echo.
credentials get_credentials();

// Reads a line from the terminal without echo; nullopt without a terminal.
std::optional<std::string> prompt_secret(const std::string &question);
// The first line of a file holding a password.
std::string read_secret_file(const std::string &path);

} // namespace vellctl
