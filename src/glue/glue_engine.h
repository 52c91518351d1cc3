// How a glue function makes its request: the parameter descriptors of the
// catalogue as types, and the one request template that checks the
// arguments, fills the record, calls the driver and copies results out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fw_services.h"
#include "glue.h"
#include "glue_local.h"
#include "glue_util.h"

namespace glue {

using u32 = std::uint32_t;

// Record bytes of each driver module.
constexpr std::size_t record_bytes(int module)
{
    switch (module) {
#define GLUE_MODULE(mod, bytes) \
    case mod:                   \
        return bytes;
#include "glue_catalogue.def"
    default:
        return 0;
    }
}

// A request record: on the caller's stack, zeroed, word aligned.
template <std::size_t Bytes>
struct alignas(8) Record {
    unsigned char bytes[Bytes];
};

// Descriptor interface: arg type; the last record byte used (end); the four
// checks, run in the order port, value, pointer, length across all the
// parameters; put before the request; get after a successful one.
template <class Arg>
struct Param {
    using arg = Arg;
    static int port_check(Arg) { return 0; }
    static int value_check(Arg) { return 0; }
    static int ptr_check(Arg) { return 0; }
    static int len_check(Arg) { return 0; }
    static void put(unsigned char *, Arg) {}
    static void get(const unsigned char *, Arg) {}
};

// A 32-bit word at word W, accepted from Lo to Hi, else Code.
template <unsigned W, u32 Lo, u32 Hi, int Code>
struct Word : Param<u32> {
    static constexpr std::size_t end = 4 * (W + 1);
    static int value_check(u32 v)
    {
        if constexpr (Lo > 0)
            if (v < Lo)
                return Code;
        if constexpr (Hi < 0xFFFFFFFFu)
            if (v > Hi)
                return Code;
        return 0;
    }
    static void put(unsigned char *rec, u32 v) { std::memcpy(rec + 4 * W, &v, 4); }
};

constexpr u32 any = 0xFFFFFFFFu;
template <unsigned W>
using Plain = Word<W, 0, any, 0>;

// A logical port index at word W: below the port count, else GLUE_RC_PORT.
template <unsigned W>
struct Port : Word<W, 0, any, 0> {
    static int port_check(u32 port)
    {
        int count = sys_logic_port_num_ret();
        return (count > 0 && port < static_cast<u32>(count)) ? 0 : GLUE_RC_PORT;
    }
};

template <class P>
int null_check(P p)
{
    return p ? 0 : GLUE_RC_NULL;
}

// A block copied into the record at byte Off.
template <std::size_t Off, class T>
struct In : Param<const T *> {
    static constexpr std::size_t end = Off + sizeof(T);
    static int ptr_check(const T *p) { return null_check(p); }
    static void put(unsigned char *rec, const T *p) { std::memcpy(rec + Off, p, sizeof(T)); }
};

// A block copied out of the record from byte Off.
template <std::size_t Off, class T>
struct Out : Param<T *> {
    static constexpr std::size_t end = Off + sizeof(T);
    static int ptr_check(T *p) { return null_check(p); }
    static void get(const unsigned char *rec, T *p) { std::memcpy(p, rec + Off, sizeof(T)); }
};

// A block copied in, and back out on success.
template <std::size_t Off, class T>
struct InOut : Out<Off, T> {
    static void put(unsigned char *rec, T *p) { std::memcpy(rec + Off, p, sizeof(T)); }
};

// A string of at most Len characters at byte Off. Terminated: the field has
// Len + 1 bytes and the string its terminator; otherwise the field has Len
// bytes and a string of Len characters fills it.
template <std::size_t Off, std::size_t Len, bool Terminated>
struct Str : Param<const char *> {
    static constexpr std::size_t end = Off + Len + (Terminated ? 1 : 0);
    static int ptr_check(const char *s) { return null_check(s); }
    static int len_check(const char *s) { return strnlen(s, Len + 1) > Len ? GLUE_RC_VALUE : 0; }
    static void put(unsigned char *rec, const char *s) { std::memcpy(rec + Off, s, strnlen(s, Len)); }
};

// A string read back from a field of Len + 1 bytes at byte Off into a caller
// buffer of Len + 1 bytes; always terminated.
template <std::size_t Off, std::size_t Len>
struct OStr : Param<char *> {
    static constexpr std::size_t end = Off + Len + 1;
    static int ptr_check(char *s) { return null_check(s); }
    static void get(const unsigned char *rec, char *s)
    {
        const char *field = reinterpret_cast<const char *>(rec + Off);
        std::size_t n = strnlen(field, Len);
        std::memcpy(s, field, n);
        s[n] = '\0';
    }
};

template <class... D>
struct Sig {};

// One request: command Mod * 128 + Idx, a record of Bytes.
template <int Mod, int Idx, class S, std::size_t Bytes = record_bytes(Mod)>
struct Req;

template <int Mod, int Idx, class... D, std::size_t Bytes>
struct Req<Mod, Idx, Sig<D...>, Bytes> {
    static_assert(Mod >= 0 && Idx > 0 && Idx < 128, "command index");
    static_assert(Bytes > 0, "module without a record size");
    static_assert(((D::end <= Bytes) && ...), "parameter outside the record");
    static constexpr unsigned command = Mod * 128 + Idx;

    static int call(typename D::arg... a)
    {
        int rc = 0;
        if (!(((rc = D::port_check(a)) == 0) && ...) || !(((rc = D::value_check(a)) == 0) && ...) ||
            !(((rc = D::ptr_check(a)) == 0) && ...) || !(((rc = D::len_check(a)) == 0) && ...))
            return rc;
        Record<Bytes> rec{};
        (D::put(rec.bytes, a), ...);
        rc = glue_util_ioctl(command, rec.bytes);
        if (rc == 0)
            (D::get(rec.bytes, a), ...);
        return rc;
    }
};

} // namespace glue

// Catalogue descriptors as the types above.
#define GLUE_DESCS(...) GLUE_MAP(GLUE_DESC, __VA_ARGS__)
#define GLUE_DESC(d) GLUE_CAT(GLUE_CT_, d)
#define GLUE_CT_GA_NONE
#define GLUE_CT_GA_PORT(w, n) glue::Port<w>
#define GLUE_CT_GA_U(w, n) glue::Plain<w>
#define GLUE_CT_GA_EN(w, n) glue::Word<w, 0, 1, GLUE_RC_VALUE>
#define GLUE_CT_GA_MAX(w, n, max, rc) glue::Word<w, 0, max, rc>
#define GLUE_CT_GA_RNG(w, n, lo, hi, rc) glue::Word<w, lo, hi, rc>
#define GLUE_CT_GA_VID(w, n) glue::Word<w, 1, 4094, GLUE_RC_VLAN>
#define GLUE_CT_GA_IN(off, n, T) glue::In<off, T>
#define GLUE_CT_GA_OUT(off, n, T) glue::Out<off, T>
#define GLUE_CT_GA_IO(off, n, T) glue::InOut<off, T>
#define GLUE_CT_GA_OW(w, n) glue::Out<4 * (w), glue::u32>
#define GLUE_CT_GA_STR(off, n, len) glue::Str<off, len, true>
#define GLUE_CT_GA_NSTR(off, n, len) glue::Str<off, len, false>
#define GLUE_CT_GA_OSTR(off, n, len) glue::OStr<off, len>

// Catalogue descriptors as argument names.
#define GLUE_ARGS(...) GLUE_MAP(GLUE_ARG, __VA_ARGS__)
#define GLUE_ARG(d) GLUE_CAT(GLUE_AN_, d)
#define GLUE_AN_GA_NONE
#define GLUE_AN_GA_PORT(w, n) n
#define GLUE_AN_GA_U(w, n) n
#define GLUE_AN_GA_EN(w, n) n
#define GLUE_AN_GA_MAX(w, n, max, rc) n
#define GLUE_AN_GA_RNG(w, n, lo, hi, rc) n
#define GLUE_AN_GA_VID(w, n) n
#define GLUE_AN_GA_IN(off, n, T) n
#define GLUE_AN_GA_OUT(off, n, T) n
#define GLUE_AN_GA_IO(off, n, T) n
#define GLUE_AN_GA_OW(w, n) n
#define GLUE_AN_GA_STR(off, n, len) n
#define GLUE_AN_GA_NSTR(off, n, len) n
#define GLUE_AN_GA_OSTR(off, n, len) n
