// The switch driver, as the glue functions reach it.
#include "glue_double.h"
#include "glue_util.h"

namespace glue_test {

Driver &driver()
{
    static Driver d;
    return d;
}

} // namespace glue_test

extern "C" int glue_util_ioctl(unsigned int command, void *record)
{
    glue_test::Driver &d = glue_test::driver();
    auto *bytes = static_cast<unsigned char *>(record);
    d.requests.push_back({command, std::vector<unsigned char>(bytes, bytes + d.capture)});
    return d.answer ? d.answer(command, bytes, d.capture) : 0;
}
