// Debug shell socket: a local tool switches the protocol on and off and asks
// for the version through a UNIX-domain datagram socket.
#include "vell_shell.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "vell.h"
#include "vell_debug.h"
#include "vell_root.h"

std::atomic<int> g_shellSock{0};

namespace {

constexpr const char *kShellDir = "/tmp/vell";
constexpr const char *kShellSock = "usock";
constexpr const char *kShellClient = "csock";
constexpr int kShellBufLen = 100;

std::string shell_path(const char *name)
{
    char rel[64];
    std::snprintf(rel, sizeof(rel), "%s/%s", kShellDir, name);
    return vell_root_path(rel);
}

// Fills a socket address with the path; false when it does not fit.
bool shell_addr(const std::string &path, sockaddr_un &addr, socklen_t &len)
{
    std::memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path))
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

// The reply text of one command datagram.
const char *shell_command(std::string_view cmd, char *version, size_t version_len)
{
    if (cmd == "e")
        return vell_run_state(1, 1) == -1 ? "Enable fail" : "Enable OK";
    if (cmd == "d")
        return vell_run_state(1, 0) == -1 ? "Disable fail" : "Disable OK";
    if (cmd == "v") {
        std::snprintf(version, version_len, "%d.%d.%d", 0, 1, 22029);
        return version;
    }
    return "Unknown command";
}

} // namespace

int vell_shell_start()
{
    int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -2;

    const std::string path = shell_path(kShellSock);
    // The directory and a stale socket of an earlier run.
    vell_root_make_parents(path);
    VELL_DBG(VELL_DBG_GENERAL, "shell socket path %s\n", path.c_str());
    unlink(path.c_str());

    sockaddr_un addr;
    socklen_t len = 0;
    // Linux creates the socket file with the mode of the socket itself, so
    // the file is never open to others, not even between bind and chmod.
    fchmod(s, 0600);
    if (!shell_addr(path, addr, len) || bind(s, reinterpret_cast<sockaddr *>(&addr), len) < 0) {
        VELL_ERR(VELL_DBG_GENERAL, "shell socket bind fail\n");
        close(s);
        return -3;
    }
    // Only the device's administrator may switch the protocol off.
    chmod(path.c_str(), 0600);
    // Published only once it is ready: a stop from the signal thread closes
    // either nothing or the whole socket, and one that came meanwhile is
    // carried out here.
    g_shellSock = s;
    if (vell_get_loop_flag() < 0)
        vell_shell_stop();
    return 0;
}

int vell_shell_stop()
{
    const int fd = g_shellSock.exchange(0);
    if (fd > 0) {
        // Ends the shell thread's wait at once.
        shutdown(fd, SHUT_RDWR);
        close(fd);
        unlink(shell_path(kShellSock).c_str());
    }
    return 0;
}

int vell_shell_thread(const char *)
{
    if (g_shellSock <= 0)
        return -1;
    const std::string reply_path = shell_path(kShellClient);
    sockaddr_un reply_addr;
    socklen_t reply_len = 0;
    const bool reply_ok = shell_addr(reply_path, reply_addr, reply_len);

    while (vell_get_loop_flag() >= 0) {
        const int fd = g_shellSock;
        if (fd <= 0)
            break;
        // A command is answered when it comes; the wait ends every 3 s to
        // look at the loop flag, and at once when vell_shell_stop shuts the
        // socket down.
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 3000) <= 0 || !(p.revents & POLLIN) || g_shellSock != fd)
            continue;
        char buf[kShellBufLen + 1] = {};
        // MSG_TRUNC: the datagram's whole length, so that a longer one is
        // never taken for its first bytes.
        ssize_t n = recv(fd, buf, kShellBufLen, MSG_DONTWAIT | MSG_TRUNC);
        if (g_shellSock != fd)
            continue; // stopped meanwhile: what the shut socket gave is no command
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                sleep(1);
            continue;
        }
        const int read_len = n > kShellBufLen ? kShellBufLen : static_cast<int>(n);
        std::printf("recv msg read_len:%d, buf:%s\n", read_len, buf);
        VELL_DBG(VELL_DBG_SHELL, "Shell recv : %s\n", buf);

        char version[32] = {};
        const char *reply = n >= kShellBufLen
                                ? "Unknown command"
                                : shell_command(std::string_view(buf, static_cast<size_t>(n)), version, sizeof(version));
        VELL_DBG(VELL_DBG_SHELL, "Shell reply: %s\n", reply);
        std::printf("Shell reply: %s\n", reply);

        if (!reply_ok || sendto(fd, reply, std::strlen(reply), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&reply_addr),
                                reply_len) < 0)
            std::printf("send failed, errno:%s\n, addr:%s, len:%d\n", std::strerror(errno), reply_path.c_str(),
                        static_cast<int>(reply_len));
    }
    return 0;
}
