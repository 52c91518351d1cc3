// What the client library's unit tests share: request bodies and reply
// decoders are checked against byte strings written out by hand, one test
// file an operation family (vell_ops_<family>_test.cpp, test suite
// VellOps<Family>).
#pragma once

#include <cstring>
#include <string>

#include "vell_ops.h"

namespace vc = vell_client;
using vc::bytes;

inline const bytes kCreds = vc::credentials("admin", "pw");

inline bytes at(const bytes &b, size_t off, size_t n)
{
    return bytes(b.begin() + static_cast<long>(off), b.begin() + static_cast<long>(off + n));
}

inline void put_at(bytes &b, size_t off, const bytes &v)
{
    std::copy(v.begin(), v.end(), b.begin() + static_cast<long>(off));
}

inline void put_text_at(bytes &b, size_t off, const std::string &t)
{
    std::memcpy(b.data() + off, t.data(), t.size());
}

// A datagram with the header form of the ident and the body given.
inline bytes datagram(uint16_t ident, uint16_t opcode, const bytes &body)
{
    vc::header h;
    h.ident = ident;
    h.opcode = opcode;
    return vc::encode(h, body);
}
