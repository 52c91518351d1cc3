// The velld program.
#include <unistd.h>

#include "vell.h"

int main(int argc, char **argv)
{
    g_vellExePID = getpid();
    vell_entrance(argc, argv);
    return 0;
}
