// velld-lab: making and entering the lab's namespaces, links and processes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

// Appends a line to the lab's journal (dir/journal) and flushes it: written
// before the object it names is made, so that down finds it after a crash.
void lab_record(const std::filesystem::path &dir, const std::string &line);

// Runs "ip -batch -" with the given commands, in namespace ns ("" for the
// namespace velld-lab runs in: only "netns" commands and links made
// directly inside lab namespaces are given there). Throws with ip's message
// when a command fails.
void lab_ip_batch(const std::string &ns, const std::string &commands);

// Starts a program in namespace ns, in a session of its own, its standard
// input /dev/null and its output appended to out; env holds extra
// "NAME=value" settings. The child's pid.
pid_t lab_spawn_in(const std::string &ns, const std::vector<std::string> &argv,
                   const std::vector<std::string> &env, const std::string &out);

// execvp of argv (argv[0] looked up on PATH); returns only when it fails,
// with errno set.
void lab_execvp(const std::vector<std::string> &argv);

// The path of a lab namespace's handle (/run/netns/NS).
std::string lab_netns_path(const std::string &ns);
