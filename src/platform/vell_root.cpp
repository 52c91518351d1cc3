// Device paths under VELLD_ROOT.
#include "vell_root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

// Maps device paths into the tree named by VELLD_ROOT and opens files there for writing.
// vell_root_fopen_write resolves its path and creates the parents itself, while
// vell_root_fopen_private needs a resolved path whose parents exist. The variable is read at each
// call, so nothing is cached.
std::string vell_root_path(const char *device_path)
{
    std::string path = device_path ? device_path : "";
    const char *root = std::getenv("VELLD_ROOT");
    if (!root || !*root)
        return path;
    std::string base = root;
    // A root of "/tmp/dev//" becomes "/tmp/dev"; a lone "/" is kept for the test below.
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    if (base == "/")
        return path;
    if (path.empty() || path.front() != '/')
        return base + "/" + path;
    return base + path;
}

int vell_root_make_parents(const std::string &resolved)
{
    // Stops before the last component: "/a/b/c" creates "/a" and "/a/b".
    for (size_t pos = resolved.find('/', 1); pos != std::string::npos; pos = resolved.find('/', pos + 1)) {
        std::string dir = resolved.substr(0, pos);
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
            return -1;
    }
    return 0;
}

FILE *vell_root_fopen_write(const char *device_path, const char *mode)
{
    std::string resolved = vell_root_path(device_path);
    if (vell_root_make_parents(resolved) != 0)
        return nullptr;
    // Close-on-exec: a restart re-executes the daemon, and no file it has
    // open may outlive the image.
    const std::string cloexec = std::string(mode ? mode : "") + "e";
    return std::fopen(resolved.c_str(), cloexec.c_str());
}

FILE *vell_root_fopen_private(const std::string &resolved)
{
    const int fd = open(resolved.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    // open keeps the mode of a file that exists already.
    if (fchmod(fd, 0600) != 0) {
        close(fd);
        return nullptr;
    }
    FILE *f = fdopen(fd, "w");
    // fdopen owns the descriptor only on success.
    if (!f)
        close(fd);
    return f;
}
