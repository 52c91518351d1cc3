// Emulated firmware: the restart of the device, a re-execution of the
// running program with its arguments. Every descriptor is marked
// close-on-exec first, so that the new run opens its sockets afresh.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fw_emul.h"
#include "fw_services.h"

namespace {

void fw_close_on_exec_all()
{
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return;
    const int own = dirfd(d);
    while (dirent *e = readdir(d)) {
        char *end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || fd <= 2 || fd == own)
            continue;
        const int flags = fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0)
            fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    closedir(d);
}

} // namespace

extern "C" int sal_sys_reboot(void)
{
    if (fw_fail(__func__))
        return -1;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (size_t pos = 0; pos < all.size();) {
        const size_t end = all.find('\0', pos);
        args.push_back(all.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }
    if (args.empty())
        return -1;
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    fw_journal(__func__);
    std::fflush(nullptr);
    fw_close_on_exec_all();
    execv("/proc/self/exe", argv.data());
    return -1;
}
