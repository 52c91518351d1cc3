// Switch-driver glue, module 0: system MAC and IP address, system information
// and status, clocks, reset status; CPU-protection rates.
#include "glue_engine.h"

#define GLUE_SELECT 0
#include "glue_define.inc"

namespace {

using glue::u32;

// CPU-protection rate records are two words: the class, then the rate.
constexpr std::size_t rate_bytes = 8;
using RateSet = glue::Req<0, 7, glue::Sig<glue::Plain<0>, glue::Plain<1>>, rate_bytes>;
using RateGet = glue::Req<0, 73, glue::Sig<glue::Plain<0>, glue::Out<4, u32>>, rate_bytes>;
// Rate type 3 has a rate of its own, alone in the record.
using RateSetAlone = glue::Req<0, 8, glue::Sig<glue::Plain<0>>, rate_bytes>;
using RateGetAlone = glue::Req<0, 74, glue::Sig<glue::Out<0, u32>>, rate_bytes>;

enum RateType : u32 { rate_management = 0, rate_route = 1, rate_protocol = 2, rate_own = 3 };

int set_classes(u32 first, u32 last, u32 rate)
{
    for (u32 cls = first; cls <= last; ++cls) {
        int rc = RateSet::call(cls, rate);
        if (rc != 0)
            return rc;
    }
    return 0;
}

} // namespace

// Management traffic is classes 5 to 7, route traffic class 0, protocol
// traffic classes 1 to 4; each class of the type gets the rate in turn.
extern "C" int tmx_cpp_set_rate(uint32_t type, uint32_t rate)
{
    switch (type) {
    case rate_management:
        return set_classes(5, 7, rate);
    case rate_route:
        return set_classes(0, 0, rate);
    case rate_protocol:
        return set_classes(1, 4, rate);
    case rate_own:
        return RateSetAlone::call(rate);
    default:
        return 0;
    }
}

// The rate of a type is that of its first class. An unknown type reads as 0.
extern "C" int tmx_cpp_get_rate(uint32_t type, uint32_t *rate)
{
    if (!rate)
        return GLUE_RC_NULL;
    switch (type) {
    case rate_management:
        return RateGet::call(5, rate);
    case rate_route:
        return RateGet::call(0, rate);
    case rate_protocol:
        return RateGet::call(1, rate);
    case rate_own:
        return RateGetAlone::call(rate);
    default:
        *rate = 0;
        return 0;
    }
}
