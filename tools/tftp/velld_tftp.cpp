// velld-tftp: the TFTP client of an emulated device. The daemon runs its
// client with one of two argument lists, in the option letters of the switch
// firmware's own client:
//
//   -g -l LOCAL -r REMOTE -b SIZE -t N HOST    download
//   -p -l LOCAL -r REMOTE HOST -b SIZE         upload
//
// busybox tftp speaks the same letters except -t (a timeout it does not
// have). Every word is taken by its place, whatever its first character, so
// a remote name of "-t" is a remote name and the host is always the last
// word of a download, the sixth of an upload. busybox then runs as
//
//   busybox tftp -g|-p -l LOCAL -r REMOTE -b SIZE -- HOST
//
// where the option values are taken as they are and, after "--", the host
// cannot be read as an option. Any other argument list is refused with
// status 2 and nothing is run; -h or --help alone prints the usage and
// succeeds.
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

struct tftp_call {
    const char *direction; // "-g" or "-p"
    const char *local;
    const char *remote;
    const char *block;
    const char *host;
};

bool is(const char *word, const char *expected)
{
    return std::strcmp(word, expected) == 0;
}

// A count of 1 to 5 decimal digits.
bool is_number(const char *word)
{
    const size_t n = std::strlen(word);
    return n >= 1 && n <= 5 && std::strspn(word, "0123456789") == n;
}

// The call of an argument list of exactly one of the two shapes.
bool parse_call(int argc, char **argv, tftp_call *call)
{
    if (argc == 11 && is(argv[1], "-g") && is(argv[2], "-l") && is(argv[4], "-r") && is(argv[6], "-b") &&
        is_number(argv[7]) && is(argv[8], "-t") && is_number(argv[9])) {
        *call = {"-g", argv[3], argv[5], argv[7], argv[10]};
    } else if (argc == 9 && is(argv[1], "-p") && is(argv[2], "-l") && is(argv[4], "-r") && is(argv[7], "-b") &&
               is_number(argv[8])) {
        *call = {"-p", argv[3], argv[5], argv[8], argv[6]};
    } else {
        return false;
    }
    return *call->local && *call->remote && *call->host;
}

} // namespace

int main(int argc, char **argv)
{
    static const char usage[] = "usage: velld-tftp -g -l LOCAL -r REMOTE -b SIZE -t N HOST\n"
                                "       velld-tftp -p -l LOCAL -r REMOTE HOST -b SIZE\n";
    if (argc == 2 && (is(argv[1], "-h") || is(argv[1], "--help"))) {
        std::fputs(usage, stdout);
        return 0;
    }
    tftp_call call{};
    if (!parse_call(argc, argv, &call)) {
        std::fputs(usage, stderr);
        return 2;
    }
    const char *args[] = {"busybox", "tftp",      call.direction, "-l", call.local, "-r", call.remote,
                          "-b",      call.block, "--",           call.host, nullptr};
    execvp(args[0], const_cast<char **>(args));
    std::perror("velld-tftp: busybox");
    return 127;
}
