// Emulated firmware: the parser of its "key = value" files.
#include "fw_keyvals.h"

#include <fstream>

// Reads a settings file line by line into a map, with fw_trim cleaning each key and value.
std::string fw_trim(const std::string &s)
{
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return "";
    auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::map<std::string, std::string> fw_read_keyvals(const std::string &path)
{
    std::map<std::string, std::string> kv;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // Cut before the split, so an "=" behind "#" makes no entry.
        if (auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        // The first "=" splits: "a = b=c" gives key "a" and value "b=c".
        auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = fw_trim(line.substr(0, eq));
        if (!key.empty())
            kv[key] = fw_trim(line.substr(eq + 1));
    }
    return kv;
}
