// The whole catalogue against the driver's command list, and every function
// of it against the driver double: command number, record bytes, argument
// checks, outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "glue.h"
#include "glue_double.h"
#include "glue_local.h"

namespace {

using glue_test::driver;
constexpr std::uint32_t any = 0xFFFFFFFFu;
constexpr std::uint32_t kPorts = 10;

// ---- The catalogue, as this test reads it --------------------------------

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

#define TP(d) GLUE_CAT(TP_, d)
#define TP_GA_NONE
#define TP_GA_PORT(w, n) Param{Kind::Port, 4 * (w), 0, any, GLUE_RC_PORT, 4, 0}
#define TP_GA_U(w, n) Param{Kind::Word, 4 * (w), 0, any, 0, 4, 0}
#define TP_GA_EN(w, n) Param{Kind::Word, 4 * (w), 0, 1, GLUE_RC_VALUE, 4, 0}
#define TP_GA_MAX(w, n, max, rc) Param{Kind::Word, 4 * (w), 0, max, rc, 4, 0}
#define TP_GA_RNG(w, n, lo, hi, rc) Param{Kind::Word, 4 * (w), lo, hi, rc, 4, 0}
#define TP_GA_VID(w, n) Param{Kind::Word, 4 * (w), 1, 4094, GLUE_RC_VLAN, 4, 0}
#define TP_GA_IN(off, n, T) Param{Kind::In, off, 0, 0, 0, sizeof(T), 0}
#define TP_GA_OUT(off, n, T) Param{Kind::Out, off, 0, 0, 0, sizeof(T), 0}
#define TP_GA_IO(off, n, T) Param{Kind::InOut, off, 0, 0, 0, sizeof(T), 0}
#define TP_GA_OW(w, n) Param{Kind::Out, 4 * (w), 0, 0, 0, 4, 0}
#define TP_GA_STR(off, n, len) Param{Kind::Str, off, 0, 0, 0, (len) + 1, len}
#define TP_GA_NSTR(off, n, len) Param{Kind::NStr, off, 0, 0, 0, len, len}
#define TP_GA_OSTR(off, n, len) Param{Kind::OStr, off, 0, 0, 0, (len) + 1, len}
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

const std::vector<Case> &catalogue()
{
    static const std::vector<Case> cases = {
#define GLUE(vis, body, mod, idx, name, params)                                   \
    Case{#name, mod, idx, std::string(#vis) == "EXP", Body::body, {TPS params}, \
         +[]([[maybe_unused]] Arg *a) -> int { return name(TAS params); }},
#include "glue_catalogue.def"
    };
    return cases;
}

const std::map<int, std::size_t> &record_sizes()
{
    static const std::map<int, std::size_t> sizes = {
#define GLUE_MODULE(mod, bytes) {mod, bytes},
#include "glue_catalogue.def"
    };
    return sizes;
}

struct Listed {
    int mod;
    int idx;
    const char *name;
};

const Listed driver_commands[] = {
#include "glue_driver_commands.inc"
};

// ---- The catalogue against the driver's lists ------------------------------

TEST(GlueCatalogue, MatchesTheDriversCommandList)
{
    using Key = std::tuple<int, int, std::string>;
    std::vector<Key> listed, catalogued;
    for (const Listed &l : driver_commands)
        listed.emplace_back(l.mod, l.idx, l.name ? l.name : "");
    for (const Case &c : catalogue())
        catalogued.emplace_back(c.mod, c.idx, c.exported ? c.name : "");
    std::sort(listed.begin(), listed.end());
    std::sort(catalogued.begin(), catalogued.end());
    EXPECT_EQ(catalogued.size(), 656u);
    EXPECT_EQ(catalogued, listed);
}

TEST(GlueCatalogue, FunctionsAndRecordSizesPerModule)
{
    // module: functions, record bytes (26 has no size of the driver's own).
    const std::map<int, std::pair<int, std::size_t>> modules = {
        {0, {16, 1416}}, {2, {20, 352}},   {3, {12, 168}},   {4, {2, 88}},    {5, {25, 64}},
        {6, {20, 184}},  {7, {7, 16}},     {9, {5, 16}},     {13, {52, 664}}, {14, {4, 32}},
        {15, {11, 408}}, {16, {20, 2824}}, {17, {13, 16}},   {18, {6, 8}},    {19, {27, 3376}},
        {20, {17, 2648}}, {22, {12, 160}}, {23, {59, 528}},  {24, {10, 88}},  {25, {11, 664}},
        {26, {1, 100}},  {27, {43, 264}},  {28, {12, 24}},   {29, {15, 24}},  {30, {43, 56}},
        {31, {62, 616}}, {32, {4, 8}},     {33, {4, 24}},    {34, {10, 8}},   {35, {13, 392}},
        {36, {47, 1544}}, {37, {16, 32}},  {38, {3, 24}},    {39, {6, 2056}}, {40, {10, 112}},
        {41, {13, 32}},  {42, {5, 72}},
    };
    std::map<int, int> counts;
    for (const Case &c : catalogue())
        ++counts[c.mod];
    ASSERT_EQ(counts.size(), modules.size());
    for (const auto &[mod, expect] : modules) {
        EXPECT_EQ(counts[mod], expect.first) << "module " << mod;
        ASSERT_TRUE(record_sizes().count(mod)) << "module " << mod;
        EXPECT_EQ(record_sizes().at(mod), expect.second) << "module " << mod;
    }
}

TEST(GlueCatalogue, NamesAreUniqueAndCommandsWellFormed)
{
    std::set<std::string> names;
    for (const Case &c : catalogue()) {
        EXPECT_TRUE(names.insert(c.name).second) << c.name;
        EXPECT_TRUE(c.idx >= 1 && c.idx <= 127 && c.idx != 64) << c.name;
        for (const Param &p : c.params)
            EXPECT_LE(p.off + p.size, record_sizes().at(c.mod)) << c.name;
    }
}

TEST(GlueCatalogue, PortWordsFollowTheModules)
{
    // Ports at word 1 with ARP inspection, 2 with port security, 0 with ports,
    // VLAN, LED, EEE and QoS.
    const std::map<int, std::size_t> port_word = {{5, 1}, {28, 2}, {27, 0}, {36, 0}, {18, 0}, {9, 0}, {29, 0}};
    for (const Case &c : catalogue()) {
        auto it = port_word.find(c.mod);
        if (it == port_word.end())
            continue;
        for (const Param &p : c.params) {
            if (p.kind == Kind::Port) {
                EXPECT_EQ(p.off, 4 * it->second) << c.name;
            }
        }
    }
}

// ---- Every function against the driver double ------------------------------

// The driver's answer to a read: a recognisable, NUL-free pattern.
std::vector<unsigned char> reply_pattern(std::size_t n)
{
    std::vector<unsigned char> r(n);
    for (std::size_t i = 0; i < n; ++i)
        r[i] = static_cast<unsigned char>('A' + (i * 7) % 26);
    return r;
}

void put_word(std::vector<unsigned char> &rec, std::size_t off, std::uint32_t v)
{
    std::memcpy(rec.data() + off, &v, 4); // host order, as the driver reads it
}

constexpr unsigned char sentinel = 0xEE;

// The arguments of one call, their buffers, and the record they should make.
struct Call {
    std::vector<Arg> args;
    std::vector<std::vector<unsigned char>> bufs;
    std::vector<unsigned char> expected;
};

// high: ports and ranged words at their highest accepted value, strings at
// their longest; otherwise at their lowest.
Call prepare(const Case &c, bool high)
{
    Call k;
    k.expected.assign(record_sizes().at(c.mod), 0);
    k.args.resize(c.params.size());
    k.bufs.resize(c.params.size());
    for (std::size_t i = 0; i < c.params.size(); ++i) {
        const Param &p = c.params[i];
        Arg &a = k.args[i];
        std::vector<unsigned char> &buf = k.bufs[i];
        switch (p.kind) {
        case Kind::Port:
            a.v = high ? kPorts - 1 : 0;
            put_word(k.expected, p.off, a.v);
            break;
        case Kind::Word:
            if (high)
                a.v = p.hi != any ? p.hi : 0x5A000000u | (static_cast<std::uint32_t>(c.idx) << 8) | static_cast<std::uint32_t>(i + 1);
            else
                a.v = p.lo;
            put_word(k.expected, p.off, a.v);
            break;
        case Kind::In:
        case Kind::InOut:
            buf.resize(p.size);
            for (std::size_t b = 0; b < p.size; ++b)
                buf[b] = static_cast<unsigned char>(0x10 + i * 0x20 + b * 3);
            std::memcpy(k.expected.data() + p.off, buf.data(), p.size);
            a.p = buf.data();
            break;
        case Kind::Str:
        case Kind::NStr: {
            std::size_t n = high ? p.len : 1;
            buf.assign(n + 1, 0);
            for (std::size_t b = 0; b < n; ++b)
                buf[b] = static_cast<unsigned char>('a' + (b + i) % 26);
            std::memcpy(k.expected.data() + p.off, buf.data(), n);
            a.p = buf.data();
            break;
        }
        case Kind::Out:
        case Kind::OStr:
            buf.assign(p.size, sentinel);
            a.p = buf.data();
            break;
        }
    }
    return k;
}

unsigned command(const Case &c)
{
    return static_cast<unsigned>(c.mod * 128 + c.idx);
}

bool single_request(const Case &c)
{
    return c.body != Body::MULTI;
}

TEST(GlueWalk, EveryFunctionSendsItsCommandAndRecord)
{
    int walked = 0;
    for (const Case &c : catalogue()) {
        if (!single_request(c))
            continue;
        ++walked;
        for (bool high : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (high ? " (high)" : " (low)"));
            Call k = prepare(c, high);
            const std::size_t bytes = k.expected.size();
            const std::vector<unsigned char> reply = reply_pattern(bytes);
            driver().reset(bytes);
            driver().answer = [&](unsigned, unsigned char *rec, std::size_t n) {
                std::memcpy(rec, reply.data(), n);
                return 0;
            };
            std::vector<std::vector<unsigned char>> inputs = k.bufs;

            ASSERT_EQ(c.call(k.args.data()), 0);
            ASSERT_EQ(driver().requests.size(), 1u);
            EXPECT_EQ(driver().requests[0].command, command(c));
            EXPECT_EQ(driver().requests[0].record, k.expected);

            for (std::size_t i = 0; i < c.params.size(); ++i) {
                const Param &p = c.params[i];
                const auto from = reply.begin() + static_cast<std::ptrdiff_t>(p.off);
                switch (p.kind) {
                case Kind::Out:
                case Kind::InOut:
                    EXPECT_TRUE(std::equal(k.bufs[i].begin(), k.bufs[i].end(), from)) << "output " << i;
                    break;
                case Kind::OStr:
                    EXPECT_TRUE(std::equal(k.bufs[i].begin(), k.bufs[i].begin() + static_cast<std::ptrdiff_t>(p.len), from))
                        << "string " << i;
                    EXPECT_EQ(k.bufs[i][p.len], 0) << "string " << i << " terminated";
                    break;
                default:
                    EXPECT_EQ(k.bufs[i], inputs[i]) << "input " << i << " left alone";
                }
            }
        }
    }
    EXPECT_EQ(walked, 651); // all but the five multi-request members
}

TEST(GlueWalk, DriverFailureIsReturnedAndOutputsStayUntouched)
{
    for (const Case &c : catalogue()) {
        if (!single_request(c))
            continue;
        SCOPED_TRACE(c.name);
        Call k = prepare(c, true);
        const std::size_t bytes = k.expected.size();
        driver().reset(bytes);
        driver().answer = [&](unsigned, unsigned char *rec, std::size_t n) {
            std::memset(rec, 0x77, n);
            return 1234;
        };
        std::vector<std::vector<unsigned char>> before = k.bufs;
        EXPECT_EQ(c.call(k.args.data()), 1234);
        EXPECT_EQ(driver().requests.size(), 1u);
        EXPECT_EQ(k.bufs, before);
    }
}

// One refused argument: its code, and no request.
void expect_refused(const Case &c, Call &k, int code, const std::string &what)
{
    driver().reset(k.expected.size());
    EXPECT_EQ(c.call(k.args.data()), code) << c.name << ": " << what;
    EXPECT_TRUE(driver().requests.empty()) << c.name << ": " << what;
}

TEST(GlueWalk, RefusedArgumentsMakeNoRequest)
{
    int refusals = 0;
    for (const Case &c : catalogue()) {
        if (!single_request(c))
            continue;
        for (std::size_t i = 0; i < c.params.size(); ++i) {
            const Param &p = c.params[i];
            const std::string at = "parameter " + std::to_string(i);
            Call k = prepare(c, true);
            switch (p.kind) {
            case Kind::Port:
                for (std::uint32_t bad : {kPorts, kPorts + 5, any}) {
                    k.args[i].v = bad;
                    expect_refused(c, k, GLUE_RC_PORT, at + " port " + std::to_string(bad));
                    ++refusals;
                }
                break;
            case Kind::Word:
                if (p.lo > 0) {
                    k.args[i].v = p.lo - 1;
                    expect_refused(c, k, p.code, at + " below range");
                    ++refusals;
                }
                if (p.hi != any) {
                    for (std::uint32_t bad : {p.hi + 1, any}) {
                        k.args[i].v = bad;
                        expect_refused(c, k, p.code, at + " above range");
                        ++refusals;
                    }
                }
                break;
            case Kind::Str:
            case Kind::NStr: {
                std::string longer(p.len + 1, 'x');
                k.args[i].p = longer.data();
                expect_refused(c, k, GLUE_RC_VALUE, at + " too long");
                k.args[i].p = nullptr;
                expect_refused(c, k, GLUE_RC_NULL, at + " null");
                refusals += 2;
                break;
            }
            default:
                k.args[i].p = nullptr;
                expect_refused(c, k, GLUE_RC_NULL, at + " null");
                ++refusals;
            }
        }
    }
    EXPECT_GT(refusals, 1000);
}

TEST(GlueWalk, ChecksRunPortsThenValuesThenPointers)
{
    int ordered = 0;
    for (const Case &c : catalogue()) {
        if (!single_request(c))
            continue;
        Call k = prepare(c, true);
        int port = -1, value = -1, pointer = -1;
        for (std::size_t i = 0; i < c.params.size(); ++i) {
            const Param &p = c.params[i];
            if (p.kind == Kind::Port) {
                k.args[i].v = kPorts;
                port = static_cast<int>(i);
            } else if (p.kind == Kind::Word && p.hi != any) {
                k.args[i].v = any;
                if (value < 0)
                    value = static_cast<int>(i);
            } else if (p.kind != Kind::Word) {
                k.args[i].p = nullptr;
                pointer = static_cast<int>(i);
            }
        }
        if ((port >= 0) + (value >= 0) + (pointer >= 0) < 2)
            continue;
        ++ordered;
        int code = port >= 0 ? GLUE_RC_PORT : c.params[static_cast<std::size_t>(value)].code;
        expect_refused(c, k, code, "several refused");
    }
    EXPECT_GT(ordered, 50);
}

} // namespace
