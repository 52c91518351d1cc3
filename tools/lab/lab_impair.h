// velld-lab impair: delay, jitter, loss, rate and corruption on a link of a
// topology lab, per direction, and impair show / impair reset. Each setting
// is served by the first mechanism this kernel has: tc netem; else nftables
// rules for loss and corruption, a vde_switch hub pair with wirefilter
// between two taps for delay and jitter, and tc tbf for rate.
#pragma once

#include <string>
#include <vector>

// Which frames of the link a setting applies to, seen from the endpoint that
// names the link (the first endpoint when the link is named in full): those
// leaving it, those arriving at it, or both.
enum class lab_impair_direction { out, in, both };

struct lab_impair_options {
    // A setting given on the command line (has_*) replaces the current one of
    // the directions it applies to; 0 clears it. The other direction keeps
    // what it has.
    bool has_delay = false, has_jitter = false, has_loss = false, has_rate = false, has_corrupt = false;
    double delay = 0, jitter = 0, loss = 0, corrupt = 0; // ms, ms, percent, percent
    long rate = 0;                                     // kbit/s
    lab_impair_direction direction = lab_impair_direction::both;
};

// The direction named on the command line ("out", "in", "both"); false for
// anything else.
bool lab_impair_parse_direction(const std::string &text, lab_impair_direction *out);

// impair LINK: LINK is the link's name ("sw1:1 sw2:1") or either endpoint
// ("sw1:1", or a host's name).
int lab_cmd_impair(const std::string &name, const std::string &link, const lab_impair_options &o);
// impair show: each impaired direction of each link, each setting with the
// mechanism serving it.
int lab_cmd_impair_show(const std::string &name, const std::string &format);
// impair reset [LINK]: one link, or every link, back to no impairment in
// either direction.
int lab_cmd_impair_reset(const std::string &name, const std::string &link);
