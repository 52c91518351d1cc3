// Base64 codec over NUL-terminated text, and the decode-method selector
// through which credentials are decoded.
#pragma once

extern const char b64_table[];

constexpr int VELL_CODEC_BASE64 = 1;

int base64_calculate_encrypted_length(const char *text);
int base64_encode(const char *text, char *out, int capacity);
int base64_decode(const char *text, char *out, int capacity);
int string_decode(const char *text, char *out, int capacity, int method);
