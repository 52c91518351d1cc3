// Debug shell: a UNIX-domain datagram socket for local tools.
#pragma once

#include <atomic>

// Written by the stop (signal thread), read by the shell thread.
extern std::atomic<int> g_shellSock;

int vell_shell_start();
int vell_shell_stop();
int vell_shell_thread(const char *name);
