// Switch-driver glue, module 2: ACLs and their entries, port binding, layer-4
// port ranges, CPU-protection classes.
#include "glue_engine.h"

#define GLUE_SELECT 2
#include "glue_define.inc"

namespace {

using glue::u32;

// One packet kind (driver number, word 0) into one CPU-protection class (word 1).
using ClassSet = glue::Req<2, 9, glue::Sig<glue::Plain<0>, glue::Plain<1>>>;

// Assigns the kinds, in order, to classes first .. first + classes - 1: each
// class takes a run of count / classes kinds, the last class the rest.
// Stops at the first failure and returns it.
template <std::size_t N>
int assign(const u32 (&kinds)[N], u32 first, u32 classes)
{
    static_assert(N > 0);
    const std::size_t run = N / classes > 0 ? N / classes : 1;
    for (std::size_t i = 0; i < N; ++i) {
        std::size_t step = i / run;
        if (step > classes - 1)
            step = classes - 1;
        int rc = ClassSet::call(kinds[i], first + static_cast<u32>(step));
        if (rc != 0)
            return rc;
    }
    return 0;
}

constexpr u32 route_kinds[] = {3};
constexpr u32 protocol_kinds[] = {5, 77, 57, 58, 34, 41, 60, 61, 62, 63, 64, 65, 66, 67, 68, 71, 50};
constexpr u32 manage_kinds[] = {48, 46, 47, 59, 74, 75, 76, 2};

} // namespace

// Routed traffic: class 0.
extern "C" int tmx_acl_cpp_set_route_class(void)
{
    return assign(route_kinds, 0, 1);
}

// Protocol traffic: classes 1 to 4.
extern "C" int tmx_acl_cpp_set_protocol_class(void)
{
    return assign(protocol_kinds, 1, 4);
}

// Management traffic: classes 5 to 7.
extern "C" int tmx_acl_cpp_set_manage_class(void)
{
    return assign(manage_kinds, 5, 3);
}
