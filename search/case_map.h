// Case mapping of a replacement for -tu and -tl, in every find mode.
//
// Each unit goes through Tcl's simple mapping on its own: one unit in, one unit out, so the
// size never changes; surrogates and units without a mapping stay as they are.
#pragma once

#include "runtime/buffer.h"

namespace Vell {

// Replaces every unit of `text` by its simple upper-case mapping and returns `text`.
// Example: make_upper(u"x\\1") is u"X\\1"; "ß" has no simple upper case and stays.
wbuffer& make_upper(wbuffer& text);

// Replaces every unit of `text` by its simple lower-case mapping and returns `text`.
wbuffer& make_lower(wbuffer& text);

} // namespace Vell
