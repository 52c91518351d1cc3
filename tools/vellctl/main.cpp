// vellctl: finds the devices of a LAN that speak the management protocol and
// drives their operations from a shell. See vellctl.1.
//
// This file holds the options before the command, the registration of every
// family of commands (cmd_*.cpp), and the exit status.
#include <CLI/CLI.hpp>

#include <cstring>
#include <iostream>

#include "commands.h"
#include "vellctl.h"

namespace vellctl {

// The options given before the command. main binds them to the parser, and get_credentials, among
// others, reads them, so they are complete only after parsing.
options g_opt;

} // namespace vellctl

using namespace vellctl;

namespace {

// Hides the value of --insecure-password from the process list.
void hide_argument(int argc, char **argv)
{
    // Covers both spellings: the value after "=" in the same argument, where 20 is the length of
    // "--insecure-password=", and the value as the next argument. It is overwritten in place at
    // its own length, so "abc" becomes "xxx".
    for (int i = 1; i < argc; i++) {
        char *a = argv[i];
        if (std::strncmp(a, "--insecure-password=", 20) == 0)
            std::memset(a + 20, 'x', std::strlen(a + 20));
        else if (std::strcmp(a, "--insecure-password") == 0 && i + 1 < argc)
            std::memset(argv[i + 1], 'x', std::strlen(argv[i + 1]));
    }
}

} // namespace

// Registers options and commands, parses, then runs the one action that parsing chose. Callbacks
// run during the parse only store the action, so no command starts before the whole line is
// accepted and the checks below have passed.
int main(int argc, char **argv)
{
    CLI::App app{"vellctl: find and manage the devices of a LAN that speak the management protocol.\n"
                 "Every command but discover and listen addresses one device (--device MAC|IP) or all (--all).",
                 "vellctl"};
    app.require_subcommand(1);
    // Lets the options of vellctl itself also follow the command, as in "vellctl time get --json".
    // Subcommands take this setting over when they are created, so it must come before the
    // commands are added.
    app.fallthrough();
    app.footer("Exit status: 0 success; 1 the device refused or failed the operation; 2 bad usage; 3 no reply; "
               "4 credentials refused.\n"
               "Credentials: --user or VELLCTL_USER; the password from --password-file, VELLCTL_PASSWORD, or a prompt "
               "that does not echo.\n"
               "'vellctl help COMMAND' describes a command; man vellctl describes them all.");
    app.add_option("-i,--iface", g_opt.iface, "Use only this interface (default: every IPv4 broadcast interface)");
    app.add_option("-t,--timeout", g_opt.timeout,
                   "Seconds the command waits for replies, all of them together; with --all once more per "
                   "device (listen: how long to listen; without it, until interrupted)")
        ->capture_default_str();
    app.add_flag("--json", g_opt.json, "Print JSON instead of text");
    app.add_flag("--hex", g_opt.hex, "Dump every datagram in hex on standard error (credentials and communities hidden)");
    app.add_option("-d,--device", g_opt.device, "The device: its MAC address or IPv4 address");
    app.add_flag("-a,--all", g_opt.all, "Every device that answers");
    app.add_option("--max-devices", g_opt.max_devices, "With --all: act on at most this many devices, else on none")
        ->capture_default_str();
    app.add_option("-u,--user", g_opt.user, "User name for operations that change the device");
    app.add_option("--password-file", g_opt.password_file, "Read the password from the first line of this file");
    app.add_option("--insecure-password", g_opt.insecure_password,
                   "The password itself; it may be seen by others on this host (hidden from the process list as soon "
                   "as vellctl runs)");

    // The commands, in the order help lists them.
    action chosen;
    // Each family keeps a reference to chosen in its callbacks, so chosen must outlive the parse.
    add_discover_commands(app, chosen);
    add_settings_commands(app, chosen);
    add_time_commands(app, chosen);
    add_snmp_commands(app, chosen);
    add_switch_commands(app, chosen);
    add_maint_commands(app, chosen);
    add_query_commands(app, chosen);

    std::vector<std::string> help_topic;
    auto *help = app.add_subcommand("help", "Describe vellctl or one of its commands");
    help->add_option("COMMAND", help_topic, "A command, and a sub-command of it");
    help->callback([&] {
        // Walks down one level for each word: "help time set" goes from the app to time and then
        // to set. With no words it stays at the app and prints the general help.
        chosen = [&](writer &) -> int {
            CLI::App *at = &app;
            for (const auto &t : help_topic) {
                try {
                    at = at->get_subcommand(t);
                } catch (const CLI::OptionNotFound &) {
                    std::cerr << "vellctl: no command " << t << "\n";
                    return kUsage;
                }
            }
            std::cout << (at == &app ? app.help() : at->help());
            return kOk;
        };
    });

    try {
        app.parse(argc, argv);
        // Must come after the parse, which copies the values out of argv; done earlier, the
        // password stored would be the row of x's.
        hide_argument(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        // CallForHelp derives from ParseError, so it has to be caught first; otherwise --help
        // would end with the status of a usage error.
        return app.exit(e) == 0 ? kOk : kUsage;
    } catch (const CLI::ParseError &e) {
        // exit is called for the message it prints. CLI11's own exit code is dropped because the
        // statuses promised in the footer are different ones.
        app.exit(e);
        return kUsage;
    }
    // A negative timeout counts as zero, while a device limit below 1 is refused.
    if (g_opt.timeout < 0)
        g_opt.timeout = 0;
    if (g_opt.max_devices < 1) {
        complain("--max-devices is at least 1");
        return kUsage;
    }
    // The form of the output is chosen here, once.
    const auto out = make_writer(g_opt.json);
    try {
        return chosen ? chosen(*out) : kUsage;
    } catch (const usage_error &e) {
        complain(e.what());
        return kUsage;
    } catch (const std::invalid_argument &e) {
        // Bad values reported by the library as invalid_argument count as bad usage as well. This
        // handler must stand before the one for std::exception, its base class, which would turn
        // them into kFailed.
        complain(e.what());
        return kUsage;
    } catch (const std::exception &e) {
        complain(e.what());
        return kFailed;
    }
}
