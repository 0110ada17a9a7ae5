// The preview of a run (-preview): for every input that the run would change, what it would
// become is shown on standard output instead of being written: a unified diff of the decoded
// text, or with -any one line naming the conversion. The preview itself writes nothing else.
//
// The diff is in the locale's encoding; a character that encoding lacks shows as \u{XXXX}
// (its code point in hexadecimal). Colours only go to a terminal, and never with NO_COLOR set.
#pragma once

#include "runtime/buffer.h"
#include "runtime/text_edits.h"
#include "textconv/textconv.h"

namespace Vell {

class CPreview {
public:
    // Decides the colours from standard output and the environment, and takes the locale's
    // converter for showing text.
    CPreview();

    // Writes the unified diff from `before` to `after`, where `spans` are the replacements of
    // the rebuild; `label` names the input in the header ("./" and the path from the current
    // folder when it lies inside it). Nothing when no span changes anything. The diff goes out
    // in pieces, so it is never held whole. A `read_as` that is not empty ("CP932 ") comes
    // first in a line "## " + read_as + "file: " + label, which patch tools pass over.
    void ShowDiff(const nbuffer& label, const wbuffer& before, const wbuffer& after,
                  const TextEdits& spans, const nbuffer& read_as = nbuffer()) const;
    // The same for UTF-8 bytes that the byte lane rebuilt (spans in bytes); `utf8` decodes
    // them when the locale's encoding is another one.
    void ShowDiff(const nbuffer& label, const bbuffer& before, const bbuffer& after,
                  const TextEdits& spans, TTextConv& utf8,
                  const nbuffer& read_as = nbuffer()) const;
    // Writes "would convert LABEL from FROM to TO\n".
    static void ShowConversion(const nbuffer& label, const nbuffer& from, const nbuffer& to);

private:
    nbuffer header_path(const nbuffer& label) const;
    template <class Text, class Shown>
    void show(const nbuffer& label, const Text& before, const Text& after, const TextEdits& spans,
              const nbuffer& read_as, const Shown& shown_piece) const;

    bool colour;
    bool locale_utf8;
    counted_ptr<TTextConv> shown;
    nbuffer here; // the current folder, ending in "/"; empty when it cannot be found
};

} // namespace Vell
