// Encoding a rebuilt text by splicing: the input's own bytes are kept wherever the rebuild kept
// the text, and only the replacements are encoded (with the shift sequences a stateful
// encoding needs around them). Decoding and encoding again would rewrite bytes nobody matched
// wherever an encoding has two byte forms for one character.
#pragma once

#include "runtime/buffer.h"
#include "runtime/text_edits.h"
#include "textconv/textconv.h"

namespace Vell {

struct SpliceRequest {
    const nbuffer& original; // the input's bytes
    const wbuffer& decoded;  // their decoding, the mark included
    uint32_t lead;           // units of it dropped before the rebuild (a mark)
    const wbuffer& rebuilt;  // the rebuilt text
    const TextEdits& edits;  // what the rebuild replaced, in units of the text it was given
    TTextConv& decoder;      // the converter that decoded `original`
    TTextConv& encoder;      // the converter for the same encoding, to encode replacements
    const nbuffer& encoding; // the encoding's name
    bool strict;             // decode and encode with the Strict forms
};

// The spliced bytes in `out`, or false when no splice can be made: an edit that does not begin
// or end on a character boundary of the input, a converter that cannot tell where its units
// begin, a replacement it cannot encode, or a result that does not decode to exactly the rebuilt
// text (with the dropped lead). The caller then encodes the whole text.
bool SpliceEncode(const SpliceRequest& request, nbuffer& out);

} // namespace Vell
