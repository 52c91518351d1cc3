// The one way to the switch driver.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Opens "/dev/ski" read-write, issues ioctl(command, record), closes the
// device and returns the ioctl result; GLUE_RC_NO_DEVICE (512) without a
// request when the device cannot be opened. The command is a plain integer,
// module * 128 + index. On a host the path resolves under VELLD_ROOT.
int glue_util_ioctl(unsigned int command, void *record);

#ifdef __cplusplus
}
#endif
