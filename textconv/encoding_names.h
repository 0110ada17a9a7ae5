// Facts about encoding names: the UTF-16 family, which a run reads and writes without a
// converter, the wider family of 16- and 32-bit units in any spelling, and whether a name is
// one qln knows at all.
#pragma once

#include "runtime/buffer.h"

namespace Vell {

// "UTF-16", "CP1200", "UTF-16LE", "UCS-2", "UCS-2LE", "UTF-16BE", "UCS-2BE", "CP1201"
// (ignoring case): handled as 16-bit units without a converter.
bool IsUtf16Name(const nbuffer& name);
// "UTF-16BE", "UCS-2BE", "CP1201" (ignoring case): the two bytes of each unit are swapped.
// Both sets are the registry's names of the code pages 1200 and 1201 and those pages' "CP"
// names as written.
bool IsUtf16BigEndianName(const nbuffer& name);
// A name of text in 16- or 32-bit units, as the converters spell it: ignoring case, "-" and
// "_", one that begins with "UTF16", "UTF32", "UCS2", "UCS4" or "UNICODE", or is "CP1200",
// "CP1201", "CP12000" or "CP12001". Such text is full of NUL bytes, so no test for binary
// files applies to it.
bool IsWideUnitName(const nbuffer& name);
// A registered name (ignoring case), a "CP" name (the names -listenc lists and the code pages
// they stand for), or a name iconv converts. Any other name would get the plain byte converter.
bool IsKnownEncodingName(const nbuffer& name);

} // namespace Vell
