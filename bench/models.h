// Models of velld's reply path, the yardsticks of the round-trip and
// throughput benchmarks. Each runs as a process of its own in the device's
// network namespace, on a port of its own, and answers every datagram with
// the datagram itself:
//
//   M0  a plain UDP echo: one socket, receive, send back;
//   M1  the echo with a fresh socket per answer, made as velld makes its
//       reply sockets (socket, SO_BROADCAST, sendmsg naming the arrival
//       interface, close), the request read with its arrival interface;
//   M2  M1 with velld's hand-off: a receive thread waits on the socket,
//       copies each datagram into a message record and queues it; a worker
//       thread takes it from the queue and answers.
//
// They exist for the benchmarks only: nothing of the daemon is in them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

enum class model { m0_echo, m1_fresh_socket, m2_hand_off };

constexpr uint16_t kModelPortBase = 7007;

inline uint16_t model_port(model m)
{
    return static_cast<uint16_t>(kModelPortBase + static_cast<int>(m));
}

const char *model_name(model m);

// Starts the model in the namespace; the child dies with the caller. Its
// pid, or -1. The model answers within a second of the return.
pid_t start_model(model m, const std::string &netns);

// Stops and reaps the models started.
void stop_models(const std::vector<pid_t> &pids);

// Set by SIGINT, SIGTERM and SIGHUP once stop_on_signals ran: the benchmark
// loops end early and every namespace is removed on the way out.
extern volatile int g_stop;
void stop_on_signals();

} // namespace bench
