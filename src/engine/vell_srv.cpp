// Server (proxy) mode.
#include "vell_srv.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <string_view>

#include "vell_debug.h"

uint8_t g_proxyIP[16];
int g_proxyPort;

namespace {

constexpr size_t kMaxLine = 99;
constexpr size_t kMaxKey = 19;
constexpr size_t kMaxValue = 39;

// Splits "key = value" into its words. Blanks around the equals sign are
// required; a "#" starts a comment. False when the line yields no key.
bool split_config_line(std::string_view line, std::string_view &key, std::string_view &value)
{
    if (auto hash = line.find('#'); hash != std::string_view::npos)
        line = line.substr(0, hash);
    auto words_end = [](std::string_view s) { return s.find_first_of(" \t\r\n"); };
    auto skip_blanks = [](std::string_view s) {
        auto p = s.find_first_not_of(" \t\r\n");
        return p == std::string_view::npos ? std::string_view{} : s.substr(p);
    };

    line = skip_blanks(line);
    auto k_end = words_end(line);
    if (k_end == std::string_view::npos)
        return false;
    key = line.substr(0, k_end);
    line = skip_blanks(line.substr(k_end));
    if (line.size() < 2 || line[0] != '=' || (line[1] != ' ' && line[1] != '\t'))
        return false;
    line = skip_blanks(line.substr(1));
    value = line.substr(0, std::min(words_end(line), line.size()));
    return !key.empty() && key != "=";
}

} // namespace

int vell_srv_process_config(const char *path)
{
    g_proxyPort = 0;
    std::memset(g_proxyIP, 0, sizeof(g_proxyIP));

    FILE *f = path ? std::fopen(path, "re") : nullptr;
    if (!f) {
        VELL_ERR(VELL_DBG_GENERAL, "open config file fail\n");
        return -1;
    }

    int status = 0;
    char buf[512];
    while (std::fgets(buf, sizeof(buf), f)) {
        std::string_view line(buf);
        bool too_long = line.size() > kMaxLine && line.back() != '\n';
        std::string_view key, value;
        if (too_long || !split_config_line(line, key, value))
            continue;
        if (key.size() > kMaxKey || value.size() > kMaxValue)
            continue;
        std::string k(key), v(value);
        std::printf("%s = %s\n", k.c_str(), v.c_str());

        if (k == "ProxyIP") {
            uint8_t addr[4];
            if (inet_pton(AF_INET, v.c_str(), addr) == 1) {
                std::memset(g_proxyIP, 0, sizeof(g_proxyIP));
                std::memcpy(g_proxyIP, addr, 4);
            } else {
                VELL_ERR(VELL_DBG_GENERAL, "get proxy ip fail\n");
                status = -2;
            }
        } else if (k == "ProxyPort") {
            char *end = nullptr;
            long port = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || port <= 0 || port > 65535) {
                VELL_ERR(VELL_DBG_GENERAL, "get proxy port fail\n");
                status = -3;
            } else {
                g_proxyPort = static_cast<int>(port);
            }
        } else if (k == "ProxyIPv6") {
            uint8_t addr[16];
            if (inet_pton(AF_INET6, v.c_str(), addr) == 1) {
                std::memcpy(g_proxyIP, addr, 16);
            } else {
                VELL_ERR(VELL_DBG_GENERAL, "get proxy ipv6 fail\n");
                status = -4;
            }
        }
    }
    std::fclose(f);
    return status;
}

// The relay is not served yet: proxy messages are dropped.
int vell_srv_process_message(vell_msg *msg)
{
    return msg ? 0 : -1;
}
