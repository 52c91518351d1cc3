// The emulated firmware image: an 80-byte header and the payload.
//
//   offset  size  content
//        0     8  magic "VELLDIMG"
//        8    32  model the image is for, text, NUL-padded (1 to 31 characters)
//       40    32  firmware version, text, NUL-padded (1 to 31 characters)
//       72     4  payload length in bytes, big-endian
//       76     4  CRC-32 of the payload (IEEE 802.3, reflected, as zlib's), big-endian
//       80     n  payload
//
// The texts hold printable ASCII only. velld-image writes images; the
// emulated flash write checks them and the device reports the version of
// the image in its flash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr size_t FW_IMAGE_HEADER_LEN = 80;
inline constexpr size_t FW_IMAGE_TEXT_LEN = 32; // model and version fields, with the NUL
inline constexpr char FW_IMAGE_MAGIC[] = "VELLDIMG"; // 8 bytes, no NUL in the header

struct fw_image_header {
    std::string model;
    std::string version;
    uint32_t length = 0; // payload bytes
    uint32_t crc = 0;    // of the payload
};

// CRC-32 of the bytes, continuing from crc (0 to start).
uint32_t fw_image_crc32(const void *data, size_t size, uint32_t crc = 0);

// Whether the text can stand in a header field: 1 to 31 printable ASCII
// characters.
bool fw_image_text_valid(const std::string &text);

// The 80 header bytes; the texts must be valid.
std::string fw_image_header_bytes(const fw_image_header &h);

// Reads a header from its 80 bytes; false when the magic is not there or a
// text field is not a valid text.
bool fw_image_header_parse(const unsigned char *bytes, size_t size, fw_image_header *out);

// Whether the bytes begin as a header does (the magic, or the part of it
// they hold).
bool fw_image_has_magic(const unsigned char *bytes, size_t size);
