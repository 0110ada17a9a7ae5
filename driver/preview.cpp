// Rendering the preview: hunk lines into the locale's encoding, with the colours of a terminal.
#include "driver/preview.h"

#include "driver/diff_hunks.h"
#include "runtime/text.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace Vell {

namespace {

constexpr uint32_t CONTEXT_LINES = 3;

const char* const RED = "\x1b[31m";
const char* const GREEN = "\x1b[32m";
const char* const CYAN = "\x1b[36m";
const char* const PLAIN = "\x1b[m";

void append_range(nbuffer& m, uint32_t line, uint32_t count) {
    AppendUInt(m, line);
    m.push_back(',');
    AppendUInt(m, count);
}

void append_escape(nbuffer& out, uint32_t code_point) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "\\u{%04X}", code_point);
    out.append(hex);
}

} // namespace

CPreview::CPreview()
    : CPreview(isatty(1) == 1 && std::getenv("NO_COLOR") == nullptr, TTextConv::GetSysConv()) {}

CPreview::CPreview(bool colour, counted_ptr<TTextConv> shown)
    : colour(colour), shown(std::move(shown)) {}

// The text in the locale's encoding; where the encoding refuses a character, each character of
// that piece is tried on its own and the refused ones are written as escapes.
void CPreview::append_shown(nbuffer& out, const wbuffer& text) const {
    try {
        out.append(shown->WCtoMBStrict(text));
        return;
    } catch (const encodeExp&) {
    }
    const uint32_t n = text.size();
    for (uint32_t i = 0; i < n;) {
        uint32_t len = 1;
        uint32_t cp = text[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < n && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            len = 2;
        }
        try {
            out.append(shown->WCtoMBStrict(wbuffer(text.data() + i, len)));
        } catch (const encodeExp&) {
            append_escape(out, cp);
        }
        i += len;
    }
}

nbuffer CPreview::Diff(const nbuffer& label, const wbuffer& before, const wbuffer& after,
                       const SpanList& spans) const {
    nbuffer out;
    const std::vector<DiffHunk> hunks = MakeDiffHunks(before, after, spans, CONTEXT_LINES);
    if (hunks.empty())
        return out;
    out.append("--- ");
    out.append(label);
    out.append("\n+++ ");
    out.append(label);
    out.push_back('\n');
    for (const DiffHunk& h : hunks) {
        if (colour)
            out.append(CYAN);
        out.append("@@ -");
        append_range(out, h.from_line, h.from_count);
        out.append(" +");
        append_range(out, h.to_line, h.to_count);
        out.append(" @@");
        if (colour)
            out.append(PLAIN);
        out.push_back('\n');
        wbuffer piece;
        for (const DiffLine& l : h.lines) {
            const wbuffer& from = l.kind == '+' ? after : before;
            const char* paint = l.kind == '-' ? RED : l.kind == '+' ? GREEN : nullptr;
            piece.clear();
            piece.append(from, l.offset, l.length);
            if (colour && paint)
                out.append(paint);
            out.push_back(l.kind);
            append_shown(out, piece);
            if (colour && paint)
                out.append(PLAIN);
            out.push_back('\n');
            if (l.no_line_feed)
                out.append("\\ No newline at end of file\n");
        }
    }
    return out;
}

nbuffer CPreview::Conversion(const nbuffer& label, const nbuffer& from, const nbuffer& to) {
    nbuffer m("would convert ");
    m.append(label);
    m.append(" from ");
    m.append(from);
    m.append(" to ");
    m.append(to);
    m.push_back('\n');
    return m;
}

} // namespace Vell
