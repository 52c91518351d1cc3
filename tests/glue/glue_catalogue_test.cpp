// The whole catalogue against the driver's command list, and every function
// of it against the driver double: command number, record bytes, argument
// checks, outputs. The functions come from the module units
// (glue_catalogue_module.inc); each module is walked as
// Modules/GlueWalk.*/<module number>.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "glue_catalogue_cases.h"
#include "glue_double.h"

namespace glue_test {

// ---- The catalogue, joined from the module units ----------------------------

namespace {

// Built on first use, so a Registration constructed during static initialisation finds a live map
// whatever order the units initialise in. The key is the module number, so every walk over the map
// runs in ascending module order.
std::map<int, const Module *> &registered()
{
    static std::map<int, const Module *> units;
    return units;
}

} // namespace

Registration::Registration(const Module &m)
{
    // Keeps the address and makes no copy, so the Module must outlive every later lookup. emplace
    // leaves an existing entry alone: for a number that is already registered, the first Module
    // stays.
    registered().emplace(m.select, &m);
}

const std::map<int, const Module *> &modules()
{
    return registered();
}

const Module &module(int select)
{
    // at() throws std::out_of_range for a number that no unit registered, where operator[] would
    // insert a null pointer.
    return *registered().at(select);
}

const std::vector<Case> &catalogue()
{
    // Joined once, at the first call, and kept. A module registered after that call would not
    // appear, so nothing may ask for the catalogue during static initialisation. Cases come in
    // ascending module order and, within a module, in the unit's own order.
    static const std::vector<Case> cases = [] {
        std::vector<Case> all;
        for (const auto &[select, m] : registered())
            all.insert(all.end(), m->cases.begin(), m->cases.end());
        return all;
    }();
    return cases;
}

const std::map<int, std::size_t> &record_sizes()
{
    // Joined once like the catalogue, with the same condition on the first call. The key is a
    // module number, looked up with a case's mod.
    static const std::map<int, std::size_t> sizes = [] {
        std::map<int, std::size_t> all;
        for (const auto &[select, m] : registered())
            all.insert(m->sizes.begin(), m->sizes.end());
        return all;
    }();
    return sizes;
}

namespace {

// Has to equal the default of g_port_count, because the walks never set the count themselves. With
// 10 ports the accepted numbers are 0 to 9.
constexpr std::uint32_t kPorts = 10;

// One row of the driver's list. name may be null; the comparison below turns that into an empty
// string, the same value it gives a catalogue case that is not exported.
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
    // Both sides are sorted because their source order carries no meaning. Sorted vectors are
    // compared, not sets, so a command listed twice on one side only still shows up.
    std::sort(listed.begin(), listed.end());
    std::sort(catalogued.begin(), catalogued.end());
    // The fixed total catches a command dropped from both lists at once, which the comparison
    // below would accept.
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
    // Equal sizes here, together with a matching nonzero count for each listed module below, mean
    // that the catalogue has no module outside the table.
    ASSERT_EQ(counts.size(), modules.size());
    for (const auto &[mod, expect] : modules) {
        EXPECT_EQ(counts[mod], expect.first) << "module " << mod;
        // Stops the test before at() on the next line could throw for a module without a size.
        ASSERT_TRUE(record_sizes().count(mod)) << "module " << mod;
        EXPECT_EQ(record_sizes().at(mod), expect.second) << "module " << mod;
    }
}

TEST(GlueCatalogue, NamesAreUniqueAndCommandsWellFormed)
{
    std::set<std::string> names;
    for (const Case &c : catalogue()) {
        EXPECT_TRUE(names.insert(c.name).second) << c.name;
        // An index has seven bits in the command number, which is mod * 128 + idx. An index of 128
        // in module 5 would give 768, the same number as index 0 of module 6.
        EXPECT_TRUE(c.idx >= 1 && c.idx <= 127 && c.idx != 64) << c.name;
        // Each field has to end inside its module's record. prepare() relies on this when it
        // copies p.size bytes to p.off without a check of its own.
        for (const Param &p : c.params)
            EXPECT_LE(p.off + p.size, record_sizes().at(c.mod)) << c.name;
    }
}

TEST(GlueCatalogue, PortWordsFollowTheModules)
{
    // Ports at word 1 with ARP inspection, 2 with port security, 0 with ports,
    // VLAN, LED, EEE and QoS.
    const std::map<int, std::size_t> port_word = {{5, 1}, {28, 2}, {27, 0}, {36, 0}, {18, 0}, {9, 0}, {29, 0}};
    // Offsets are in bytes and the table is in words, so port security's word 2 means byte 8.
    // Modules missing from the table are skipped, and so are parameters other than ports.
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
    // Steps of 7 modulo 26 visit all 26 letters before repeating (A, H, O, V, C, ...), so an
    // output copied from a slightly wrong offset does not match. With no zero byte in the reply, a
    // string read fills its whole length.
    std::vector<unsigned char> r(n);
    for (std::size_t i = 0; i < n; ++i)
        r[i] = static_cast<unsigned char>('A' + (i * 7) % 26);
    return r;
}

// off counts bytes here; nothing checks that the four bytes fit, so callers pass offsets of
// catalogue fields.
void put_word(std::vector<unsigned char> &rec, std::size_t off, std::uint32_t v)
{
    std::memcpy(rec.data() + off, &v, 4); // host order, as the driver reads it
}

// Lies outside the reply's letters and differs from the 0x77 of the failure walk, so an output
// buffer still holding it was not written.
constexpr unsigned char sentinel = 0xEE;

// The arguments of one call, their buffers, and the record they should make.
struct Call {
    std::vector<Arg> args;
    // Owns the storage that args[i].p points into. Moving a Call keeps those pointers good, but a
    // copied Call would still point into the original's buffers.
    std::vector<std::vector<unsigned char>> bufs;
    std::vector<unsigned char> expected;
};

// high: ports and ranged words at their highest accepted value, strings at
// their longest; otherwise at their lowest.
Call prepare(const Case &c, bool high)
{
    Call k;
    // Starts at zero, so any byte that no input covers, output fields included, is expected to
    // reach the driver as zero.
    k.expected.assign(record_sizes().at(c.mod), 0);
    k.args.resize(c.params.size());
    // Sized before the loop: growing bufs later would invalidate the buf reference held in each
    // pass.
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
            // A word with no upper limit gets a value that names its origin: index 3, first
            // parameter, gives 0x5A000301. Swapped words, or a word from another function, then
            // fail the record comparison.
            if (high)
                a.v = p.hi != any ? p.hi : 0x5A000000u | (static_cast<std::uint32_t>(c.idx) << 8) | static_cast<std::uint32_t>(i + 1);
            else
                a.v = p.lo;
            put_word(k.expected, p.off, a.v);
            break;
        case Kind::In:
        case Kind::InOut:
            buf.resize(p.size);
            // The start depends on the parameter and the step on the byte: parameter 1 begins
            // 0x30, 0x33, 0x36. Two buffers swapped or shifted give a different record.
            for (std::size_t b = 0; b < p.size; ++b)
                buf[b] = static_cast<unsigned char>(0x10 + i * 0x20 + b * 3);
            std::memcpy(k.expected.data() + p.off, buf.data(), p.size);
            a.p = buf.data();
            break;
        case Kind::Str:
        case Kind::NStr: {
            // The low case uses one character, so an empty string is not tried by the walks.
            std::size_t n = high ? p.len : 1;
            // The extra byte stays zero as the terminator. Only the n characters are copied into
            // the expected record, which is zero behind them, so Str and NStr can share this code.
            buf.assign(n + 1, 0);
            for (std::size_t b = 0; b < n; ++b)
                buf[b] = static_cast<unsigned char>('a' + (b + i) % 26);
            std::memcpy(k.expected.data() + p.off, buf.data(), n);
            a.p = buf.data();
            break;
        }
        case Kind::Out:
        case Kind::OStr:
            // Nothing goes into the expected record for an output. For OStr the walk later reads
            // byte p.len of this buffer, so p.size has to be larger than p.len.
            buf.assign(p.size, sentinel);
            a.p = buf.data();
            break;
        }
    }
    return k;
}

unsigned command(const Case &c)
{
    // Module 27, index 65 gives 27 * 128 + 65 = 3521.
    return static_cast<unsigned>(c.mod * 128 + c.idx);
}

// The walks expect exactly one request with one record, so they leave out functions marked MULTI.
bool single_request(const Case &c)
{
    return c.body != Body::MULTI;
}

// One refused argument: a value out of its range, a string one character too
// long, or null; the code it should give.
struct Refusal {
    enum What { Value, TooLong, Null } what;
    std::size_t param;
    // Read for What::Value only; the other two kinds build their bad argument in the walk and
    // leave this at 0.
    std::uint32_t value;
    int code;
    std::string label;
};

// Every refusal tried on a function, one argument at a time.
std::vector<Refusal> refusals(const Case &c)
{
    std::vector<Refusal> r;
    for (std::size_t i = 0; i < c.params.size(); ++i) {
        const Param &p = c.params[i];
        const std::string at = "parameter " + std::to_string(i);
        switch (p.kind) {
        case Kind::Port:
            // 10 is the first number past the last port, 9; the others lie further out.
            for (std::uint32_t bad : {kPorts, kPorts + 5, any})
                r.push_back({Refusal::Value, i, bad, GLUE_RC_PORT, at + " port " + std::to_string(bad)});
            break;
        case Kind::Word:
            // The guard matters because lo is unsigned: with lo at 0, lo - 1 would wrap round to
            // the largest value instead of going below the range.
            if (p.lo > 0)
                r.push_back({Refusal::Value, i, p.lo - 1, p.code, at + " below range"});
            // A word whose hi is any has no upper limit, so there is no value above its range to
            // refuse. A hi of 4094 would try 4095 and any.
            if (p.hi != any) {
                for (std::uint32_t bad : {p.hi + 1, any})
                    r.push_back({Refusal::Value, i, bad, p.code, at + " above range"});
            }
            break;
        case Kind::Str:
        case Kind::NStr:
            r.push_back({Refusal::TooLong, i, 0, GLUE_RC_VALUE, at + " too long"});
            r.push_back({Refusal::Null, i, 0, GLUE_RC_NULL, at + " null"});
            break;
        default:
            // Binary inputs and all outputs can only be refused for being null.
            r.push_back({Refusal::Null, i, 0, GLUE_RC_NULL, at + " null"});
        }
    }
    return r;
}

// Refuses every port, ranged word and pointer of the call at once. When that
// refuses two kinds of argument or more, the code the function should give:
// ports are checked first, then values, then pointers.
std::optional<int> several_refused(const Case &c, Call &k)
{
    // Parameter indexes, with -1 for a kind that was not refused. Only the index in value is used
    // as such; for the other two just the sign counts.
    int port = -1, value = -1, pointer = -1;
    for (std::size_t i = 0; i < c.params.size(); ++i) {
        const Param &p = c.params[i];
        if (p.kind == Kind::Port) {
            k.args[i].v = kPorts;
            port = static_cast<int>(i);
        } else if (p.kind == Kind::Word && p.hi != any) {
            k.args[i].v = any;
            // Keeps the first refused word, since its code is the one expected when there is no
            // port. Words without an upper limit keep their accepted value and do not count as a
            // kind.
            if (value < 0)
                value = static_cast<int>(i);
        } else if (p.kind != Kind::Word) {
            k.args[i].p = nullptr;
            pointer = static_cast<int>(i);
        }
    }
    // With a single kind refused there is no order to observe. The arguments in k have been
    // changed even when nothing is returned.
    if ((port >= 0) + (value >= 0) + (pointer >= 0) < 2)
        return std::nullopt;
    // Without a port, two refused kinds can only be a value and a pointer, so value is a valid
    // index here.
    return port >= 0 ? GLUE_RC_PORT : c.params[static_cast<std::size_t>(value)].code;
}

// The walks, taken over the whole catalogue: every single-request function,
// and enough refusals and orderings to mean something.
TEST(GlueCatalogue, WalksCoverEveryFunction)
{
    int walked = 0, refused = 0, ordered = 0;
    for (const Case &c : catalogue()) {
        if (!single_request(c))
            continue;
        ++walked;
        refused += static_cast<int>(refusals(c).size());
        Call k = prepare(c, true);
        // The call is never made: k is prepared only so that several_refused can tell whether this
        // function has an order to check.
        if (several_refused(c, k))
            ++ordered;
    }
    EXPECT_EQ(walked, 651); // all but the five multi-request members
    // These are lower bounds, so adding functions does not disturb them, while refusals() or
    // several_refused() yielding next to nothing would fail.
    EXPECT_GT(refused, 1000);
    EXPECT_GT(ordered, 50);
}

// Every module unit holds its own module's lines, and every module is walked.
TEST(GlueCatalogue, EveryModuleUnitIsWalked)
{
    std::set<std::string> walks;
    const ::testing::UnitTest &unit = *::testing::UnitTest::GetInstance();
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
        const ::testing::TestSuite &suite = *unit.GetTestSuite(i);
        // GoogleTest joins the instantiation prefix and the fixture name with a slash, so this
        // string must follow any change to either.
        if (std::string(suite.name()) == "Modules/GlueWalk") {
            for (int t = 0; t < suite.total_test_count(); ++t)
                walks.insert(suite.GetTestInfo(t)->name());
        }
    }
    // Four is the number of TEST_P bodies on GlueWalk; adding or removing one means changing it
    // here. The loop below looks up the name of only one of them per module.
    EXPECT_EQ(walks.size(), 4 * modules().size());
    for (const auto &[select, m] : modules()) {
        EXPECT_TRUE(walks.count("EveryFunctionSendsItsCommandAndRecord/" + std::to_string(select))) << "module " << select;
        for (const Case &c : m->cases)
            EXPECT_EQ(c.mod, select) << c.name;
    }
}

std::vector<int> module_numbers()
{
    std::vector<int> numbers;
    for (const auto &[select, m] : modules())
        numbers.push_back(select);
    return numbers;
}

} // namespace

// The walk of one module against the driver double; the parameter is the
// module's number. GoogleTest takes the numbers when it starts, after every
// unit has registered its module.
class GlueWalk : public ::testing::TestWithParam<int> {};

// Names each instance by its module number instead of its position in the list.
// EveryModuleUnitIsWalked looks the tests up under these names.
INSTANTIATE_TEST_SUITE_P(Modules, GlueWalk, ::testing::ValuesIn(module_numbers()),
                         [](const ::testing::TestParamInfo<int> &p) { return std::to_string(p.param); });

TEST_P(GlueWalk, EveryFunctionSendsItsCommandAndRecord)
{
    for (const Case &c : module(GetParam()).cases) {
        if (!single_request(c))
            continue;
        for (bool high : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (high ? " (high)" : " (low)"));
            Call k = prepare(c, high);
            const std::size_t bytes = k.expected.size();
            const std::vector<unsigned char> reply = reply_pattern(bytes);
            // reset() also clears the answer, so it has to come before the assignment below. The
            // size given here decides how many bytes are captured and how many the answer may
            // write.
            driver().reset(bytes);
            driver().answer = [&](unsigned, unsigned char *rec, std::size_t n) {
                std::memcpy(rec, reply.data(), n);
                return 0;
            };
            // Taken before the call, to show afterwards that the function did not write to its
            // input buffers.
            std::vector<std::vector<unsigned char>> inputs = k.bufs;

            // Fatal, because the checks below index requests[0]; a failure here ends the walk of
            // the whole module.
            ASSERT_EQ(c.call(k.args.data()), 0);
            ASSERT_EQ(driver().requests.size(), 1u);
            EXPECT_EQ(driver().requests[0].command, command(c));
            // The double copies the record before it runs the answer, so this is what was sent and
            // not the reply.
            EXPECT_EQ(driver().requests[0].record, k.expected);

            for (std::size_t i = 0; i < c.params.size(); ++i) {
                const Param &p = c.params[i];
                // An output is expected from the same offset of the reply that its field has in
                // the record.
                const auto from = reply.begin() + static_cast<std::ptrdiff_t>(p.off);
                switch (p.kind) {
                case Kind::Out:
                case Kind::InOut:
                    EXPECT_TRUE(std::equal(k.bufs[i].begin(), k.bufs[i].end(), from)) << "output " << i;
                    break;
                case Kind::OStr:
                    EXPECT_TRUE(std::equal(k.bufs[i].begin(), k.bufs[i].begin() + static_cast<std::ptrdiff_t>(p.len), from))
                        << "string " << i;
                    // The reply holds no zero byte, so this terminator can only come from the
                    // function itself.
                    EXPECT_EQ(k.bufs[i][p.len], 0) << "string " << i << " terminated";
                    break;
                default:
                    EXPECT_EQ(k.bufs[i], inputs[i]) << "input " << i << " left alone";
                }
            }
        }
    }
}

TEST_P(GlueWalk, DriverFailureIsReturnedAndOutputsStayUntouched)
{
    for (const Case &c : module(GetParam()).cases) {
        if (!single_request(c))
            continue;
        SCOPED_TRACE(c.name);
        Call k = prepare(c, true);
        const std::size_t bytes = k.expected.size();
        driver().reset(bytes);
        driver().answer = [&](unsigned, unsigned char *rec, std::size_t n) {
            // Fills the record although the request fails, so a function that copied its outputs
            // before looking at the result would change the buffers compared below.
            std::memset(rec, 0x77, n);
            return 1234;
        };
        std::vector<std::vector<unsigned char>> before = k.bufs;
        EXPECT_EQ(c.call(k.args.data()), 1234);
        EXPECT_EQ(driver().requests.size(), 1u);
        EXPECT_EQ(k.bufs, before);
    }
}

namespace {

// One refused argument: its code, and no request.
void expect_refused(const Case &c, Call &k, int code, const std::string &what)
{
    // Clears the answer too, so a request that got through would succeed with 0 and be seen in
    // both checks.
    driver().reset(k.expected.size());
    EXPECT_EQ(c.call(k.args.data()), code) << c.name << ": " << what;
    EXPECT_TRUE(driver().requests.empty()) << c.name << ": " << what;
}

} // namespace

TEST_P(GlueWalk, RefusedArgumentsMakeNoRequest)
{
    for (const Case &c : module(GetParam()).cases) {
        if (!single_request(c))
            continue;
        for (const Refusal &r : refusals(c)) {
            // A fresh call for each refusal keeps every other argument acceptable, so the code can
            // only come from the one spoiled here.
            Call k = prepare(c, true);
            // Declared outside the switch because the argument points into it until the call has
            // been made.
            std::string longer;
            switch (r.what) {
            case Refusal::Value:
                k.args[r.param].v = r.value;
                break;
            case Refusal::TooLong:
                longer.assign(c.params[r.param].len + 1, 'x');
                k.args[r.param].p = longer.data();
                break;
            case Refusal::Null:
                k.args[r.param].p = nullptr;
                break;
            }
            expect_refused(c, k, r.code, r.label);
        }
    }
}

TEST_P(GlueWalk, ChecksRunPortsThenValuesThenPointers)
{
    for (const Case &c : module(GetParam()).cases) {
        if (!single_request(c))
            continue;
        Call k = prepare(c, true);
        if (std::optional<int> code = several_refused(c, k))
            expect_refused(c, k, *code, "several refused");
    }
}

} // namespace glue_test
