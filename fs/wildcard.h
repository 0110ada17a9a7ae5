// File-name wildcards of the directory walks: "*" is any run of characters, "?" exactly one;
// every other byte ("[" included) matches only itself, case-sensitively, so a name that the
// shell has already expanded always matches itself. A character is one well-formed UTF-8
// sequence, or else one byte.
#pragma once

#include "runtime/buffer.h"

namespace Vell {

// True when `pattern` holds "*" or "?": without them it matches exactly one name, itself.
bool HasWildcards(const nbuffer& pattern) noexcept;

namespace IMPL {

// True when all of `name` matches all of `pattern`.
bool MatchWildcard(const nbuffer& pattern, const char* name, uint32_t name_size) noexcept;

} // namespace IMPL

} // namespace Vell
