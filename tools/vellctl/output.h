// What vellctl prints on standard output. The form is chosen once, from
// --json, when the command starts: the text writer prints every result as it
// comes, the JSON writer one array of per-device entries when the command
// ends (discover and listen print their own lists). Both keep the entries
// and the exit status they add up to, for the command to go on from.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vellctl.h"

namespace vellctl {

using json = nlohmann::ordered_json;

// A result as each form shows it: the JSON of the entry's "result", and the
// text printed for it ("" for none).
struct view {
    json data = json::object();
    std::string text;
};

class writer {
public:
    virtual ~writer() = default;

    // The per-device entries so far, and the exit status they add up to.
    json entries = json::array();
    int exit = kOk;

    // Records an entry with its exit status.
    void add(int code, json entry);
    // Takes an exit status into the command's: refused credentials outrank
    // failures, which outrank missing replies.
    void merge(int code);

    // A line of text.
    virtual void say(const std::string &line) = 0;
    // Transfer progress as it changes (flushed at once).
    virtual void progress(const std::string &text) = 0;
    // Whether progress is redrawn in place: text on a terminal.
    virtual bool interactive() const = 0;
    // A command's whole listing at once.
    virtual void listing(const view &v) = 0;
    // One record of a stream, a line as it arrives (flushed at once).
    virtual void record(const view &v) = 0;
    // Ends the command's output; its exit status.
    virtual int finish() = 0;
};

// The writer of the form --json chose.
std::unique_ptr<writer> make_writer(bool as_json);

// ---- text layout ------------------------------------------------------------------

// "  key                 value\n": the value in column 22 at least.
std::string row(const std::string &key, const std::string &value);
// One row without its line end.
std::string line(const std::string &key, const std::string &value);
// Rows of cells in columns two blanks apart, each line's trailing blanks cut.
std::string columns(const std::vector<std::vector<std::string>> &rows);
// A device's 14-digit date text as "YYYY-MM-DD HH:MM:SS".
std::string date_text(const std::string &d);

} // namespace vellctl
