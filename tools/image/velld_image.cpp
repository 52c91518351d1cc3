// velld-image: makes a firmware image for the emulated switch, an 80-byte
// header (the model, the version, the payload's length and CRC-32) and the
// payload (fw_image.h).
//
//   velld-image --model M --version V [--payload FILE] -o FILE
//
// Without --payload the image has an empty payload. The output is written
// to a temporary file beside it and renamed into place, so a failed run
// leaves no part of an image. Exit status: 0 written; 1 a file could not be
// read or written; 2 bad usage.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "fw_image.h"

namespace {

constexpr const char *USAGE = "usage: velld-image --model M --version V [--payload FILE] -o FILE\n";

int usage_error(const char *why)
{
    std::fprintf(stderr, "velld-image: %s\n%s", why, USAGE);
    return 2;
}

int fail(const std::string &what, const std::string &path)
{
    std::fprintf(stderr, "velld-image: %s %s: %s\n", what.c_str(), path.c_str(), std::strerror(errno));
    return 1;
}

// Reads a whole file; false when it cannot be read or is too large for the
// header's length field.
bool read_payload(const std::string &path, std::string *out)
{
    FILE *in = std::fopen(path.c_str(), "rb");
    if (!in)
        return false;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), in)) > 0) {
        if (out->size() + n > 0xFFFFFFFFull - FW_IMAGE_HEADER_LEN) {
            std::fclose(in);
            errno = EFBIG;
            return false;
        }
        out->append(buf, n);
    }
    const bool ok = !std::ferror(in);
    std::fclose(in);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    const option longs[] = {
        {"model", required_argument, nullptr, 'm'},  {"version", required_argument, nullptr, 'v'},
        {"payload", required_argument, nullptr, 'p'}, {"output", required_argument, nullptr, 'o'},
        {"help", no_argument, nullptr, 'h'},          {nullptr, 0, nullptr, 0},
    };
    std::string payload_path, output;
    fw_image_header h;
    bool have_model = false, have_version = false;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":o:h", longs, nullptr)) != -1) {
        switch (c) {
        case 'm':
            h.model = optarg;
            have_model = true;
            break;
        case 'v':
            h.version = optarg;
            have_version = true;
            break;
        case 'p':
            payload_path = optarg;
            break;
        case 'o':
            output = optarg;
            break;
        case 'h':
            std::fputs(USAGE, stdout);
            return 0;
        case ':':
            return usage_error("an option lacks its value");
        default:
            return usage_error("unknown option");
        }
    }
    if (optind != argc)
        return usage_error("unexpected argument");
    if (!have_model || !have_version || output.empty())
        return usage_error("--model, --version and -o are required");
    if (!fw_image_text_valid(h.model))
        return usage_error("a model is 1 to 31 printable ASCII characters");
    if (!fw_image_text_valid(h.version))
        return usage_error("a version is 1 to 31 printable ASCII characters");

    std::string payload;
    if (!payload_path.empty() && !read_payload(payload_path, &payload))
        return fail("cannot read", payload_path);
    h.length = static_cast<uint32_t>(payload.size());
    h.crc = fw_image_crc32(payload.data(), payload.size());
    const std::string header = fw_image_header_bytes(h);

    const std::string tmp = output + ".tmp." + std::to_string(getpid());
    FILE *out = std::fopen(tmp.c_str(), "wb");
    if (!out)
        return fail("cannot write", tmp);
    bool ok = std::fwrite(header.data(), 1, header.size(), out) == header.size() &&
              std::fwrite(payload.data(), 1, payload.size(), out) == payload.size();
    ok = std::fclose(out) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), output.c_str()) != 0) {
        const int err = errno;
        std::remove(tmp.c_str());
        errno = err;
        return fail("cannot write", output);
    }
    return 0;
}
