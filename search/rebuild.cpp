// The two regex rebuilding loops and the expansion of \0-\9.
#include "search/rebuild.h"

#include "search/preprocess.h"

namespace Vell {

namespace {

// Appends the expansion of `r` for one match to `out`; one pass over r, no temporary.
void append_groups(wbuffer& out, const MatchList& matches, const wbuffer& text, const wbuffer& r) {
    const uint32_t size = r.size();
    uint32_t from = 0; // first unit of r not yet copied
    uint32_t p = r.find(u'\\', 0);
    while (p != npos) {
        out.append(r, from, p - from);
        if (p + 1 == size)
            return; // a lone backslash at the end disappears
        const char16_t u = r[p + 1];
        if (u >= u'0' && u <= u'9') {
            const uint32_t d = uint32_t(u - u'0');
            if (d < matches.size() && matches[d].length)
                out.append(text, matches[d].offset, matches[d].length);
            from = p + 2;
        } else {
            from = p + 1; // the unit after the backslash is kept as it is
        }
        p = r.find(u'\\', p + 2);
    }
    out.append(r, from, npos);
}

// Whether expanding `r` can read a sub-expression, with the scan of append_groups: only then
// is the engine asked for more than the whole match.
bool uses_groups(const wbuffer& r) {
    for (uint32_t p = r.find(u'\\', 0); p != npos && p + 1 < r.size(); p = r.find(u'\\', p + 2))
        if (r[p + 1] >= u'1' && r[p + 1] <= u'9')
            return true;
    return false;
}

wbuffer prepare_replacement(const wbuffer& replacement, bool escapes) {
    wbuffer r(replacement);
    if (escapes)
        expand_escapes(r, u'\\', replacement_escapes, false, true);
    return r;
}

} // namespace

wbuffer expand_groups(const MatchList& matches, const wbuffer& text, const wbuffer& replacement) {
    if (replacement.find(u'\\', 0) == npos)
        return replacement;
    wbuffer e;
    e.reserve(replacement.size() + 1);
    append_groups(e, matches, text, replacement);
    return e;
}

uint32_t regex_replace_all_into(const wbuffer& text, wbuffer& out, const RegexHandle& handle,
                                const wbuffer& replacement, bool notbol, bool noteol, bool escapes,
                                TextEdits* edits) {
    const wbuffer source(text); // shared: `out` may be `text`
    if (!handle) {
        out = source;
        return 0;
    }
    const wbuffer r = prepare_replacement(replacement, escapes);
    const bool groups = uses_groups(r);
    const bool nl = handle->newline_sensitive();

    wbuffer result;
    result.reserve(uint32_t(double(source.size()) * 1.17) + 1);
    uint32_t count = 0;
    uint32_t prev = 0; // first unit of the text not yet copied
    if (!source.empty()) {
        const CRegexText subject(source);
        MatchList matches;
        uint32_t start = 0;
        bool bol_off = notbol;
        while (find_regex(subject, matches, handle, 0, start, bol_off, noteol, false, groups)) {
            const MatchSpan whole = matches[0];
            result.append(source, prev, whole.offset - prev);
            const uint32_t out_at = result.size();
            append_groups(result, matches, source, r);
            if (edits)
                edits->push_back(
                    TextEdit{whole.offset, whole.length, out_at, result.size() - out_at});
            ++count;
            prev = whole.offset + whole.length;
            start = prev + (whole.length == 0 ? 1 : 0);
            // A later search starts after what has been written so far.
            const bool written = !result.empty();
            bol_off = nl ? written && result[result.size() - 1] != u'\n' : written;
        }
    }
    result.append(source, prev, npos);
    out = std::move(result);
    return count;
}

uint32_t regex_replace_all(wbuffer& text, const RegexHandle& handle, const wbuffer& replacement,
                           bool notbol, bool noteol, bool escapes, TextEdits* edits) {
    if (!handle || text.empty())
        return 0;
    const wbuffer r = prepare_replacement(replacement, escapes);
    const bool groups = uses_groups(r);
    const bool nl = handle->newline_sensitive();

    // Replacing match after match inside the text leaves the units from each search's start on
    // an unchanged tail of the original, and the engine reads nothing before its start. So one
    // copy of the original serves every search, and the text is rebuilt front to back in one
    // pass instead of moving its tail at every replacement. When the engine needs its own copy
    // of the whole text, that copy is the original and the text keeps its block.
    CRegexText subject(text);
    if (handle->whole_text())
        subject.OwnCopy();
    const wbuffer source = wrap(subject.units(), subject.size());
    text.clear();
    MatchList matches;
    uint32_t count = 0;
    uint32_t prev = 0; // first unit of the original not yet copied
    uint32_t start = 0;
    bool bol_off = notbol;
    try {
        while (find_regex(subject, matches, handle, 0, start, bol_off, noteol, false, groups)) {
            const MatchSpan whole = matches[0];
            text.append(source, prev, whole.offset - prev);
            const uint32_t out_at = text.size();
            append_groups(text, matches, source, r);
            if (edits)
                edits->push_back(
                    TextEdit{whole.offset, whole.length, out_at, text.size() - out_at});
            ++count;
            prev = whole.offset + whole.length;
            start = prev + (whole.length == 0 ? 1 : 0);
            // The unit before the next start, in the text as replaced so far: after an empty
            // match the unit that follows it, else the last one written.
            if (start > prev && prev < source.size())
                bol_off = !(nl && source[prev] == u'\n');
            else if (!text.empty())
                bol_off = !(nl && text[text.size() - 1] == u'\n');
            else
                bol_off = notbol;
        }
        text.append(source, prev, npos);
    } catch (...) {
        // Out of memory half-way: the block holds at least the original, put it back.
        text.assign(source.data(), source.size());
        throw;
    }
    return count;
}

} // namespace Vell
