// tftpd-hpa's in.tftpd for the transfer tests: unpacked into the build tree
// by tools/tftp/fetch-tftpd.sh on first use (installing the package would
// start a host service) and run in the foreground inside a test namespace.
#pragma once

#include <sys/types.h>

#include <string>

// The device's TFTP client (build/velld-tftp), to be linked at
// $VELLD_ROOT/usr/bin/tftp of an emulated device.
const char *velld_tftp_binary();

// The unpacked in.tftpd, or "" when it cannot be had.
std::string tftpd_path();

// Starts in.tftpd in namespace ns, bound to ip port 69, serving dir and
// taking new files into it, its output appended to log. Returns its pid once
// the port is taken, or -1 (nothing left running) when it does not start
// within two seconds.
pid_t start_tftpd(const std::string &ns, const std::string &ip, const std::string &dir, const std::string &log);

// Stops a server started by start_tftpd: SIGTERM, SIGKILL after two seconds.
void stop_tftpd(pid_t pid);
