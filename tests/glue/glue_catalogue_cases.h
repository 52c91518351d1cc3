// The catalogue as the catalogue tests read it: every function with its
// parameters, their record places and accepted values, and a call of it
// through uniform arguments.
//
// Each driver module's lines are expanded in a unit of their own
// (glue_catalogue_module.inc, one generated source per module) that registers
// them here; catalogue() and record_sizes() join what all units registered.
// The units leave GoogleTest out, so that each compiles quickly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "glue.h"
#include "glue_local.h"

namespace glue_test {

constexpr std::uint32_t any = 0xFFFFFFFFu;

enum class Kind { Port, Word, In, Out, InOut, Str, NStr, OStr };

struct Param {
    Kind kind;
    std::size_t off;  // record byte
    std::uint32_t lo; // words: accepted range and the code outside it
    std::uint32_t hi;
    int code;
    std::size_t size; // bytes in the record (strings: the whole field)
    std::size_t len;  // strings: longest
};

// An argument that converts to whatever the function's parameter is.
struct Arg {
    std::uint32_t v = 0;
    void *p = nullptr;
    operator std::uint32_t() const { return v; }
    template <class T>
    operator T *() const
    {
        return static_cast<T *>(p);
    }
};

enum class Body { GEN, HAND, MULTI };

struct Case {
    const char *name;
    int mod;
    int idx;
    bool exported;
    Body body;
    std::vector<Param> params;
    int (*call)(Arg *);
};

// What one module unit expanded: its GLUE_MODULE lines (module, record
// bytes) and its functions, in catalogue order.
struct Module {
    int select;
    std::vector<std::pair<int, std::size_t>> sizes;
    std::vector<Case> cases;
};

// Adds a module unit's lines; made by a static object of that unit.
struct Registration {
    explicit Registration(const Module &m);
};

// The registered modules by GLUE_SELECT, and the one of a number.
const std::map<int, const Module *> &modules();
const Module &module(int select);

// All registered functions, module by module; all record sizes.
const std::vector<Case> &catalogue();
const std::map<int, std::size_t> &record_sizes();

} // namespace glue_test

// Catalogue descriptors into Param values.
#define TP(d) GLUE_CAT(TP_, d)
#define TP_GA_NONE
#define TP_GA_PORT(w, n) ::glue_test::Param{::glue_test::Kind::Port, 4 * (w), 0, ::glue_test::any, GLUE_RC_PORT, 4, 0}
#define TP_GA_U(w, n) ::glue_test::Param{::glue_test::Kind::Word, 4 * (w), 0, ::glue_test::any, 0, 4, 0}
#define TP_GA_EN(w, n) ::glue_test::Param{::glue_test::Kind::Word, 4 * (w), 0, 1, GLUE_RC_VALUE, 4, 0}
#define TP_GA_MAX(w, n, max, rc) ::glue_test::Param{::glue_test::Kind::Word, 4 * (w), 0, max, rc, 4, 0}
#define TP_GA_RNG(w, n, lo, hi, rc) ::glue_test::Param{::glue_test::Kind::Word, 4 * (w), lo, hi, rc, 4, 0}
#define TP_GA_VID(w, n) ::glue_test::Param{::glue_test::Kind::Word, 4 * (w), 1, 4094, GLUE_RC_VLAN, 4, 0}
#define TP_GA_IN(off, n, T) ::glue_test::Param{::glue_test::Kind::In, off, 0, 0, 0, sizeof(T), 0}
#define TP_GA_OUT(off, n, T) ::glue_test::Param{::glue_test::Kind::Out, off, 0, 0, 0, sizeof(T), 0}
#define TP_GA_IO(off, n, T) ::glue_test::Param{::glue_test::Kind::InOut, off, 0, 0, 0, sizeof(T), 0}
#define TP_GA_OW(w, n) ::glue_test::Param{::glue_test::Kind::Out, 4 * (w), 0, 0, 0, 4, 0}
#define TP_GA_STR(off, n, len) ::glue_test::Param{::glue_test::Kind::Str, off, 0, 0, 0, (len) + 1, len}
#define TP_GA_NSTR(off, n, len) ::glue_test::Param{::glue_test::Kind::NStr, off, 0, 0, 0, len, len}
#define TP_GA_OSTR(off, n, len) ::glue_test::Param{::glue_test::Kind::OStr, off, 0, 0, 0, (len) + 1, len}
#define TPS(...) GLUE_MAP(TP, __VA_ARGS__)

// Arguments a[0], a[1], ... for the parameters; none for GA_NONE.
#define T_KEEP(x) x
#define T_EAT(x)
#define TA(i, d) GLUE_CAT(TA_, d)(a[i])
#define TA_GA_NONE T_EAT
#define TA_GA_PORT(...) T_KEEP
#define TA_GA_U(...) T_KEEP
#define TA_GA_EN(...) T_KEEP
#define TA_GA_MAX(...) T_KEEP
#define TA_GA_RNG(...) T_KEEP
#define TA_GA_VID(...) T_KEEP
#define TA_GA_IN(...) T_KEEP
#define TA_GA_OUT(...) T_KEEP
#define TA_GA_IO(...) T_KEEP
#define TA_GA_OW(...) T_KEEP
#define TA_GA_STR(...) T_KEEP
#define TA_GA_NSTR(...) T_KEEP
#define TA_GA_OSTR(...) T_KEEP
#define TAS(...) GLUE_CAT(TAS_, GLUE_NARG(__VA_ARGS__))(__VA_ARGS__)
#define TAS_1(p0) TA(0, p0)
#define TAS_2(p0, p1) TA(0, p0), TA(1, p1)
#define TAS_3(p0, p1, p2) TA(0, p0), TA(1, p1), TA(2, p2)
#define TAS_4(p0, p1, p2, p3) TA(0, p0), TA(1, p1), TA(2, p2), TA(3, p3)
#define TAS_5(p0, p1, p2, p3, p4) TA(0, p0), TA(1, p1), TA(2, p2), TA(3, p3), TA(4, p4)
#define TAS_6(p0, p1, p2, p3, p4, p5) TA(0, p0), TA(1, p1), TA(2, p2), TA(3, p3), TA(4, p4), TA(5, p5)
