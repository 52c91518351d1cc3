// Emulated firmware: utility library (digests, Base64, lines of files).
//
// Stored password form: the Base64 text (standard alphabet, "=" padding) of
// the 32 lowercase hexadecimal digits of the MD5 digest of the password.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fw_emul.h"
#include "fw_md5.h"
#include "fw_services.h"

namespace {

// Each step packs up to three bytes into the top of a 24-bit number and emits four 6-bit digits.
// Missing bytes count as zero and their digits become "=". The 32-character digest text gives (32
// + 2) / 3 * 4 = 44 characters, the last of them "=".
std::string base64(const uint8_t *data, size_t len)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((len + 2) / 3 * 4);
    for (size_t i = 0; i < len; i += 3) {
        uint32_t n = static_cast<uint32_t>(data[i]) << 16;
        if (i + 1 < len)
            n |= static_cast<uint32_t>(data[i + 1]) << 8;
        if (i + 2 < len)
            n |= data[i + 2];
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += i + 1 < len ? alphabet[(n >> 6) & 63] : '=';
        out += i + 2 < len ? alphabet[n & 63] : '=';
    }
    return out;
}

} // namespace

extern "C" int sal_util_md5_hash(const void *data, int length, char *digest_text)
{
    if ((!data && length > 0) || length < 0 || !digest_text || fw_fail(__func__))
        return -1;
    uint8_t digest[16];
    fw_md5(static_cast<const uint8_t *>(data), static_cast<size_t>(length), digest);
    // Each call writes two digits and a NUL that the next call overwrites, so digest_text needs 33
    // bytes.
    for (int i = 0; i < 16; i++)
        std::snprintf(digest_text + 2 * i, 3, "%02x", digest[i]);
    return 0;
}

extern "C" char *sal_util_base64_encode(const void *data, int length)
{
    if ((!data && length > 0) || length < 0 || fw_fail(__func__))
        return nullptr;
    std::string text = base64(static_cast<const uint8_t *>(data), static_cast<size_t>(length));
    // The text is allocated with malloc, so the caller must release it with free.
    return strdup(text.c_str());
}

// Gives the same text as sal_util_password_encrypt but makes no fw_fail check. The bound below
// treats out as 65 bytes; the text itself takes 44 and a NUL.
int fw_stored_password(const char *plain, char *out)
{
    if (!plain || !out)
        return -1;
    uint8_t digest[16];
    fw_md5(reinterpret_cast<const uint8_t *>(plain), std::strlen(plain), digest);
    char hex[33];
    for (int i = 0; i < 16; i++)
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    std::snprintf(out, 65, "%s", base64(reinterpret_cast<const uint8_t *>(hex), 32).c_str());
    return 0;
}

extern "C" int sal_util_password_encrypt(const char *plain, int mode, char *out)
{
    (void)mode;
    if (!plain || !out || fw_fail(__func__))
        return -1;
    char digest[33];
    // This call and the Base64 one below run their own fw_fail checks under their own names, so
    // either can end the encryption too.
    if (sal_util_md5_hash(plain, static_cast<int>(std::strlen(plain)), digest) != 0)
        return -1;
    char *encoded = sal_util_base64_encode(digest, 32);
    if (!encoded)
        return -1;
    std::snprintf(out, 65, "%s", encoded);
    std::free(encoded);
    return 0;
}

// Returns the length without the newline, so an empty line gives 0 and only -1 means end of file
// or an error.
extern "C" int sal_util_file_getline(FILE *file, char *buffer, int size)
{
    if (!file || !buffer || size <= 0)
        return -1;
    if (!std::fgets(buffer, size, file))
        return -1;
    size_t n = std::strlen(buffer);
    if (n > 0 && buffer[n - 1] == '\n') {
        buffer[--n] = '\0';
    } else if (n == static_cast<size_t>(size) - 1) {
        // The rest of an over-long line is dropped.
        int c;
        // With size 8, "abcdefg" fills the buffer exactly and leaves its newline unread; without
        // this loop the next call would return a false empty line.
        while ((c = std::fgetc(file)) != EOF && c != '\n') {
        }
    }
    return static_cast<int>(n);
}
