// -tu / -tl through Tcl's simple case tables. No engine initialisation is needed for them.
#include "search/case_map.h"

#include <tcl.h>

namespace Vell {

namespace {

// Tcl's mappings take and give one 16-bit unit here (Tcl_UniChar is 16 bits).
template <Tcl_UniChar (*Map)(int)> wbuffer& map_units(wbuffer& text) {
    const uint32_t size = text.size();
    if (size == 0)
        return text;
    char16_t* p = &text.at_mut(0); // makes the block private once
    for (uint32_t i = 0; i < size; ++i)
        p[i] = char16_t(Map(p[i]));
    return text;
}

} // namespace

wbuffer& make_upper(wbuffer& text) {
    return map_units<Tcl_UniCharToUpper>(text);
}

wbuffer& make_lower(wbuffer& text) {
    return map_units<Tcl_UniCharToLower>(text);
}

} // namespace Vell
