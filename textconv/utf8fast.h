// Hand-written UTF-8 <-> UTF-16 conversion for valid text, the default path's fast lane.
//
// Both functions accept only well-formed input (shortest forms, no encoded surrogates, nothing
// above U+10FFFF; on the wide side no unpaired surrogate) and then give exactly what every
// conforming converter gives. On anything else they return false and the caller hands the
// whole text to its library, which decides how the bad data is substituted or reported.
// Internal to textconv/: other folders ask TTextConv::IsValidUtf8 and IsStrictUtf8.
#pragma once

#include "runtime/buffer.h"

namespace Vell::IMPL {

// Decodes `in` into `out` (zero-terminated); false, with `out` unchanged, when
// `in` is not valid UTF-8.
bool DecodeUtf8(wbuffer& out, const nbuffer& in);
// The same by the SSE2 loop that DecodeUtf8 falls back on where the CPU lacks SSSE3 (the only
// loop off x86). qln reaches that loop only through DecodeUtf8; this entry lets the tests hold
// both loops to the same results on any CPU. Likewise for the two Portable forms below.
bool DecodeUtf8Portable(wbuffer& out, const nbuffer& in);
// As DecodeUtf8, into `out`'s own block where it is private and large enough; on false
// `out`'s content is lost. For a caller that decodes piece after piece into one buffer.
bool DecodeUtf8Reusing(wbuffer& out, const nbuffer& in);

// True exactly when DecodeUtf8 would accept `in`: well-formed UTF-8 whose UTF-16 fits a wide
// buffer. Nothing is converted, so a caller can work on the bytes and still know that the
// decoder would have taken them.
bool IsStrictUtf8(const nbuffer& in);
// The same verdict by the portable byte loop that IsStrictUtf8 falls back on where the CPU
// lacks SSSE3.
bool IsStrictUtf8Portable(const nbuffer& in);

// Encodes `in` into `out`; false, with `out` unchanged, when `in` holds an unpaired
// surrogate.
bool EncodeUtf8(nbuffer& out, const wbuffer& in);
// The same by the SSE2 loop that EncodeUtf8 falls back on where the CPU lacks SSSE3.
bool EncodeUtf8Portable(nbuffer& out, const wbuffer& in);
// As EncodeUtf8, into `out`'s own block as DecodeUtf8Reusing decodes.
bool EncodeUtf8Reusing(nbuffer& out, const wbuffer& in);

} // namespace Vell::IMPL
