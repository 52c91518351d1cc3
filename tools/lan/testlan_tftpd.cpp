/*
 * Fetches a TFTP server, runs it as a child process inside a network namespace and stops it again.
 * start_tftpd resolves the binary and its library directory, forks, then probes the port until the
 * server holds it; when that takes too long it calls stop_tftpd itself. A pid it returns belongs
 * to the caller, who has to pass it to stop_tftpd so that the child is reaped.
 */
#include "testlan_tftpd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "testlan.h"

namespace fs = std::filesystem;

namespace {

// The directory of a library unpacked beside the server.
std::string library_dir_of(const std::string &server, const char *lib)
{
    std::error_code ec;
    // Three levels up from CACHE/usr/sbin/in.tftpd is CACHE, so the whole unpacked tree is
    // searched.
    const fs::path base = fs::path(server).parent_path().parent_path().parent_path();
    for (auto it = fs::recursive_directory_iterator(base, ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->path().filename() == lib)
            return it->path().parent_path().string();
    return "";
}

// Tries to bind the port itself and lets go at once. Every bind failure counts as taken, so ip
// must already be an address of the namespace.
bool port_taken(const std::string &ns, const std::string &ip)
{
    NetnsGuard in(ns);
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(69);
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    const bool taken = bind(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0;
    close(s);
    return taken;
}

} // namespace

const char *velld_tftp_binary()
{
    return VELLD_TFTP_BINARY;
}

std::string tftpd_path()
{
    static std::string path;
    if (path.empty()) {
        const std::string cache = VELLD_TFTPD_CACHE;
        if (TestLan::run_in("", {"sh", VELLD_FETCH_TFTPD, cache}) == 0)
            path = cache + "/usr/sbin/in.tftpd";
    }
    return path;
}

pid_t start_tftpd(const std::string &ns, const std::string &ip, const std::string &dir, const std::string &log)
{
    const std::string server = tftpd_path();
    if (server.empty())
        return -1;
    const std::string libs = library_dir_of(server, "libwrap.so.0");
    const std::string addr = ip + ":69";
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        // Set in the child only, so the caller's own environment stays as it was.
        setenv("LD_LIBRARY_PATH", libs.c_str(), 1);
        execlp("ip", "ip", "netns", "exec", ns.c_str(), server.c_str(), "-L", "-s", "-c", "-p", "-u", "root", "-a",
               addr.c_str(), dir.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // The server is up when its port is taken.
    for (int i = 0; i < 100; i++) {
        if (port_taken(ns, ip))
            return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Also reaps a child that could not run the server and exited with 127.
    stop_tftpd(pid);
    return -1;
}

void stop_tftpd(pid_t pid)
{
    // kill would take 0 as the caller's process group and -1 as every process it may signal.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status;
    pid_t got = 0;
    for (int i = 0; i < 100 && (got = waitpid(pid, &status, WNOHANG)) == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // got is still 0 only when all 100 polls, 20 ms apart, found the child running.
    if (got == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}
