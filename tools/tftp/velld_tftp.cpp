// velld-tftp: the TFTP client of an emulated device. The device runs its
// client with the option letters of the switch firmware's own client;
// busybox tftp speaks the same ones except -t (a timeout it does not
// have), so this wrapper drops "-t N" and runs "busybox tftp" with the rest.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char **argv)
{
    std::vector<char *> args = {const_cast<char *>("busybox"), const_cast<char *>("tftp")};
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "-t") == 0) {
            i++; // and its value
            continue;
        }
        args.push_back(argv[i]);
    }
    args.push_back(nullptr);
    execvp(args[0], args.data());
    std::perror("velld-tftp: busybox");
    return 127;
}
