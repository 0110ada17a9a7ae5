// Hand-written UTF-8 <-> UTF-16 conversion for valid text, the default path's fast lane.
//
// Both functions accept only well-formed input (shortest forms, no encoded surrogates, nothing
// above U+10FFFF; on the wide side no unpaired surrogate) and then give exactly what every
// conforming converter gives. On anything else they return false and the caller hands the
// whole text to its library, which decides how the bad data is substituted or reported.
#pragma once

#include "runtime/buffer.h"

namespace Vell::IMPL {

// Decodes `in` into `out` (zero-terminated); false, with `out` unchanged, when
// `in` is not valid UTF-8.
bool DecodeUtf8(wbuffer& out, const nbuffer& in);

// Encodes `in` into `out`; false, with `out` unchanged, when `in` holds an unpaired
// surrogate.
bool EncodeUtf8(nbuffer& out, const wbuffer& in);

} // namespace Vell::IMPL
