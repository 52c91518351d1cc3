// The velld program.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>

#include "vell.h"

int main(int argc, char **argv)
{
    g_vellExePID = getpid();
    // Diagnostics are lines; keep them whole and timely when redirected.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::setvbuf(stderr, nullptr, _IOLBF, 0);
#ifdef M_ARENA_MAX
    // The threads allocate little and seldom: one heap for all of them
    // instead of an arena each (a few private pages per thread that a lab
    // of hundreds of switches pays hundreds of times).
    mallopt(M_ARENA_MAX, 1);
#endif
    vell_entrance(argc, argv);
    return 0;
}
