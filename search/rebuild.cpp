// The two regex rebuilding loops, the piece rebuilder that runs them on one piece, and the
// expansion of \0-\9.
#include "search/rebuild.h"

#include "search/preprocess.h"
#include "search/rebuild_pieces.h"
#include "search/text_appender.h"
#include "search/word_bounds.h"

#include <vector>

namespace Vell {

namespace {

// Counts what a rebuild would append, and its last unit, without writing anything; throws as
// soon as the count shows that the text cannot fit a buffer.
class CSizeSink {
public:
    CSizeSink(uint64_t size, char16_t last) : size_(size), last_(last) {}
    void Put(const char16_t* p, uint32_t n) {
        if (n) {
            size_ += n;
            last_ = p[n - 1];
            if (size_ > IMPL::MAX_TEXT_UNITS)
                IMPL::ThrowTextTooLarge();
        }
    }
    void Put(const wbuffer& b, uint32_t pos, uint32_t n) {
        if (pos < b.size())
            Put(b.data() + pos, n < b.size() - pos ? n : b.size() - pos);
    }
    uint64_t Size() const { return size_; }
    char16_t Last() const { return last_; }

private:
    uint64_t size_;
    char16_t last_;
};

// The expansion of a replacement, read once: pieces of the replacement to copy as they are, and
// sub-expression references, in order.
struct Piece {
    uint32_t from = 0, count = 0; // a range of the replacement, when `group` is NO_GROUP
    uint32_t group = NO_GROUP;
    static constexpr uint32_t NO_GROUP = 10;
};
using Expansion = std::vector<Piece>;

// \d becomes a reference to element d, any other backslash is dropped and the unit after it
// kept as it is, and a backslash at the very end disappears.
Expansion read_expansion(const wbuffer& r) {
    Expansion e;
    const uint32_t size = r.size();
    uint32_t from = 0; // first unit of r not yet taken
    uint32_t p = r.find(u'\\', 0);
    while (p != npos) {
        if (p > from)
            e.push_back({from, p - from, Piece::NO_GROUP});
        if (p + 1 == size)
            return e;
        const char16_t u = r[p + 1];
        if (u >= u'0' && u <= u'9') {
            e.push_back({0, 0, uint32_t(u - u'0')});
            from = p + 2;
        } else {
            from = p + 1;
        }
        p = r.find(u'\\', p + 2);
    }
    if (size > from)
        e.push_back({from, size - from, Piece::NO_GROUP});
    return e;
}

// Whether the expansion reads a sub-expression: only then is the engine asked for more than
// the whole match.
bool uses_groups(const Expansion& e) {
    for (const Piece& piece : e)
        if (piece.group != Piece::NO_GROUP && piece.group != 0)
            return true;
    return false;
}

// Appends the expansion for one match of `text`.
template <class Sink>
void append_groups(Sink& out, const Expansion& e, const MatchList& matches, const wbuffer& text,
                   const wbuffer& r) {
    for (const Piece& piece : e) {
        if (piece.group == Piece::NO_GROUP)
            out.Put(r.data() + piece.from, piece.count);
        else if (piece.group < matches.size() && matches[piece.group].length)
            out.Put(text, matches[piece.group].offset, matches[piece.group].length);
    }
}

wbuffer prepare_replacement(const wbuffer& replacement, bool escapes) {
    wbuffer r(replacement);
    if (escapes)
        expand_escapes(r, u'\\', replacement_escapes, false, true);
    return r;
}

// Both rebuilding loops: where the next search starts and which unit it sees before it.
// Copyable, so that the rest of a rebuild can be measured from any point.
class CRebuildLoop {
public:
    CRebuildLoop(const CRegexText& subject, const wbuffer& source, const RegexHandle& handle,
                 const wbuffer& r, bool notbol, bool noteol, bool in_place, bool preceded = false,
                 bool words = false)
        : subject_(&subject), source_(&source), handle_(&handle), r_(&r),
          expansion_(read_expansion(r)), groups_(uses_groups(expansion_)),
          nl_(handle->newline_sensitive()), noteol_(noteol), in_place_(in_place), notbol_(notbol),
          preceded_(preceded), words_(words), bol_off_(notbol) {}

    // Finds the next match (with `words`, the next that stands as a whole word); false when
    // there is none.
    bool Find(MatchList& matches) {
        const wbuffer& source = *source_;
        while (find_regex(*subject_, matches, *handle_, 0, start_, bol_off_, noteol_, false,
                          groups_)) {
            const MatchSpan whole = matches[0];
            if (!words_ || at_word_bounds(source.data(), source.size(), whole.offset, whole.length))
                return true;
            // The search goes on past the match's start, after a unit of the text as it was:
            // nothing before it has been replaced since.
            start_ = resume_after(source.data(), source.size(), whole.offset);
            bol_off_ = !(nl_ && source[start_ - 1] == u'\n');
        }
        return false;
    }
    // Appends the text before the match found and its expansion, and moves past it.
    // A non-null `edits` receives the replacement's edit.
    template <class Sink> void Take(const MatchList& matches, Sink& out, TextEdits* edits) {
        const wbuffer& source = *source_;
        const MatchSpan whole = matches[0];
        out.Put(source, prev_, whole.offset - prev_);
        const uint32_t out_at = uint32_t(out.Size());
        append_groups(out, expansion_, matches, source, *r_);
        if (edits)
            edits->push_back(
                TextEdit{whole.offset, whole.length, out_at, uint32_t(out.Size()) - out_at});
        ++count_;
        prev_ = whole.offset + whole.length;
        start_ = prev_ + (whole.length == 0 ? 1 : 0);
        if (!in_place_) {
            // A later search starts after what has been written so far; a piece of a larger
            // text has its line feed written before it.
            const bool written = out.Size() != 0;
            bol_off_ = nl_ ? written && out.Last() != u'\n' : written || preceded_;
        } else if (start_ > prev_ && prev_ < source.size()) {
            // In place, after an empty match the next search sees the unit that followed it.
            bol_off_ = !(nl_ && source[prev_] == u'\n');
        } else if (out.Size() != 0) {
            bol_off_ = !(nl_ && out.Last() == u'\n');
        } else {
            bol_off_ = notbol_;
        }
    }
    // Appends the rest of the text.
    template <class Sink> void Finish(Sink& out) const { out.Put(*source_, prev_, npos); }
    uint32_t Count() const { return count_; }

private:
    const CRegexText* subject_;
    const wbuffer* source_;
    const RegexHandle* handle_;
    const wbuffer* r_;
    Expansion expansion_;
    bool groups_, nl_, noteol_, in_place_, notbol_;
    bool preceded_;      // the text is a piece that follows a line feed of a larger one
    bool words_;         // only matches that stand as whole words count
    uint32_t prev_ = 0;  // first unit of the text not yet copied
    uint32_t start_ = 0; // where the next search starts
    uint32_t count_ = 0;
    bool bol_off_;
};

// Runs the loop to the end into `app`. When the text outgrows its block for the first time,
// the rest is measured once by a second run that only counts, and the exact size reserved: the
// cost stays linear, and a result too large for a buffer fails before it is built.
uint32_t rebuild(CRebuildLoop& loop, IMPL::CTextAppender& app, TextEdits* edits) {
    MatchList matches;
    bool exact = false;
    while (loop.Find(matches)) {
        loop.Take(matches, app, edits);
        if (!exact && app.Grown()) {
            CRebuildLoop rest = loop;
            CSizeSink size(app.Size(), app.Size() ? app.Last() : u'\0');
            MatchList more;
            while (rest.Find(more))
                rest.Take(more, size, nullptr);
            rest.Finish(size);
            app.Reserve(size.Size());
            exact = true;
        }
    }
    loop.Finish(app);
    app.Finish();
    return loop.Count();
}

} // namespace

wbuffer expand_groups(const MatchList& matches, const wbuffer& text, const wbuffer& replacement) {
    if (replacement.find(u'\\', 0) == npos)
        return replacement;
    wbuffer e;
    e.reserve(replacement.size() + 1);
    IMPL::CTextAppender app(e);
    append_groups(app, read_expansion(replacement), matches, text, replacement);
    app.Finish();
    return e;
}

uint32_t regex_replace_all_into(const wbuffer& text, wbuffer& out, const RegexHandle& handle,
                                const wbuffer& replacement, bool notbol, bool noteol, bool escapes,
                                TextEdits* edits, bool words) {
    const wbuffer source(text); // shared: `out` may be `text`
    if (!handle) {
        out = source;
        return 0;
    }
    const wbuffer r = prepare_replacement(replacement, escapes);
    wbuffer result;
    result.reserve(uint32_t(double(source.size()) * 1.17) + 1);
    IMPL::CTextAppender app(result);
    uint32_t count = 0;
    if (source.empty()) {
        app.Finish();
    } else {
        const CRegexText subject(source);
        CRebuildLoop loop(subject, source, handle, r, notbol, noteol, false, false, words);
        count = rebuild(loop, app, edits);
    }
    out = std::move(result);
    return count;
}

uint32_t regex_replace_all(wbuffer& text, const RegexHandle& handle, const wbuffer& replacement,
                           bool notbol, bool noteol, bool escapes, TextEdits* edits, bool words) {
    if (!handle || text.empty())
        return 0;
    const wbuffer r = prepare_replacement(replacement, escapes);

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
    try {
        IMPL::CTextAppender app(text);
        CRebuildLoop loop(subject, source, handle, r, notbol, noteol, true, false, words);
        return rebuild(loop, app, edits);
    } catch (...) {
        // Out of memory half-way: the block holds at least the original, put it back.
        text.assign(source.data(), source.size());
        throw;
    }
}

CPieceRebuilder::CPieceRebuilder(const RegexHandle& handle, const wbuffer& replacement,
                                 bool in_place)
    : handle_(handle),
      replacement_(prepare_replacement(wbuffer(replacement.data(), replacement.size()), true)),
      in_place_(in_place) {}

CPieceRebuilder::CPieceRebuilder(const PatternSource& source, const wbuffer& replacement,
                                 bool in_place)
    : CPieceRebuilder(compile_pattern(source.pattern, source.icase, source.newline, true, true),
                      replacement, in_place) {}

uint32_t CPieceRebuilder::Rebuild(const wbuffer& piece, wbuffer& out, bool after_line, bool last,
                                  TextEdits* edits) const {
    // A caller rebuilding piece after piece into one buffer keeps its block.
    out.clear();
    out.reserve(uint32_t(double(piece.size()) * 1.17) + 1);
    IMPL::CTextAppender app(out);
    uint32_t count = 0;
    if (piece.empty()) {
        app.Finish();
    } else {
        // After a line feed the whole text's search sees a line start exactly when the
        // pattern is newline-sensitive; before its end no match can end at the piece's end.
        const bool notbol = after_line && !handle_->newline_sensitive();
        const CRegexText subject(piece);
        CRebuildLoop loop(subject, piece, handle_, replacement_, notbol, !last, in_place_,
                          after_line);
        count = rebuild(loop, app, edits);
    }
    return count;
}

void append_rebuilt_piece(wbuffer& text, const wbuffer& piece) {
    IMPL::CTextAppender app(text);
    app.Put(piece, 0, npos);
    app.Finish();
}

} // namespace Vell
