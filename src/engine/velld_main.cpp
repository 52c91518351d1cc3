// The velld program.
#include <unistd.h>

#include <cstdio>

#include "vell.h"

int main(int argc, char **argv)
{
    g_vellExePID = getpid();
    // Diagnostics are lines; keep them whole and timely when redirected.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::setvbuf(stderr, nullptr, _IOLBF, 0);
    vell_entrance(argc, argv);
    return 0;
}
