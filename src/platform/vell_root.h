// Device paths. Every absolute path of the device resolves under the
// directory named by VELLD_ROOT, so that an emulated device keeps its files
// in a tree of its own; unset or empty, the real paths are used.
#pragma once

#include <cstdio>
#include <string>

// The resolved form of an absolute device path.
std::string vell_root_path(const char *device_path);

// Creates the missing parent directories of a resolved path. 0 or -1.
int vell_root_make_parents(const std::string &resolved);

// Opens a device file for writing, creating its missing parents first.
// The mode is that of fopen.
FILE *vell_root_fopen_write(const char *device_path, const char *mode);

// Creates or truncates a resolved path for writing, for a file that holds a
// credential or a community: created 0600 whatever the umask, an existing
// file tightened to 0600 before anything is written to it; close-on-exec.
FILE *vell_root_fopen_private(const std::string &resolved);
