// Facts about encoding names: the UTF-16 family, which a run reads and writes without a
// converter, and whether a name is one qln knows at all.
#pragma once

#include "runtime/buffer.h"

namespace Vell {

// "UTF-16", "CP1200", "UTF-16LE", "UCS-2", "UCS-2LE", "UTF-16BE", "UCS-2BE", "CP1201"
// (ignoring case): handled as 16-bit units without a converter.
bool IsUtf16Name(const nbuffer& name);
// "UTF-16BE", "UCS-2BE", "CP1201" (ignoring case): the two bytes of each unit are swapped.
bool IsUtf16BigEndianName(const nbuffer& name);
// A registered name (ignoring case), a "CP" name (the names -listenc lists and the code pages
// they stand for), or a name iconv converts. Any other name would get the plain byte converter.
bool IsKnownEncodingName(const nbuffer& name);

} // namespace Vell
