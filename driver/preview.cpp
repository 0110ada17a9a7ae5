// Rendering the preview: the hunk lines are gathered a piece at a time (wide text, or the bytes
// of the UTF-8 lane), and each piece is put into the locale's encoding and written; the colours
// are those of a terminal.
#include "driver/preview.h"

#include "driver/diff_hunks.h"
#include "fs/dir.h"
#include "fs/std_streams.h"
#include "runtime/exceptions.h"
#include "runtime/text.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace Vell {

namespace {

constexpr uint32_t CONTEXT_LINES = 3;
// Units (or bytes) gathered before a piece is encoded and written.
constexpr uint32_t PIECE_UNITS = 1u << 17;

const char* const RED = "\x1b[31m";
const char* const GREEN = "\x1b[32m";
const char* const CYAN = "\x1b[36m";
const char* const PLAIN = "\x1b[m";

template <class Text> void append_ascii(Text& out, const char* s) {
    while (*s)
        out.push_back(*s++);
}

template <class Text> void append_number(Text& out, uint32_t n) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%u", n);
    append_ascii(out, digits);
}

// Encodes one character (one unit, or a surrogate pair) alone; a refused one becomes \u{XXXX}.
void append_character(nbuffer& out, TTextConv& conv, const wbuffer& text, uint32_t i,
                      uint32_t len) {
    try {
        out.append(conv.WCtoMBStrict(wbuffer(text.data() + i, len)));
    } catch (const encodeExp&) {
        uint32_t cp = text[i];
        if (len == 2)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
        char hex[16];
        std::snprintf(hex, sizeof hex, "\\u{%04X}", cp);
        out.append(hex);
    }
}

bool pair_at(const wbuffer& t, uint32_t i) {
    return t[i] >= 0xD800 && t[i] < 0xDC00 && i + 1 < t.size() && t[i + 1] >= 0xDC00 &&
           t[i + 1] < 0xE000;
}

// `text` in the encoding of `conv`. Where the encoding refuses a character, the lines of the
// piece are encoded one by one, and in a refused line every character on its own.
nbuffer shown_text(TTextConv& conv, const wbuffer& text) {
    try {
        return conv.WCtoMBStrict(text);
    } catch (const encodeExp&) {
    }
    nbuffer out;
    const uint32_t n = text.size();
    for (uint32_t from = 0; from < n;) {
        uint32_t to = text.find(u'\n', from);
        to = to == npos ? n : to + 1;
        try {
            out.append(conv.WCtoMBStrict(wbuffer(text.data() + from, to - from)));
        } catch (const encodeExp&) {
            for (uint32_t i = from; i < to;) {
                const uint32_t len = pair_at(text, i) ? 2 : 1;
                append_character(out, conv, text, i, len);
                i += len;
            }
        }
        from = to;
    }
    return out;
}

} // namespace

CPreview::CPreview()
    : colour(isatty(1) == 1 && std::getenv("NO_COLOR") == nullptr),
      locale_utf8(equals_nocase(TTextConv::GetDefaultEnc(), wrap("UTF-8"))),
      shown(TTextConv::GetSysConv()) {
    try {
        here = CDir::GetPwd();
    } catch (const dirExp&) {
        // without a current folder every path stays as the reports write it
    }
}

nbuffer CPreview::header_path(const nbuffer& label) const {
    if (here.empty() || label.size() <= here.size() || label.substr(0, here.size()) != here)
        return label;
    // "./" keeps both patch -p0 and git apply's default of one stripped component right.
    nbuffer path("./");
    path.append(label, here.size(), npos);
    return path;
}

void CPreview::ShowDiff(const nbuffer& label, const wbuffer& before, const wbuffer& after,
                        const TextEdits& spans, const nbuffer& read_as) const {
    show(label, before, after, spans, read_as,
         [&](const wbuffer& piece) { return as_bytes(shown_text(*shown, piece)); });
}

void CPreview::ShowDiff(const nbuffer& label, const bbuffer& before, const bbuffer& after,
                        const TextEdits& spans, TTextConv& utf8, const nbuffer& read_as) const {
    show(label, before, after, spans, read_as, [&](const bbuffer& piece) {
        if (locale_utf8)
            return piece;
        return as_bytes(shown_text(*shown, utf8.MBtoWC(as_text(piece))));
    });
}

// Gathers the hunks' lines into pieces of `Text` and writes each as `shown_piece` gives it.
template <class Text, class Shown>
void CPreview::show(const nbuffer& label, const Text& before, const Text& after,
                    const TextEdits& spans, const nbuffer& read_as,
                    const Shown& shown_piece) const {
    Text piece;
    piece.reserve(PIECE_UNITS + PIECE_UNITS / 4);
    auto flush = [&] {
        WriteStandardOutput(shown_piece(piece));
        piece.clear();
    };
    bool header_done = false;
    ForEachDiffHunk(before, after, spans, CONTEXT_LINES, [&](const DiffHunk& h) {
        if (!header_done) {
            nbuffer header;
            if (!read_as.empty()) {
                header.append("## ");
                header.append(read_as);
                header.append("file: ");
                header.append(label);
                header.push_back('\n');
            }
            // Relative, so that the diff applies where it was made.
            const nbuffer path = header_path(label);
            header.append("--- ");
            header.append(path);
            header.append("\n+++ ");
            header.append(path);
            header.push_back('\n');
            WriteStandardOutput(as_bytes(header));
            header_done = true;
        }
        if (colour)
            append_ascii(piece, CYAN);
        append_ascii(piece, "@@ -");
        append_number(piece, h.from_line);
        piece.push_back(',');
        append_number(piece, h.from_count);
        append_ascii(piece, " +");
        append_number(piece, h.to_line);
        piece.push_back(',');
        append_number(piece, h.to_count);
        append_ascii(piece, " @@");
        if (colour)
            append_ascii(piece, PLAIN);
        piece.push_back('\n');
        for (const DiffRun& r : h.runs) {
            const Text& t = r.kind == '+' ? after : before;
            const char* paint = r.kind == '-' ? RED : r.kind == '+' ? GREEN : nullptr;
            ForEachRunLine(t, r, [&](const DiffLine& l) {
                if (colour && paint)
                    append_ascii(piece, paint);
                piece.push_back(r.kind);
                piece.append(t, l.offset, l.length);
                if (colour && paint)
                    append_ascii(piece, PLAIN);
                piece.push_back('\n');
                if (l.no_line_feed)
                    append_ascii(piece, "\\ No newline at end of file\n");
                if (piece.size() >= PIECE_UNITS)
                    flush();
            });
        }
    });
    if (!piece.empty())
        flush();
}

void CPreview::ShowConversion(const nbuffer& label, const nbuffer& from, const nbuffer& to) {
    nbuffer m("would convert ");
    m.append(label);
    m.append(" from ");
    m.append(from);
    m.append(" to ");
    m.append(to);
    m.push_back('\n');
    WriteStandardOutput(as_bytes(m));
}

} // namespace Vell
