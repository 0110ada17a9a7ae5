// -tu / -tl through the engine's simple case tables, kept in qln's own copy.
#include "search/case_map.h"

#include "search/unit_tables.h"

namespace Vell {

namespace {

template <char16_t (*Map)(char16_t) noexcept> wbuffer& map_units(wbuffer& text) {
    const uint32_t size = text.size();
    if (size == 0)
        return text;
    char16_t* p = &text.at_mut(0); // makes the block private once
    for (uint32_t i = 0; i < size; ++i)
        p[i] = Map(p[i]);
    return text;
}

} // namespace

wbuffer& make_upper(wbuffer& text) {
    return map_units<UpperUnit>(text);
}

wbuffer& make_lower(wbuffer& text) {
    return map_units<LowerUnit>(text);
}

} // namespace Vell
