// Debug shell: a UNIX-domain datagram socket for local tools.
#pragma once

extern int g_shellSock;

int vell_shell_start();
int vell_shell_stop();
int vell_shell_thread(const char *name);
