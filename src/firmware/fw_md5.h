// MD5 for the emulated firmware.
#pragma once

#include <cstddef>
#include <cstdint>

void fw_md5(const uint8_t *data, size_t length, uint8_t digest[16]);
