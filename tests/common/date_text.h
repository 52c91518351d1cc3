// The 14-digit date texts of the time operations ("YYYYMMDDhhmmss"), read
// back as seconds, for tests in process and end to end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// Seconds of the date text at off, read as UTC; -1 when it is not one.
inline int64_t seconds_of(const std::vector<uint8_t> &body, size_t off)
{
    if (body.size() < off + 14)
        return -1;
    const std::string t(body.begin() + static_cast<long>(off), body.begin() + static_cast<long>(off + 14));
    if (t.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    tm parts{};
    parts.tm_year = std::stoi(t.substr(0, 4)) - 1900;
    parts.tm_mon = std::stoi(t.substr(4, 2)) - 1;
    parts.tm_mday = std::stoi(t.substr(6, 2));
    parts.tm_hour = std::stoi(t.substr(8, 2));
    parts.tm_min = std::stoi(t.substr(10, 2));
    parts.tm_sec = std::stoi(t.substr(12, 2));
    return static_cast<int64_t>(timegm(&parts));
}

// Seconds of a UTC date.
inline int64_t utc(int y, int mo, int d, int h, int mi, int s)
{
    tm parts{};
    parts.tm_year = y - 1900;
    parts.tm_mon = mo - 1;
    parts.tm_mday = d;
    parts.tm_hour = h;
    parts.tm_min = mi;
    parts.tm_sec = s;
    return static_cast<int64_t>(timegm(&parts));
}
