// Alarm queue: delayed reboot, reset and factory reset.
#pragma once

#include <cstdint>
#include <pthread.h>

#include "util.h"

struct alrm_slot {
    int16_t active;
    int32_t countdown;
    vell_msg *message;
};

constexpr int VELL_ALRM_SLOTS = 3;
extern alrm_slot alrm_queue[VELL_ALRM_SLOTS];
extern pthread_mutex_t alrm_queue_mutex;
extern int g_alrmStep;

int vell_alrm_to_index(uint16_t opcode);
// -1 for an opcode without a slot, -2 for 0 seconds, 1 for 2^31 seconds or
// more, 0 when stored (the slot then owns the message, replacing the pending
// one of its kind).
int vell_alrm_queue_add(uint16_t opcode, uint32_t seconds, vell_msg *msg);
int vell_alrm_queue_countdown(int slot);
int vell_alrm_queue_up(int slot);
int vell_alrm_queue_thread(const char *name);
// Ends the alarm thread's current wait (a stop was requested).
void vell_alrm_queue_wake();
// Releases every message still held by a slot.
void vell_alrm_queue_clear();
