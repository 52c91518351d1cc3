// The whole request path in one process: one datagram in, through the
// receive filter, the client queue and the dispatcher to its handler, with
// the emulated firmware under a scratch device root. Replies are captured
// and checked instead of sent. After each datagram the report timer fires
// and every parked delayed operation is made due, so their work runs too.
// A transfer that a datagram starts runs its thread to the end before the
// next datagram: the TFTP client program is absent from the scratch root,
// so the transfer fails at once, and no thread reaches into the next input.
//
// Input: one mode byte, then the datagram.
//   mode bit 0: every debug bit on (the dumps read the datagram too)
//   mode bit 1: queue the datagram even when the filter drops it
//   mode bit 2: the datagram is the daemon's own (interface index -1)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz_device.h"
#include "fw_emul.h"
#include "msg_queue.h"
#include "tftp_cli.h"
#include "util.h"
#include "vell.h"
#include "vell_alrm_queue.h"
#include "vell_debug.h"
#include "vell_platform.h"
#include "vell_proto.h"
#include "vell_proto_switch.h"

namespace {

constexpr int kIfIndex = 4;
constexpr uint8_t kIfMac[6] = {0x02, 0x00, 0xC6, 0x12, 0x00, 0x01};
constexpr int kRecvBuffer = 1200; // the receive thread's buffer
constexpr int kMaxReply = 1500;   // one Ethernet frame

vell_if g_head, g_intf;
char g_ifName[] = "fuzz0";
std::string g_storedPassword;
std::string g_startupPath, g_journalPath;
const uint8_t *g_input; // the datagram being processed
int g_inputLength;

[[noreturn]] void finding(const char *what)
{
    std::fprintf(stderr, "fuzz_request: %s\n", what);
    std::abort();
}

bool contains(const uint8_t *data, int length, const std::string &needle)
{
    return !needle.empty() && memmem(data, static_cast<size_t>(length), needle.data(), needle.size()) != nullptr;
}

// Every datagram the daemon would send: a whole header of a reply or a
// report, a sane size and destination, and no secret.
int capture_send(const vell_msg *dest, const uint8_t *data, int length)
{
    if (length < VELL_HDR_V4_LEN || length > kMaxReply)
        finding("datagram of impossible size sent");
    // Touch every byte, so that a read past the reply buffer is caught.
    uint8_t copy[kMaxReply];
    std::memcpy(copy, data, static_cast<size_t>(length));
    vell_header h{};
    if (extract_header(copy, length, &h) != 0)
        finding("datagram without a whole header sent");
    const bool reply = h.ident == VELL_IDENT_REPLY || h.ident == VELL_IDENT_REPLY6;
    const bool report = h.ident == VELL_IDENT_REPORT || h.ident == VELL_IDENT_REPORT6;
    if (!reply && !report)
        finding("datagram with an identifier other than reply or report sent");
    if (vell_header_len(h) + h.body_len != length)
        finding("body_len differs from the bytes sent");
    if (dest->peer.ss_family != AF_INET && dest->peer.ss_family != AF_INET6)
        finding("datagram sent to no address family");
    if (reply) {
        auto *sin = reinterpret_cast<const sockaddr_in *>(&dest->peer);
        if (dest->peer.ss_family == AF_INET && ntohs(sin->sin_port) != VELL_PORT_REPLY)
            finding("reply sent to a port other than 62992");
    }
    // A secret that the datagram itself carried (as a system name, say) may
    // come back; one that it did not must not.
    for (const std::string &secret : {std::string(fuzz::kPassword), g_storedPassword})
        if (contains(copy, length, secret) && !contains(g_input, g_inputLength, secret))
            finding("a password left the device");
    return length;
}

void drain_queue()
{
    // Each message may park one delayed copy; the queue is bounded anyway.
    for (int i = 0; i < 64; i++) {
        vell_msg *m = msg_queue_remove_msg(g_mq);
        if (!m)
            return;
        vell_proto_process_message(m);
        vell_msg_free(m);
    }
    finding("the client queue does not empty");
}

fw_device g_factory; // the emulated firmware's state as first loaded
struct stat g_resolvStat;

bool same_file_state(const struct stat &a, const struct stat &b)
{
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Puts the device back as it comes from the factory: firmware state, the
// files under the root and the platform record.
void reload_device()
{
    struct stat st;
    if (stat(g_journalPath.c_str(), &st) == 0)
        unlink(g_journalPath.c_str());
    if (stat(g_startupPath.c_str(), &st) == 0)
        unlink(g_startupPath.c_str());
    const std::string resolv = (fuzz::device_root() / "etc/resolv.conf").string();
    if (stat(resolv.c_str(), &st) != 0 || !same_file_state(st, g_resolvStat)) {
        fuzz::write_file("etc/resolv.conf", fuzz::kResolv);
        stat(resolv.c_str(), &g_resolvStat);
    }
    {
        std::lock_guard lock(fw_mutex());
        fw_dev() = g_factory;
    }
    // No transfer since start-up (none runs: see wait_for_transfer).
    std::memset(&g_tftpInfo, 0, sizeof(g_tftpInfo));
    g_debugFlag = 0;
    vell_platform_init();
}

// Only the operations that authenticate change settings, and only with the
// device's credentials; every change to the firmware is a journal line.
// Reloading after those inputs alone (rather than after every input) keeps
// the runs fast while every input still starts on the factory state. Asked
// before the datagram is processed: it may change the password.
bool carries_credentials(const uint8_t *data, int length)
{
    vell_header h{};
    if (extract_header(data, length, &h) != 0 || vell_proto_check_op_authen(h.opcode) != 1)
        return false;
    const int off = vell_header_len(h);
    if (length - off < VELL_CRED_LEN)
        return false;
    const char *fields = reinterpret_cast<const char *>(data + off);
    return vell_proto_verify_authen(&g_intf, fields, fields + VELL_CRED_FIELD_LEN) == 0;
}

bool firmware_changed()
{
    struct stat st;
    return stat(g_journalPath.c_str(), &st) == 0;
}

__attribute__((no_sanitize("coverage"))) bool transfer_running()
{
    pthread_mutex_lock(&g_upgradeMutex);
    const bool held = g_upgradeFlag != 0;
    pthread_mutex_unlock(&g_upgradeMutex);
    return held;
}

// Waits until the transfer lock is free, that is until a transfer thread
// that the datagram started has ended; bounded to 2 s. Not instrumented, and
// the lock read directly, so that how long the wait takes adds no features.
__attribute__((no_sanitize("coverage"))) void wait_for_transfer()
{
    for (int i = 0; i < 2000 && transfer_running(); i++)
        usleep(1000);
    if (transfer_running())
        finding("a transfer does not end");
}

vell_msg *received(const uint8_t *data, int length, int ifindex)
{
    auto *m = static_cast<vell_msg *>(std::calloc(1, sizeof(vell_msg)));
    m->payload = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(length)));
    std::memcpy(m->payload, data, static_cast<size_t>(length));
    m->length = length;
    m->ifindex = ifindex;
    auto *sin = reinterpret_cast<sockaddr_in *>(&m->peer);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(5000);
    inet_pton(AF_INET, "198.18.0.2", &sin->sin_addr);
    return m;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::make_device_root();
    g_startupPath = (fuzz::device_root() / "mnt/startup-config").string();
    g_journalPath = (fuzz::device_root() / "var/log/firmware.log").string();
    char stored[65] = {};
    if (orv_vell_platform_encrypt(reinterpret_cast<const uint8_t *>(fuzz::kPassword), stored,
                                  static_cast<int>(std::strlen(fuzz::kPassword))) == 0)
        g_storedPassword = stored;

    vell_detect_endian();
    g_role = VELL_ROLE_CLIENT;
    g_ipv4Ready = 1;
    vell_run_state(1, 1);
    g_mq = msg_queue_init("fuzz client queue");
    std::memcpy(g_intf.mac, kIfMac, 6);
    g_intf.ifindex = kIfIndex;
    g_intf.name = g_ifName;
    g_head.next = &g_intf;
    g_ifList = &g_head;
    g_vellSendHook = capture_send;
    // A restart of the device would re-execute the fuzzer: count it instead.
    fw_restart_capture(true);
    {
        std::lock_guard lock(fw_mutex());
        g_factory = fw_dev();
    }
    stat((fuzz::device_root() / "etc/resolv.conf").c_str(), &g_resolvStat);
    reload_device();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    data++;
    size--;
    // What the receive thread would queue: at most its buffer, at least a header.
    int length = static_cast<int>(size > kRecvBuffer ? kRecvBuffer : size);
    if (length < VELL_HDR_V4_LEN)
        return 0;

    g_input = data;
    g_inputLength = length;
    const bool credentials = carries_credentials(data, length);
    g_debugFlag = 0;
    i4fnVELL_proto_switch_NeighbDB_Init();
    if (mode & 1)
        g_debugFlag = static_cast<int>(0xFFFFFFFFu);
    const int ifindex = (mode & 4) ? -1 : kIfIndex;
    const int verdict = vell_thread_pre_filter(data, length, kIfIndex);
    if (verdict < 0 || verdict > 2)
        finding("pre-filter result out of range");
    if (verdict == 1 || (mode & 2)) {
        vell_msg *m = received(data, length, ifindex);
        if (msg_queue_insert_msg(g_mq, m) != 0)
            vell_msg_free(m);
    }
    drain_queue();

    // Timers and delayed operations.
    vell_report_timer_handler(SIGUSR2);
    drain_queue();
    for (int round = 0; round < 2; round++) {
        for (int slot = 0; slot < VELL_ALRM_SLOTS; slot++)
            vell_alrm_queue_up(slot);
        drain_queue();
    }
    vell_alrm_queue_clear();
    wait_for_transfer();
    const bool changed = firmware_changed();
    if (changed && !credentials)
        finding("the firmware changed on a request without the device's credentials");
    if (changed || credentials)
        reload_device();
    return 0;
}
