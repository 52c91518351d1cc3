// Alarm queue.
#include "vell_alrm_queue.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "msg_queue.h"
#include "vell.h"
#include "vell_debug.h"

alrm_slot alrm_queue[VELL_ALRM_SLOTS];
pthread_mutex_t alrm_queue_mutex = PTHREAD_MUTEX_INITIALIZER;
int g_alrmStep = 1;

namespace {

// The alarm thread counts down in steps only while an alarm is pending;
// otherwise it waits for one to be added, or for a stop, and still looks at
// the loop flag every kIdleSeconds. Guarded by alrm_queue_mutex.
constexpr int kIdleSeconds = 3;
std::condition_variable_any g_alrmCond;
unsigned g_alrmWakes; // advanced by vell_alrm_queue_wake

// alrm_queue_mutex as a lock the condition variable can take.
struct alrm_lock {
    void lock() { pthread_mutex_lock(&alrm_queue_mutex); }
    void unlock() { pthread_mutex_unlock(&alrm_queue_mutex); }
};

bool any_active_locked()
{
    for (const alrm_slot &s : alrm_queue)
        if (s.active)
            return true;
    return false;
}

// Waits up to the given seconds, ended early by vell_alrm_queue_wake and,
// when for_alarm is set, by a pending alarm. True when an alarm is pending
// at the end of a wait for one.
bool alrm_wait(int seconds, bool for_alarm)
{
    alrm_lock m;
    std::unique_lock lock(m);
    const unsigned seen = g_alrmWakes;
    g_alrmCond.wait_for(lock, std::chrono::seconds(seconds),
                        [&] { return g_alrmWakes != seen || (for_alarm && any_active_locked()); });
    return for_alarm && any_active_locked();
}

} // namespace

void vell_alrm_queue_wake()
{
    pthread_mutex_lock(&alrm_queue_mutex);
    g_alrmWakes++;
    pthread_mutex_unlock(&alrm_queue_mutex);
    g_alrmCond.notify_all();
}

int vell_alrm_to_index(uint16_t opcode)
{
    switch (opcode) {
    case 259:
        return 0;
    case 170:
        return 1;
    case 171:
        return 2;
    default:
        return -1;
    }
}

int vell_alrm_queue_add(uint16_t opcode, uint32_t seconds, vell_msg *msg)
{
    int slot = vell_alrm_to_index(opcode);
    if (slot < 0)
        return -1;
    if (seconds == 0)
        return -2;
    // The count is a signed 32-bit number: a longer delay would never come
    // due. It is refused, and a pending alarm of the kind stays.
    if (seconds > static_cast<uint32_t>(INT32_MAX))
        return 1;
    pthread_mutex_lock(&alrm_queue_mutex);
    alrm_slot &s = alrm_queue[slot];
    vell_msg_free(s.message);
    s.active = 1;
    s.countdown = static_cast<int32_t>(seconds);
    s.message = msg;
    pthread_mutex_unlock(&alrm_queue_mutex);
    // An idle alarm thread starts counting from now.
    g_alrmCond.notify_all();
    return 0;
}

int vell_alrm_queue_countdown(int slot)
{
    pthread_mutex_lock(&alrm_queue_mutex);
    alrm_slot &s = alrm_queue[slot];
    if (s.countdown != 0)
        s.countdown--;
    int due = s.active && s.countdown == 0;
    pthread_mutex_unlock(&alrm_queue_mutex);
    return due;
}

int vell_alrm_queue_up(int slot)
{
    vell_msg *msg = nullptr;
    pthread_mutex_lock(&alrm_queue_mutex);
    alrm_slot &s = alrm_queue[slot];
    if (s.active && s.message) {
        msg = s.message;
        s.message = nullptr;
        s.active = 0;
    }
    pthread_mutex_unlock(&alrm_queue_mutex);
    if (msg) {
        VELL_DBG(VELL_DBG_GENERAL, "alrm_queue : Alarm is up (%d)\n", slot);
        // A message the queue refuses is still ours to release.
        if (msg_queue_insert_msg(g_mq, msg) != 0)
            vell_msg_free(msg);
    }
    return 0;
}

void vell_alrm_queue_clear()
{
    pthread_mutex_lock(&alrm_queue_mutex);
    for (alrm_slot &s : alrm_queue) {
        vell_msg_free(s.message);
        s = alrm_slot{};
    }
    pthread_mutex_unlock(&alrm_queue_mutex);
}

int vell_alrm_queue_thread(const char *)
{
    while (vell_get_loop_flag() >= 0) {
        for (int slot = 0; slot < VELL_ALRM_SLOTS; slot++)
            if (vell_alrm_queue_countdown(slot))
                vell_alrm_queue_up(slot);
        // Nothing to count down: no step until an alarm is added. One added
        // meanwhile takes its first step a whole step after it came, so that
        // a delay of N seconds still ends N steps later.
        pthread_mutex_lock(&alrm_queue_mutex);
        const bool pending = any_active_locked();
        pthread_mutex_unlock(&alrm_queue_mutex);
        if (!pending && !alrm_wait(kIdleSeconds, true))
            continue;
        alrm_wait(g_alrmStep, false);
    }
    vell_alrm_queue_clear();
    return 0;
}
