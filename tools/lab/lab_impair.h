// velld-lab impair: delay, jitter, loss, rate and corruption on a link of a
// topology lab, in both directions, and impair show / impair reset. Each
// setting is served by the first mechanism this kernel has: tc netem; else
// nftables rules for loss and corruption, a vde_switch hub pair with
// wirefilter between two taps for delay and jitter, and tc tbf for rate.
#pragma once

#include <string>
#include <vector>

struct lab_impair_options {
    // A setting given on the command line (has_*) replaces the link's
    // current one; 0 clears it.
    bool has_delay = false, has_jitter = false, has_loss = false, has_rate = false, has_corrupt = false;
    double delay = 0, jitter = 0, loss = 0, corrupt = 0; // ms, ms, percent, percent
    long rate = 0;                                     // kbit/s
};

// impair LINK: LINK is the link's name ("sw1:1 sw2:1") or either endpoint
// ("sw1:1", or a host's name).
int lab_cmd_impair(const std::string &name, const std::string &link, const lab_impair_options &o);
// impair show: the impaired links, each setting with the mechanism serving it.
int lab_cmd_impair_show(const std::string &name, const std::string &format);
// impair reset [LINK]: one link, or every link, back to no impairment.
int lab_cmd_impair_reset(const std::string &name, const std::string &link);
