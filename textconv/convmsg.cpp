// Naming a character in a converter's message.
#include "textconv/convmsg.h"

#include "runtime/text.h"

namespace Vell::IMPL {

nbuffer CharacterName(const wbuffer& text, uint32_t pos) {
    uint32_t code = pos < text.size() ? text[pos] : 0;
    if ((code & 0xFC00) == 0xD800 && pos + 1 < text.size() && (text[pos + 1] & 0xFC00) == 0xDC00)
        code = 0x10000 + ((code - 0xD800) << 10) + (text[pos + 1] - 0xDC00);
    return FormatText(16, "U+%04X", unsigned(code));
}

} // namespace Vell::IMPL
