// velld-shell [--root DIR] e|d|v
//
// Sends one command to the debug shell of a running velld and prints its
// answer: "e" enables the protocol, "d" disables it, "v" asks the version.
// The daemon's socket is <root>/tmp/vell/usock; the answer comes back to
// <root>/tmp/vell/csock, which this tool binds for the exchange. The root is
// --root, else VELLD_ROOT, else "/".
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Bad usage: the usage on standard error, exit status 2; asked for with
// --help: on standard output, 0.
int usage(FILE *to = stderr)
{
    std::fprintf(to, "usage: velld-shell [--root DIR] e|d|v\n");
    return to == stderr ? 2 : 0;
}

bool make_addr(const std::string &path, sockaddr_un &addr, socklen_t &len)
{
    std::memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path))
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const char *env_root = std::getenv("VELLD_ROOT");
    std::string root = env_root && *env_root ? env_root : "/";
    std::string command;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--root" && i + 1 < argc)
            root = argv[++i];
        else if (a == "-h" || a == "--help")
            return usage(stdout);
        else if (command.empty() && a != "--root")
            command = a;
        else
            return usage();
    }
    if (command != "e" && command != "d" && command != "v")
        return usage();

    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    const std::string dir = (root == "/" ? "" : root) + "/tmp/vell";
    const std::string server = dir + "/usock", client = dir + "/csock";

    sockaddr_un to, me;
    socklen_t to_len = 0, me_len = 0;
    if (!make_addr(server, to, to_len) || !make_addr(client, me, me_len)) {
        std::fprintf(stderr, "velld-shell: socket path too long: %s\n", dir.c_str());
        return 1;
    }
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::fprintf(stderr, "velld-shell: socket: %s\n", std::strerror(errno));
        return 1;
    }
    unlink(client.c_str());
    if (bind(fd, reinterpret_cast<sockaddr *>(&me), me_len) != 0) {
        std::fprintf(stderr, "velld-shell: cannot bind %s: %s\n", client.c_str(), std::strerror(errno));
        close(fd);
        return 1;
    }

    int status = 1;
    if (sendto(fd, command.data(), command.size(), 0, reinterpret_cast<sockaddr *>(&to), to_len) < 0) {
        std::fprintf(stderr, "velld-shell: no daemon at %s: %s\n", server.c_str(), std::strerror(errno));
    } else {
        pollfd p{fd, POLLIN, 0};
        char buf[128];
        ssize_t n = -1;
        if (poll(&p, 1, 2000) > 0)
            n = recv(fd, buf, sizeof(buf) - 1, 0);
        if (n >= 0) {
            std::printf("%.*s\n", static_cast<int>(n), buf);
            status = 0;
        } else {
            std::fprintf(stderr, "velld-shell: the daemon did not answer within 2 s\n");
        }
    }
    close(fd);
    unlink(client.c_str());
    return status;
}
