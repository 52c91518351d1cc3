// Helpers the request bodies and reply decoders of every operation family
// share; not part of the library's interface.
#pragma once

#include <cstring>

#include "vell_ops.h"

namespace vell_client {

// The 128-byte credentials field that starts a body.
inline bytes with_creds(const bytes &creds)
{
    bytes b = creds;
    b.resize(128, 0);
    return b;
}

template <size_t N> void copy_out(std::array<uint8_t, N> &to, const bytes &b, size_t off)
{
    std::memcpy(to.data(), b.data() + off, N);
}

template <size_t N> void put(bytes &v, const std::array<uint8_t, N> &a)
{
    v.insert(v.end(), a.begin(), a.end());
}

} // namespace vell_client
