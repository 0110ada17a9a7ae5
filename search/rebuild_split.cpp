// The rebuild of one text cut at line feeds, on a pool of threads.
#include "search/rebuild_split.h"

#include "runtime/ordered_pool.h"
#include "search/rebuild.h"
#include "search/regex_lines.h"
#include "search/regex_sequence.h"
#include "search/regex_simple.h"
#include "search/text_appender.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace Vell {

namespace {

// Piece starts: each piece but the last ends just after a line feed.
std::vector<uint32_t> cut_at_lines(const wbuffer& text, uint32_t piece_units) {
    std::vector<uint32_t> starts{0};
    const uint32_t size = text.size();
    // A step of at least 1 keeps the search start below, from + step - 1, from falling before the
    // piece.
    const uint32_t step = piece_units ? piece_units : 1;
    uint32_t from = 0;
    while (size - from > step) {
        // Searching from the piece's last wanted unit makes each piece but the last at least
        // `step` units long and stretches it to the end of its line. With step 4, ab\ncd\nef is
        // searched from 3, finds the feed at 5 and gives the starts 0 and 6.
        const uint32_t feed = text.find(u'\n', from + step - 1);
        // A feed that ends the text makes no cut, so there is never an empty last piece.
        if (feed == npos || feed + 1 >= size)
            break;
        from = feed + 1;
        starts.push_back(from);
    }
    return starts;
}

// Workers write only to the slots of their own worker or piece number, and Deliver alone touches
// the joined text, the count and the caller's edits. Deliver has to see the pieces in ascending
// order, since each one's place in the output is the length joined before it.
class CSplitRebuild : public TOrderedWork {
public:
    CSplitRebuild(const wbuffer& text, const PatternSource& source, const wbuffer& replacement,
                  bool in_place, std::vector<uint32_t> starts, uint32_t threads, TextEdits* edits)
        : text_(text), source_(source), replacement_(replacement), in_place_(in_place),
          starts_(std::move(starts)), outs_(starts_.size()), handles_(threads),
          replacements_(threads), all_edits_(edits), result_(reserved(text.size())), app_(result_) {
    }
    uint32_t pieces() const { return uint32_t(starts_.size()); }

    void StartWorker(uint32_t w) override {
        handles_[w] = compile_pattern(source_.pattern, source_.icase, source_.newline, true, true);
        replacements_[w] = IMPL::piece_replacement(replacement_);
    }
    void Do(uint32_t w, uint32_t i) override {
        const uint32_t from = starts_[i];
        const bool last = i + 1 == starts_.size();
        const uint32_t to = last ? text_.size() : starts_[i + 1];
        const wbuffer piece = text_.substr(from, to - from);
        outs_[i].count =
            IMPL::rebuild_piece(piece, outs_[i].text, handles_[w], replacements_[w], i > 0, last,
                                in_place_, all_edits_ ? &outs_[i].edits : nullptr);
    }
    // Drops the worker's engine objects here rather than in the destructor, which runs on the
    // thread that called regex_replace_split.
    void EndWorker(uint32_t w) override {
        handles_[w] = RegexHandle();
        replacements_[w] = wbuffer();
    }
    void Deliver(uint32_t i) override {
        // Taken before Put grows the text. With 9 units joined and a piece starting at 6, an edit
        // at 2 with out_at 3 becomes 8 and 12.
        const uint32_t out_at = app_.Size();
        if (all_edits_)
            for (TextEdit e : outs_[i].edits) {
                e.at += starts_[i];
                e.out_at += out_at;
                all_edits_->push_back(e);
            }
        outs_[i].edits = TextEdits();
        app_.Put(outs_[i].text, 0, npos);
        count_ += outs_[i].count;
        outs_[i].text = wbuffer();
    }
    bool StopRequested() override { return false; }

    uint32_t Finish(wbuffer& out) {
        // `out` is the very text the pieces are cut from, so it may be replaced only once all of
        // them are done.
        app_.Finish();
        out = std::move(result_);
        return count_;
    }

private:
    // Room for the joined text, as the serial rebuild reserves it.
    static wbuffer reserved(uint32_t size) {
        wbuffer b;
        // The added 1 makes up for the fraction cut off: 10 units reserve 12.
        b.reserve(uint32_t(double(size) * 1.17) + 1);
        return b;
    }

    // A cache line each: neighbouring pieces are rebuilt on different threads at once.
    struct alignas(64) Piece {
        wbuffer text;
        TextEdits edits;
        uint32_t count = 0;
    };
    const wbuffer& text_;
    const PatternSource& source_;
    const wbuffer& replacement_;
    const bool in_place_;
    // Declared before outs_, whose size is taken from it after the constructor's argument has been
    // moved away.
    const std::vector<uint32_t> starts_;
    std::vector<Piece> outs_;
    std::vector<RegexHandle> handles_;
    std::vector<wbuffer> replacements_;
    TextEdits* all_edits_;
    wbuffer result_;
    IMPL::CTextAppender app_;
    uint32_t count_ = 0;
};

} // namespace

namespace {

bool splits_at_lines(const CCompiledPattern& pattern) noexcept {
    // The own matcher's matches are never empty.
    if (const IMPL::CSimpleMatcher* simple = pattern.simple())
        return !simple->MayHoldLineFeed();
    if (pattern.lines() && pattern.lines()->windows())
        return true;
    if (const IMPL::CSequenceMatcher* own = pattern.sequence())
        return !own->may_be_empty() && !own->MayHoldLineFeed();
    const std::vector<CCompiledPattern*>& branches = pattern.branches();
    // all_of holds for an empty list, so a pattern without branches must be turned down first.
    return !branches.empty() &&
           std::all_of(branches.begin(), branches.end(),
                       [](const CCompiledPattern* b) { return splits_at_lines(*b); });
}

} // namespace

bool regex_splits_at_lines(const RegexHandle& handle) noexcept {
    return handle && splits_at_lines(*handle);
}

uint32_t regex_replace_split(wbuffer& text, const PatternSource& source, const wbuffer& replacement,
                             bool in_place, uint32_t threads, uint32_t piece_units,
                             TextEdits* edits) {
    std::vector<uint32_t> starts = cut_at_lines(text, piece_units);
    if (threads > starts.size())
        threads = uint32_t(starts.size());
    if (threads == 0)
        threads = 1;
    // Deliver appends straight to the caller's list, so a failure cuts it back to this length,
    // keeping the edits it held before.
    const size_t edits_before = edits ? edits->size() : 0;
    try {
        CSplitRebuild work(text, source, replacement, in_place, std::move(starts), threads, edits);
        COrderedPool::Run(work, work.pieces(), threads);
        return work.Finish(text);
    } catch (...) {
        if (edits)
            edits->resize(edits_before);
        throw;
    }
}

} // namespace Vell
