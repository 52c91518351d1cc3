// The operations of one device, as the Python module calls them: each
// opens its exchange, builds its body with the client library, and gives
// back plain values or raises call_error.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vell_py_session.h"

namespace py = pybind11;

namespace vell_py {

// One call: the device, the account it acts as, and its time limit.
struct call {
    target t;
    std::string user, password;
    double timeout = 2;
};

// What a clock change sets; what is not given stays.
struct clock_change {
    std::string date; // 14 digits, the device's local time; turns NTP off
    bool now = false;  // this host's time in the device's zone; turns NTP off
    std::string ntp;   // an NTP server to take the time from
    bool no_ntp = false;
    std::optional<int> zone_minutes, zone_id;
    std::optional<bool> dst;
    std::optional<std::array<int, 5>> dst_start, dst_end; // year, month, day, hour, minute
    std::optional<int> dst_offset;
    bool legacy = false; // the older system date-and-time operation
};

py::dict discovery_dict(const found &f);

void set_name(const call &c, const std::string &name);
void set_port(const call &c, long port);
void set_ipv4(const call &c, bool dhcp, const std::string &address, const std::string &mask,
              const std::string &gateway);
void set_dns(const call &c, bool customized, const std::string &primary, const std::string &secondary);
long verify(const call &c);
void passwd(const call &c, const std::string &new_user, const std::string &new_password);

py::dict time_get(const call &c, bool legacy);
void time_set(const call &c, const clock_change &w);

py::dict snmp_get(const call &c);
void snmp_set(const call &c, std::optional<bool> enabled, const std::string &ro_community,
              const std::string &rw_community, const std::string &ro_view, const std::string &rw_view);

std::vector<int> vlan_list(const call &c);
py::dict vlan_get(const call &c, long id);
void vlan_set(const call &c, long id, const std::string &name, std::optional<std::vector<int>> tagged,
              std::optional<std::vector<int>> untagged);
std::vector<std::pair<int, int>> ports(const call &c);
py::dict asv_get(const call &c);
void asv_set(const call &c, std::optional<long> vlan, std::optional<long> priority, std::optional<bool> enabled,
             std::optional<std::vector<int>> port_numbers);
py::list asv_macs(const call &c);
void asv_mac(const call &c, bool add, const std::string &mac, const std::string &name, long sub_type);
py::list neighbors(const call &c);

std::string alert(const call &c);
py::dict version(const call &c);

// Reboot, reset or factory reset by the opcode; with wait, until the device
// answers again.
py::dict restart(const call &c, uint16_t opcode, double delay, bool wait);
// Upgrade, backup or restore by the opcode; progress (None or a callable of
// state, message and seconds) hears every status answer.
py::dict transfer(const call &c, uint16_t opcode, const std::string &server, const std::string &file, double limit,
                  double interval, const py::object &progress);

} // namespace vell_py
