/* The switch firmware's service libraries, as the daemon calls them.
 * On a switch the firmware provides them; on a host, src/firmware emulates them. */
#ifndef VELL_FW_SERVICES_H
#define VELL_FW_SERVICES_H

#ifdef __cplusplus
extern "C" {
#endif

/* System: logical port count (ports are numbered from 0). */
int sys_logic_port_num_ret(void);

/* System: one debug line of a firmware module. */
void sys_dbg(int level, const char *func, int line, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

#ifdef __cplusplus
}
#endif

#endif
