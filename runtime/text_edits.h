// The record of a rebuild: which ranges of the original text were replaced, and where their
// replacements sit in the rebuilt text. Filled on request by search's expanding rebuilds, so
// that textconv's splice can rebuild the encoded input around the replacements instead of
// encoding it anew, and the previews can show them; a plain record that every library may read.
#pragma once

#include <cstdint>
#include <vector>

namespace Vell {

// One replaced range, in units: `at`/`length` in the original text, `out_at`/`out_length` in
// the rebuilt one. Edits of one rebuild come in text order and never overlap.
struct TextEdit {
    uint32_t at;
    uint32_t length;
    uint32_t out_at;
    uint32_t out_length;
};

using TextEdits = std::vector<TextEdit>;

} // namespace Vell
