// Where the user name and password come from.
#include "credentials.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "vellctl.h"

namespace vc = vell_client;

namespace vellctl {

namespace {

std::string strip_newline(std::string s)
{
    // Carriage returns go too, so a password file with CRLF line ends gives the same password as
    // one with LF. Other white space is kept as part of the value.
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

std::optional<std::string> prompt_line(const std::string &question)
{
    // With standard input redirected there is nobody to ask, so the caller gets nullopt at once.
    // The question goes to standard error to keep it out of the command's output.
    if (!isatty(STDIN_FILENO))
        return std::nullopt;
    std::cerr << question << std::flush;
    std::string line;
    if (!std::getline(std::cin, line))
        return std::nullopt;
    return strip_newline(line);
}

} // namespace

std::optional<std::string> prompt_secret(const std::string &question)
{
    // Opens the terminal itself instead of using standard input, so the prompt still works when
    // input is piped in.
    int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    termios old{};
    const bool term = tcgetattr(fd, &old) == 0;
    if (term) {
        termios quiet = old;
        // Only echo is turned off, so line editing still works. TCSAFLUSH also drops anything
        // typed before the prompt.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    (void)!write(fd, question.data(), question.size());
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n' && line.size() < 1024)
        line.push_back(c);
    // The old settings must be restored before returning, or the user's shell would be left
    // without echo. The newline written next replaces the Enter that was not shown.
    if (term)
        tcsetattr(fd, TCSAFLUSH, &old);
    (void)!write(fd, "\n", 1);
    close(fd);
    return strip_newline(line);
}

std::string read_secret_file(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        throw usage_error("cannot read the password file " + path);
    std::string line;
    std::getline(in, line);
    return strip_newline(line);
}

// The first source that gives a value wins: options come before the environment, and the prompt
// comes last.
credentials get_credentials()
{
    credentials c;
    c.user = g_opt.user;
    if (c.user.empty())
        if (const char *u = std::getenv("VELLCTL_USER"))
            c.user = u;
    if (c.user.empty()) {
        auto u = prompt_line("User: ");
        if (!u || u->empty())
            throw usage_error("no user name: give --user or set VELLCTL_USER");
        c.user = *u;
    }
    std::string password;
    if (!g_opt.password_file.empty())
        password = read_secret_file(g_opt.password_file);
    else if (!g_opt.insecure_password.empty())
        password = g_opt.insecure_password;
    else if (const char *p = std::getenv("VELLCTL_PASSWORD"))
        password = p;
    else {
        auto typed = prompt_secret("Password for " + c.user + ": ");
        if (!typed)
            throw usage_error("no password: give --password-file or set VELLCTL_PASSWORD");
        password = *typed;
    }
    // Base64 turns 3 bytes into 4 characters, so 48 bytes fill exactly 64 and 49 already need 68.
    // The limit therefore counts bytes, and a UTF-8 letter may use several.
    if (vc::base64(c.user).size() > 64 || vc::base64(password).size() > 64)
        throw usage_error("user names and passwords of more than 48 characters do not fit the request");
    c.field = vc::credentials(c.user, password);
    std::fill(password.begin(), password.end(), '\0');
    return c;
}

} // namespace vellctl
