/*
 * Prints the results of commands either as text or as JSON, so that a command need not know which
 * was asked for. It hands over a view holding both forms, and the writer picked by make_writer
 * prints one of them. Results are also collected through add, which merges their exit codes into
 * one. The text writer prints as it goes, while the JSON writer stays silent on messages and
 * progress and prints the collected entries in finish, which therefore has to come last. The
 * remaining functions lay out text.
 */
#include "output.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>

namespace vellctl {

void writer::add(int code, json entry)
{
    entries.push_back(std::move(entry));
    merge(code);
}

void writer::merge(int code)
{
    // The codes are ranked because their numbers do not follow severity: a failure (1) must
    // outrank no reply (3). After no reply, a credentials error takes over, and a later success
    // changes nothing. Equal ranks keep the first code.
    auto rank = [](int c) { return c == kCredentials ? 4 : c == kFailed ? 3 : c == kNoReply ? 2 : 0; };
    if (rank(code) > rank(exit))
        exit = code;
}

namespace {

class text_writer : public writer {
public:
    void say(const std::string &line) override { std::cout << line << "\n"; }
    void progress(const std::string &text) override { std::cout << text << std::flush; }
    bool interactive() const override { return isatty(STDOUT_FILENO); }
    void listing(const view &v) override { std::cout << v.text; }
    // Flushes after each record, so a program reading through a pipe gets it at once.
    void record(const view &v) override { std::cout << v.text << std::endl; }
    int finish() override { return exit; }
};

class json_writer : public writer {
public:
    void say(const std::string &) override {}
    void progress(const std::string &) override {}
    bool interactive() const override { return false; }
    void listing(const view &v) override { std::cout << v.data.dump(2) << "\n"; }
    // One record is one line, unlike the indented output of listing and finish, so a reader can
    // take the stream line by line.
    void record(const view &v) override { std::cout << v.data.dump() << std::endl; }
    int finish() override
    {
        std::cout << entries.dump(2) << "\n";
        return exit;
    }
};

} // namespace

std::unique_ptr<writer> make_writer(bool as_json)
{
    if (as_json)
        return std::make_unique<json_writer>();
    return std::make_unique<text_writer>();
}

// ---- text layout ------------------------------------------------------------------

std::string row(const std::string &key, const std::string &value)
{
    std::string k = "  " + key;
    // Values start at column 22, but a long key still gets one space: a 25-letter key makes 27
    // characters and is padded to 28.
    k.resize(std::max<size_t>(k.size() + 1, 22), ' ');
    return k + value + "\n";
}

std::string line(const std::string &key, const std::string &value)
{
    std::string r = row(key, value);
    r.pop_back();
    return r;
}

std::string columns(const std::vector<std::vector<std::string>> &rows)
{
    std::vector<size_t> w;
    for (const auto &r : rows) {
        // Rows may differ in length; the widths grow to fit the longest row.
        w.resize(std::max(w.size(), r.size()), 0);
        for (size_t i = 0; i < r.size(); i++)
            w[i] = std::max(w[i], r[i].size());
    }
    std::string out;
    for (const auto &r : rows) {
        std::string l;
        for (size_t i = 0; i < r.size(); i++) {
            l += r[i];
            // Each cell is padded to two spaces past the widest in its column: "a" in a column of
            // width 3 gets 4 spaces.
            if (i + 1 < r.size())
                l += std::string(w[i] - r[i].size() + 2, ' ');
        }
        // Empty cells at the end of a row would otherwise leave trailing spaces.
        while (!l.empty() && l.back() == ' ')
            l.pop_back();
        out += l + "\n";
    }
    return out;
}

std::string date_text(const std::string &d)
{
    // Text of any other length is shown as the device sent it; "20240105070309" becomes
    // "2024-01-05 07:03:09".
    if (d.size() != 14)
        return d;
    return d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2) + " " + d.substr(8, 2) + ":" + d.substr(10, 2) +
           ":" + d.substr(12, 2);
}

} // namespace vellctl
