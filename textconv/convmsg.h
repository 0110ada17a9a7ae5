// Pieces of the converters' messages about data they refuse.
// Internal to textconv/: the converters' own messages.
#pragma once

#include "runtime/buffer.h"

namespace Vell::IMPL {

// "U+XXXX" (at least four hex digits) for the character at `pos` of `text`; a surrogate pair
// is named by its code point, a lone surrogate by itself.
nbuffer CharacterName(const wbuffer& text, uint32_t pos);

} // namespace Vell::IMPL
