// vell._vell: the compiled half of the Python module. The public interface
// is the package vell (python/vell); this one is its private layer: one
// function an operation, taking the device's target, the account and the
// call's timeout.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <cstring>

#include "vell_py_ops.h"

namespace py = pybind11;
using namespace pybind11::literals;
using namespace vell_py;

namespace {

// Packs the four leading arguments, which every operation bound through VELL_CALL shares, so that
// a change to how a call is set up is made here once.
call make_call(const target &t, const std::string &user, const std::string &password, double timeout)
{
    return call{t, user, password, timeout};
}

// The exception classes live in vell._errors, so that they are plain
// Python classes with their attributes.
void raise(const call_error &e)
{
    // Indexed by e.kind, so the order must follow the values of that enumeration: kind 2 picks
    // "Refused". A new kind needs its name here and a class of that name in vell._errors.
    static const char *names[] = {"NoReply", "BadCredentials", "Refused", "BadReply"};
    py::object cls = py::module_::import("vell._errors").attr(names[e.kind]);
    // None marks a failure without a code, so that Python can tell it from a real code 0.
    py::object code = e.has_code ? py::object(py::int_(e.code)) : py::object(py::none());
    // The text goes in by position and the rest by keyword; the constructors in vell._errors must
    // accept exactly these names.
    py::object exc = cls(e.what(), "device"_a = e.device, "operation"_a = e.operation, "meaning"_a = e.meaning,
                         "code"_a = code);
    // Only sets Python's error indicator, taking its own references; nothing is thrown from here,
    // and pybind11 then returns the failure to the interpreter.
    PyErr_SetObject(cls.ptr(), exc.ptr());
}

int open_ns(const std::string &path)
{
    // O_CLOEXEC keeps the descriptor out of programs the Python process executes.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    // The caller owns the descriptor and has to close it.
    return fd;
}

} // namespace

PYBIND11_MODULE(_vell, m)
{
    m.doc() = "The compiled layer of vell: the client library of the management protocol. Use the package vell.";

    // Only call_error is caught. Any other exception leaves the lambda, and pybind11 offers it to
    // its other translators, which make std::invalid_argument a ValueError and std::runtime_error
    // a RuntimeError.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p)
                std::rethrow_exception(p);
        } catch (const call_error &e) {
            raise(e);
        }
    });

    // All properties are read-only, so the addresses checked in the constructor can't be replaced
    // from Python afterwards.
    py::class_<target>(m, "Target", "How a device is reached: its MAC, address and interface.")
        .def(py::init([](const std::string &mac, const std::string &ip, int ifindex, const std::string &iface,
                         bool by_ip) {
                 auto mm = vc::parse_mac(mac);
                 // The test comes before *mm is read, as an unparsable MAC leaves mm empty. The
                 // IPv4 address is only checked here and kept as text.
                 if (!mm || !vc::parse_ipv4(ip))
                     throw std::invalid_argument("a target is a MAC address and an IPv4 address");
                 return target{*mm, ip, ifindex, iface, by_ip};
             }),
             "mac"_a, "ip"_a, "ifindex"_a, "iface"_a = "", "by_ip"_a = false)
        .def_property_readonly("mac", [](const target &t) { return vc::mac_text(t.mac.data()); })
        .def_readonly("ip", &target::ip)
        .def_readonly("ifindex", &target::ifindex)
        .def_readonly("iface", &target::iface)
        .def_readonly("by_ip", &target::by_ip)
        .def("__repr__", [](const target &t) { return "<Target " + t.label() + ">"; });

    m.def(
        "discover",
        [](const std::string &iface, double timeout, const std::string &addr, bool everyone) {
            if (timeout <= 0)
                throw std::invalid_argument("a timeout is more than 0 seconds");
            auto d = find(iface, timeout, addr, everyone);
            py::list devs;
            for (const auto &f : d.devices) {
                py::dict j = discovery_dict(f);
                // Casting an lvalue copies it, so the Python Target stays valid after d is gone.
                j["target"] = py::cast(f.where);
                devs.append(j);
            }
            // Warnings come back beside the devices instead of as an exception, so one doubtful
            // answer doesn't cost the caller the rest.
            return py::make_tuple(devs, d.warnings);
        },
        "iface"_a, "timeout"_a, "addr"_a = "", "everyone"_a = true,
        "Every device that answers a discovery request within the timeout (or the one named by addr), and what "
        "was distrusted, in words.");

// These three macros belong together: VELL_CALL uses the parameter names of VELL_ARGS, and
// VELL_NAMES must keep their order. pybind11 pairs names with parameters by position, so a wrong
// count fails to compile, but user and password swapped would compile and mix up the two.
#define VELL_ARGS const target &t, const std::string &user, const std::string &password, double timeout
#define VELL_CALL make_call(t, user, password, timeout)
#define VELL_NAMES "target"_a, "user"_a, "password"_a, "timeout"_a

    m.def("set_name", [](VELL_ARGS, const std::string &name) { set_name(VELL_CALL, name); }, VELL_NAMES, "name"_a);
    // A long lets 70000 reach set_port as it is; the range is not checked at this level.
    m.def("set_port", [](VELL_ARGS, long port) { set_port(VELL_CALL, port); }, VELL_NAMES, "port"_a);
    m.def(
        "set_ipv4",
        [](VELL_ARGS, bool dhcp, const std::string &address, const std::string &mask, const std::string &gateway) {
            set_ipv4(VELL_CALL, dhcp, address, mask, gateway);
        },
        VELL_NAMES, "dhcp"_a, "address"_a, "mask"_a, "gateway"_a);
    m.def(
        "set_dns",
        [](VELL_ARGS, bool customized, const std::string &primary, const std::string &secondary) {
            set_dns(VELL_CALL, customized, primary, secondary);
        },
        VELL_NAMES, "customized"_a, "primary"_a, "secondary"_a);
    m.def("verify", [](VELL_ARGS) { return verify(VELL_CALL); }, VELL_NAMES);
    // user and password travel inside the call, apart from the new pair, so the two accounts can
    // differ.
    m.def(
        "passwd",
        [](VELL_ARGS, const std::string &new_user, const std::string &new_password) {
            passwd(VELL_CALL, new_user, new_password);
        },
        VELL_NAMES, "new_user"_a, "new_password"_a);
    // legacy has no default here, unlike in time_set, so Python must pass it.
    m.def("time_get", [](VELL_ARGS, bool legacy) { return time_get(VELL_CALL, legacy); }, VELL_NAMES, "legacy"_a);
    // None becomes an empty optional and so stays distinct from 0 or False. dst_start and dst_end
    // take exactly five integers; a sequence of another length is a TypeError.
    m.def(
        "time_set",
        [](VELL_ARGS, const std::string &date, bool now, const std::string &ntp, bool no_ntp,
           std::optional<int> zone_minutes, std::optional<int> zone_id, std::optional<bool> dst,
           std::optional<std::array<int, 5>> dst_start, std::optional<std::array<int, 5>> dst_end,
           std::optional<int> dst_offset, bool legacy) {
            // Filled by position: zone_minutes and zone_id have the same type, so swapping them
            // would go unnoticed by the compiler.
            clock_change w{date, now, ntp, no_ntp, zone_minutes, zone_id, dst, dst_start, dst_end, dst_offset, legacy};
            time_set(VELL_CALL, w);
        },
        VELL_NAMES, "date"_a, "now"_a, "ntp"_a, "no_ntp"_a, "zone_minutes"_a, "zone_id"_a, "dst"_a, "dst_start"_a,
        "dst_end"_a, "dst_offset"_a, "legacy"_a = false);
    m.def("snmp_get", [](VELL_ARGS) { return snmp_get(VELL_CALL); }, VELL_NAMES);
    // enabled may be None, but the four strings may not: pybind11 refuses None for a std::string.
    m.def(
        "snmp_set",
        [](VELL_ARGS, std::optional<bool> enabled, const std::string &ro_community, const std::string &rw_community,
           const std::string &ro_view, const std::string &rw_view) {
            snmp_set(VELL_CALL, enabled, ro_community, rw_community, ro_view, rw_view);
        },
        VELL_NAMES, "enabled"_a, "ro_community"_a, "rw_community"_a, "ro_view"_a, "rw_view"_a);
    m.def("vlan_list", [](VELL_ARGS) { return vlan_list(VELL_CALL); }, VELL_NAMES);
    m.def("vlan_get", [](VELL_ARGS, long id) { return vlan_get(VELL_CALL, id); }, VELL_NAMES, "id"_a);
    // For the port lists None and [] differ: the first gives an empty optional, the second an
    // optional holding an empty vector.
    m.def(
        "vlan_set",
        [](VELL_ARGS, long id, const std::string &name, std::optional<std::vector<int>> tagged,
           std::optional<std::vector<int>> untagged) { vlan_set(VELL_CALL, id, name, tagged, untagged); },
        VELL_NAMES, "id"_a, "name"_a, "tagged"_a, "untagged"_a);
    m.def("ports", [](VELL_ARGS) { return ports(VELL_CALL); }, VELL_NAMES);
    m.def("asv_get", [](VELL_ARGS) { return asv_get(VELL_CALL); }, VELL_NAMES);
    // Python's keyword is "ports", whatever the C++ parameter is called.
    m.def(
        "asv_set",
        [](VELL_ARGS, std::optional<long> vlan, std::optional<long> priority, std::optional<bool> enabled,
           std::optional<std::vector<int>> port_numbers) { asv_set(VELL_CALL, vlan, priority, enabled, port_numbers); },
        VELL_NAMES, "vlan"_a, "priority"_a, "enabled"_a, "ports"_a);
    m.def("asv_macs", [](VELL_ARGS) { return asv_macs(VELL_CALL); }, VELL_NAMES);
    m.def(
        "asv_mac",
        [](VELL_ARGS, bool add, const std::string &mac, const std::string &name, long sub_type) {
            asv_mac(VELL_CALL, add, mac, name, sub_type);
        },
        VELL_NAMES, "add"_a, "mac"_a, "name"_a, "sub_type"_a);
    m.def("neighbors", [](VELL_ARGS) { return neighbors(VELL_CALL); }, VELL_NAMES);
    m.def("alert", [](VELL_ARGS) { return alert(VELL_CALL); }, VELL_NAMES);
    m.def("version", [](VELL_ARGS) { return version(VELL_CALL); }, VELL_NAMES);
    m.def(
        "restart",
        [](VELL_ARGS, const std::string &kind, double delay, bool wait) {
            // The comparison is exact: "reset" gives kReset, while "Reset" matches nothing and
            // throws, a ValueError in Python, before restart is called.
            const uint16_t opcode = kind == "reboot"  ? vc::op::kReboot
                                    : kind == "reset" ? vc::op::kReset
                                    : kind == "factory_reset"
                                        ? vc::op::kFactoryReset
                                        : throw std::invalid_argument("no restart " + kind);
            return restart(VELL_CALL, opcode, delay, wait);
        },
        VELL_NAMES, "kind"_a, "delay"_a, "wait"_a);
    m.def(
        "transfer",
        [](VELL_ARGS, const std::string &kind, const std::string &server, const std::string &file, double limit,
           double interval, py::object progress) {
            // As in restart, an unknown kind throws before the operation starts.
            const uint16_t opcode = kind == "upgrade"  ? vc::op::kUpgradeFw
                                    : kind == "backup" ? vc::op::kCfgBackup
                                    : kind == "restore"
                                        ? vc::op::kCfgRestore
                                        : throw std::invalid_argument("no transfer " + kind);
            // progress is handed on as a plain Python object; its type is not checked here.
            return transfer(VELL_CALL, opcode, server, file, limit, interval, progress);
        },
        VELL_NAMES, "kind"_a, "server"_a, "file"_a, "limit"_a, "interval"_a, "progress"_a);

#undef VELL_ARGS
#undef VELL_CALL
#undef VELL_NAMES

    m.def(
        "enter_netns",
        [](const std::string &path) {
            // Opened before the switch, since afterwards this path would name the new namespace.
            // It is thread-self because setns moves one thread, while /proc/self shows the main
            // thread's namespace.
            const int old = open_ns("/proc/thread-self/ns/net");
            const int fd = open_ns(path);
            // CLONE_NEWNET makes the kernel refuse a descriptor of another kind of namespace.
            const int r = setns(fd, CLONE_NEWNET);
            // Saved at once, because close may overwrite errno before the message is built.
            const int e = errno;
            close(fd);
            if (r != 0) {
                // The thread has not moved, so nobody needs the way back.
                close(old);
                throw std::runtime_error("cannot enter the network namespace " + path + ": " + std::strerror(e));
            }
            // Ownership passes to Python, which should hand the descriptor to leave_netns once, on
            // the same thread.
            return old;
        },
        "path"_a,
        "Moves the calling thread into the network namespace at path; gives the descriptor of the one it left.");
    m.def(
        "leave_netns",
        [](int old) {
            const int r = setns(old, CLONE_NEWNET);
            const int e = errno;
            // Closed whether or not setns succeeded, so the number must not be used again even
            // after an exception.
            close(old);
            if (r != 0)
                throw std::runtime_error(std::string("cannot go back to the network namespace: ") + std::strerror(e));
        },
        "fd"_a, "Moves the calling thread back into the namespace enter_netns left.");
}
