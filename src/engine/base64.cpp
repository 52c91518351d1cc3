// Base64 codec. The decoder produces only bytes 1 to 127: padding zeros and
// bytes of 128 and above are left out, and output stops at the capacity.
// Neither side writes a terminating NUL.
#include "base64.h"

#include <cstdio>
#include <cstring>

#include "vell_debug.h"

// Converts NUL-terminated text to base64 and back, three bytes against four characters at a time.
// Both directions return the number of bytes stored, -1 for a null pointer and -2 for empty text.
// Reaching the capacity is not reported as an error, so callers size the buffer beforehand and add
// their own NUL.
const char b64_table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {

// The 6-bit value of a character; characters outside the alphabet keep
// their byte value, which enters the bit arithmetic unchanged.
unsigned b64_value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    // Padding counts as 0 and so decodes to zero bytes, which base64_decode drops.
    if (c == '=')
        return 0;
    // A line break is therefore not skipped: it takes a place in its group of four and shifts what
    // follows.
    return c;
}

} // namespace

// Rounds up to whole groups: 4 characters need 4 * (6 / 3) = 8. The terminating NUL is not
// counted.
int base64_calculate_encrypted_length(const char *text)
{
    if (!text || !*text)
        return 0;
    const int n = static_cast<int>(std::strlen(text));
    return 4 * ((n + 2) / 3);
}

int base64_encode(const char *text, char *out, int capacity)
{
    if (!text || !out)
        return -1;
    const int n = static_cast<int>(std::strlen(text));
    if (n == 0)
        return -2;
    int count = 0;
    auto emit = [&](char c) {
        if (count < capacity)
            out[count++] = c;
    };
    const auto *in = reinterpret_cast<const unsigned char *>(text);
    for (int i = 0; i < n; i += 3) {
        const unsigned b0 = in[i];
        const unsigned b1 = i + 1 < n ? in[i + 1] : 0;
        const unsigned b2 = i + 2 < n ? in[i + 2] : 0;
        // Missing bytes count as 0 and their characters become '='. "Ma" gives 0x4D6100, whose
        // 6-bit values 19, 22 and 4 make "TWE=".
        const unsigned v = (b0 << 16) | (b1 << 8) | b2;
        emit(b64_table[(v >> 18) & 63]);
        emit(b64_table[(v >> 12) & 63]);
        emit(i + 1 < n ? b64_table[(v >> 6) & 63] : '=');
        emit(i + 2 < n ? b64_table[v & 63] : '=');
    }
    return count;
}

int base64_decode(const char *text, char *out, int capacity)
{
    if (!text || !out)
        return -1;
    const int n = static_cast<int>(std::strlen(text));
    if (n == 0)
        return -2;
    int count = 0;
    const auto *in = reinterpret_cast<const unsigned char *>(text);
    for (int i = 0; i < n; i += 4) {
        unsigned v[4];
        // A last group shorter than four characters is filled with 0, as if it were padded.
        for (int k = 0; k < 4; k++)
            v[k] = i + k < n ? b64_value(in[i + k]) : 0;
        const unsigned bytes[3] = {
            ((v[0] << 2) | (v[1] >> 4)) & 0xFF,
            ((v[1] << 4) | (v[2] >> 2)) & 0xFF,
            ((v[2] << 6) | v[3]) & 0xFF,
        };
        // "QQ==" gives 65, 0, 0 and stores only "A". The filter also drops such bytes in mid-text,
        // so encoded text with bytes above 127 does not come back whole.
        for (unsigned b : bytes)
            if (b >= 1 && b <= 127 && count < capacity)
                out[count++] = static_cast<char>(b);
    }
    return count;
}

int string_decode(const char *text, char *out, int capacity, int method)
{
    if (!text || !out)
        return -1;
    if (method == VELL_CODEC_BASE64)
        return base64_decode(text, out, capacity);
    // An unknown method is logged and gives -2, the same result as empty text in base64_decode.
    VELL_ERR_ALWAYS("The decode method is unavailable\n");
    return -2;
}
