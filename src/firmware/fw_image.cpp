// The emulated firmware image format (fw_image.h), shared by the emulated
// flash write and velld-image.
#include "fw_image.h"

#include <array>
#include <cstring>

namespace {

// Builds and parses the 80-byte image header and computes the payload's CRC-32. Writer and reader
// share the offsets below, and the assertion ties their sum to the header length. Parsing checks
// the magic and both texts, but hands length and crc back without comparing them to a payload.
constexpr size_t MAGIC_LEN = sizeof(FW_IMAGE_MAGIC) - 1;
constexpr size_t MODEL_OFF = 8;
constexpr size_t VERSION_OFF = MODEL_OFF + FW_IMAGE_TEXT_LEN;
constexpr size_t LENGTH_OFF = VERSION_OFF + FW_IMAGE_TEXT_LEN;
constexpr size_t CRC_OFF = LENGTH_OFF + 4;
static_assert(CRC_OFF + 4 == FW_IMAGE_HEADER_LEN);

// Entry i is the result of eight shift-and-xor steps on byte i, so the CRC loop needs one lookup
// per byte. Built once, on first use, even with several threads.
const std::array<uint32_t, 256> &crc_table()
{
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

void put_be32(std::string &out, size_t off, uint32_t v)
{
    // Shifts of 24, 16, 8 and 0 put the high byte first: 0x01020304 becomes 01 02 03 04.
    for (int i = 0; i < 4; i++)
        out[off + static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
}

uint32_t get_be32(const unsigned char *p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// A NUL-padded text field: the text before the first NUL, and only NULs
// after it; false when the field has no NUL or the text is not valid.
bool read_text(const unsigned char *field, std::string *out)
{
    const void *nul = std::memchr(field, 0, FW_IMAGE_TEXT_LEN);
    if (!nul)
        return false;
    const size_t n = static_cast<size_t>(static_cast<const unsigned char *>(nul) - field);
    // Refuses bytes after the terminator: "AB", NUL, "C" fails at index 3.
    for (size_t i = n; i < FW_IMAGE_TEXT_LEN; i++)
        if (field[i] != 0)
            return false;
    *out = std::string(reinterpret_cast<const char *>(field), n);
    return fw_image_text_valid(*out);
}

} // namespace

uint32_t fw_image_crc32(const void *data, size_t size, uint32_t crc)
{
    const auto &t = crc_table();
    const auto *p = static_cast<const unsigned char *>(data);
    // Undoes the inversion of the previous result, so a payload can be summed in chunks; 0 becomes
    // the all-ones start value.
    crc = ~crc;
    for (size_t i = 0; i < size; i++)
        crc = t[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

bool fw_image_text_valid(const std::string &text)
{
    if (text.empty() || text.size() >= FW_IMAGE_TEXT_LEN)
        return false;
    for (unsigned char c : text)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

std::string fw_image_header_bytes(const fw_image_header &h)
{
    std::string out(FW_IMAGE_HEADER_LEN, '\0');
    std::memcpy(out.data(), FW_IMAGE_MAGIC, MAGIC_LEN);
    // Replacing exactly size() characters keeps the string at 80 bytes and the field's remainder
    // NUL; an overlong text would spill into the next field.
    out.replace(MODEL_OFF, h.model.size(), h.model);
    out.replace(VERSION_OFF, h.version.size(), h.version);
    put_be32(out, LENGTH_OFF, h.length);
    put_be32(out, CRC_OFF, h.crc);
    return out;
}

bool fw_image_header_parse(const unsigned char *bytes, size_t size, fw_image_header *out)
{
    if (!bytes || size < FW_IMAGE_HEADER_LEN || std::memcmp(bytes, FW_IMAGE_MAGIC, MAGIC_LEN) != 0)
        return false;
    // Filled locally, so *out stays untouched when a text fails.
    fw_image_header h;
    if (!read_text(bytes + MODEL_OFF, &h.model) || !read_text(bytes + VERSION_OFF, &h.version))
        return false;
    h.length = get_be32(bytes + LENGTH_OFF);
    h.crc = get_be32(bytes + CRC_OFF);
    if (out)
        *out = h;
    return true;
}

bool fw_image_has_magic(const unsigned char *bytes, size_t size)
{
    // A short read still counts: 3 bytes "VEL" match, zero bytes do not.
    const size_t n = size < MAGIC_LEN ? size : MAGIC_LEN;
    return bytes && n > 0 && std::memcmp(bytes, FW_IMAGE_MAGIC, n) == 0;
}
