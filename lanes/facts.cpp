// Each fact measured once, on the bytes as read.
#include "lanes/facts.h"

#include "lanes/utf8_pieces.h"
#include "textconv/signature.h"

#include <cstring>

namespace Vell {

// Answers are kept until new bytes are read, and the two UTF-8 facts feed each other: the
// four-byte pass also settles validity, and known invalidity settles four-byte without a pass.
bool InputFacts::Marked() const {
    return bytes && StartsWithUtf8Signature(bytes->data(), bytes->size());
}

bool InputFacts::Utf8Valid(uint32_t threads) {
    if (!valid)
        valid = bytes && CheckUtf8(*bytes, threads, false).valid;
    return *valid;
}

bool InputFacts::FourByte(uint32_t threads) {
    // An empty optional does not equal false, so validity not yet measured goes on to the pass
    // below.
    if (!four_byte && valid == false)
        four_byte = false;
    if (!four_byte) {
        // One pass gives both.
        const Utf8Check check = bytes ? CheckUtf8(*bytes, threads, true) : Utf8Check{};
        valid = check.valid;
        four_byte = check.valid && check.four_byte;
    }
    return *four_byte;
}

bool InputFacts::HasNul() {
    if (!nul)
        nul = bytes && !bytes->empty() && std::memchr(bytes->data(), 0, bytes->size()) != nullptr;
    return *nul;
}

} // namespace Vell
