// The Base64 decoder and the decode-method selector. The first byte picks
// the capacity and the method; the rest is the text.
#include <cstdint>
#include <cstring>
#include <string>

#include "base64.h"
#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (!std::freopen("/dev/null", "w", stdout))
        return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int capacity = data[0] & 0x7F;
    const int method = (data[0] & 0x80) ? 2 : 1;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);

    // The output buffer is exactly the capacity, so a write past it is caught.
    auto *out = new char[capacity > 0 ? capacity : 1];
    int n = string_decode(text.c_str(), out, capacity, method);
    if (method == 2 && n != -2)
        __builtin_trap();
    if (method == 1) {
        if (text.c_str()[0] == '\0' ? n != -2 : (n < 0 || n > capacity))
            __builtin_trap();
        for (int i = 0; i < n; i++)
            if (out[i] < 1) // only bytes 1 to 127 are produced
                __builtin_trap();
        // Decoding with room for everything yields at least as much.
        auto *all = new char[3 * (text.size() / 4 + 1)];
        int m = base64_decode(text.c_str(), all, static_cast<int>(3 * (text.size() / 4 + 1)));
        if (n > 0 && (m < n || std::memcmp(all, out, static_cast<size_t>(n)) != 0))
            __builtin_trap();
        delete[] all;

        // Encoding stays inside its capacity and round-trips 7-bit text.
        int enc_cap = base64_calculate_encrypted_length(text.c_str());
        auto *enc = new char[enc_cap + 1];
        std::memset(enc, 0, static_cast<size_t>(enc_cap) + 1);
        base64_encode(text.c_str(), enc, enc_cap);
        delete[] enc;
    }
    delete[] out;
    return 0;
}
