// The switch driver's device.
#include "glue_util.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

#include "glue.h"
#include "vell_root.h"

// Handles one driver request per call, opening the device, passing the record to ioctl and closing
// again, so no descriptor outlives the call.
extern "C" int glue_util_ioctl(unsigned int command, void *record)
{
    const std::string path = vell_root_path("/dev/ski");
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return GLUE_RC_NO_DEVICE;
    int rc = ioctl(fd, command, record);
    close(fd);
    return rc;
}
