// Reboot, reset and factory reset, and the TFTP transfers (firmware
// upgrade, configuration backup and restore) with their progress display.
#include "vell_ops.h"

#include <cstdio>

#include "vell_ops_body.h"

namespace vell_client {

// ---- reboot, reset, factory reset -----------------------------------------

bytes body_restart(const bytes &creds, uint32_t delay_seconds)
{
    bytes b = with_creds(creds);
    put_le32(b, delay_seconds);
    return b;
}

// Drops trailing zeros of the fraction and counts a negative duration as 0: 1500 ms gives "1.5 s",
// 250 ms "0.25 s", 2000 ms "2 s".
std::string duration_text(std::chrono::milliseconds d)
{
    const long long ms = d.count() < 0 ? 0 : static_cast<long long>(d.count());
    std::string t = std::to_string(ms / 1000);
    if (ms % 1000) {
        char frac[8];
        std::snprintf(frac, sizeof(frac), ".%03lld", ms % 1000);
        std::string f = frac;
        // Ends before the point, because the remainder is not 0 and so leaves a nonzero digit.
        while (f.back() == '0')
            f.pop_back();
        t += f;
    }
    return t + " s";
}

// A delay of 0 reads as "now", and a wait of 0 or less is left out of the text.
std::string restart_text(uint16_t opcode, uint32_t delay_seconds, int32_t wait_ms)
{
    std::string t = op_name(opcode) + (delay_seconds ? " in " + std::to_string(delay_seconds) + " s" : " now");
    if (wait_ms > 0)
        t += " (the device's wait timer: " + duration_text(std::chrono::milliseconds(wait_ms)) + ")";
    return t;
}

// ---- transfers -------------------------------------------------------------

bytes body_transfer_start(const bytes &creds, const ipv4_t &server, const std::string &file)
{
    // The device's extract_upgrade_info reads this block back: three type bytes, then the address
    // from the fourth byte on, then the file name.
    bytes b = with_creds(creds);
    b.insert(b.end(), {1, 1, 1}); // parameter configure, TFTP, IPv4
    put(b, server);
    put_text(b, file, 128);
    return b;
}

// Type 2 asks for the state only, so no server or file follows.
bytes body_transfer_status(const bytes &creds)
{
    bytes b = with_creds(creds);
    b.push_back(2);
    return b;
}

// The 130 bytes are the request type, the state code and a 128-byte text, which the device fills
// with the reason when a transfer fails.
std::optional<transfer_reply> decode_transfer(const bytes &body)
{
    if (body.size() < 130)
        return std::nullopt;
    return transfer_reply{body[0], body[1], text(body, 2, 128)};
}

const char *transfer_state_text(transfer_state s, bool upload)
{
    switch (s) {
    case transfer_state::starting: return "starting";
    case transfer_state::running: return upload ? "uploading" : "downloading";
    case transfer_state::installing: return "installing";
    case transfer_state::done: return "done";
    case transfer_state::failed: return "failed";
    }
    // Reached only by a value outside the enumerators. With no default in the switch, a compiler
    // can warn about a new state that lacks a case.
    return "?";
}

// The device sends its status less one in a single byte, so a cleared record's 0 arrives as 0xFF.
// An unknown code gives nullopt, not a guess.
std::optional<transfer_state> transfer_state_of(uint8_t code)
{
    switch (code) {
    case 0xFF: return transfer_state::starting;
    case 0: return transfer_state::done;
    case 1: return transfer_state::failed;
    case 2: return transfer_state::running;
    case 3: return transfer_state::installing;
    default: return std::nullopt;
    }
}

namespace {

// Minutes are not split into hours: 75400 ms gives "1:15" and 3700 s gives "61:40".
std::string elapsed_text(std::chrono::milliseconds e)
{
    const long s = static_cast<long>(e.count() / 1000);
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%ld:%02ld", s / 60, s % 60);
    return buf;
}

} // namespace

std::string transfer_progress::update(transfer_state s, const std::string &msg, std::chrono::milliseconds elapsed)
{
    // Compared before the state is overwritten; the first call counts as a change.
    const bool changed = !state || *state != s;
    state = s;
    message = msg;
    std::string words = transfer_state_text(s, upload);
    if (s == transfer_state::failed && !msg.empty())
        words += ": " + msg;
    // Without a terminal each change of state gets its own line, and repeated polls in one state
    // give an empty string, which keeps a log short.
    if (!tty)
        return changed ? "[" + elapsed_text(elapsed) + "] " + words + "\n" : "";
    static const char spin[] = {'|', '/', '-', '\\'};
    // The spinner moves on with each redraw of an unfinished transfer. The escape at the end of
    // the line erases what a longer earlier line left.
    const char mark = terminal() ? (s == transfer_state::done ? '+' : '!') : spin[ticks++ % 4];
    // Redraw in place; the trailing blanks cover a longer earlier line.
    return std::string("\r") + mark + " " + elapsed_text(elapsed) + " " + words + "\033[K";
}

// The line drawn in place has no newline, so one is added here. Nothing is needed if update never
// ran or wrote whole lines.
std::string transfer_progress::finish() const
{
    return tty && state ? "\n" : "";
}

} // namespace vell_client
