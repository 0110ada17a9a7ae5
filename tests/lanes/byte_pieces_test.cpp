// The piece-by-piece rebuild of UTF-8 bytes against the whole-text path it stands in for:
// decode the whole input, drop its mark, rebuild, put the mark back, encode strictly. Same
// bytes, count, edits and encoding failure, for every piece size down to one byte, on the
// calling thread and on a pool, with replacements that shrink and grow the text.
#include "lanes/byte_pieces.h"

#include "search/rebuild.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace Vell;

namespace {

// Braces fill icase first, then newline, and compile_pattern takes both in that order: RIC ignores
// case with newline on, RNNL has both off.
struct Mode {
    bool icase, newline;
};
constexpr Mode R{false, true}, RNNL{false, false}, RIC{true, true}, RNNLIC{true, false};

// The three bytes UTF-8 gives U+FEFF. The terminating zero matters: the concatenation in whole()
// and the compare in pieces() read it as a C string.
const char SIGNATURE[] = "\xEF\xBB\xBF";

// Either `failure` is set and the comparison stops there, or the other fields hold the outcome.
struct Result {
    std::string bytes;
    uint32_t count = 0;
    TextEdits edits;
    // False when the run was not asked for edits, so an empty `edits` is not taken for "no
    // replacements".
    bool edits_kept = true;
    std::optional<std::string> failure; // the encodeExp's code and message
};

// Created on first use and then shared; pieces() hands the same object to the job as decoder and
// as encoder.
TTextConv& utf8() {
    static const counted_ptr<TTextConv> conv = TTextConv::Create(nbuffer("UTF-8"));
    return *conv;
}

// Computes the expected result. `signature` asks for a mark on output whose input has none. Strict
// decoding stands outside the try, so only an encoding failure becomes part of the result.
Result whole(const std::string& in, const PatternSource& source, const std::u16string& r,
             bool in_place, bool signature) {
    const RegexHandle handle =
        compile_pattern(source.pattern, source.icase, source.newline, true, true);
    wbuffer text = utf8().MBtoWCStrict(nbuffer(in.data(), uint32_t(in.size())));
    // Once decoded, the mark is a single unit. It has to go before the regex runs, so that ^ can
    // match at the first real character and edit positions count from there.
    const bool marked = !text.empty() && text[0] == 0xFEFF;
    if (marked)
        text.erase(0, 1);
    const wbuffer rep(r.data(), uint32_t(r.size()));
    Result res;
    // Two library paths, replacing inside `text` or building a second buffer; both leave the
    // outcome in `text` for the shared encoding below.
    if (in_place) {
        res.count = regex_replace_all(text, handle, rep, false, false, true, &res.edits);
    } else {
        wbuffer out;
        res.count = regex_replace_all_into(text, out, handle, rep, false, false, true, &res.edits);
        text = out;
    }
    // Restored before encoding, so an error position counts it: a bad unit at index 4 of the
    // unmarked text is reported against index 5.
    if (marked)
        text.insert(0, wbuffer(u"\uFEFF"));
    try {
        const nbuffer out = utf8().WCtoMBStrict(text);
        // The signature is added only to unmarked input, so the output never gets a second mark;
        // empty input with `signature` set yields just the three bytes.
        res.bytes = (signature && !marked ? SIGNATURE : "") + std::string(out.data(), out.size());
    } catch (const encodeExp& e) {
        res.failure = std::to_string(e.GetCode()) + ' ' + std::string(e.GetText().c_str());
    }
    return res;
}

// `streamed`: the output goes to the job's stream, and the input must stay as it was.
Result pieces(const std::string& in, const PatternSource& source, const std::u16string& r,
              bool in_place, bool signature, uint32_t threads, uint32_t piece,
              bool streamed = false) {
    const RegexHandle handle =
        compile_pattern(source.pattern, source.icase, source.newline, true, true);
    const wbuffer rep(r.data(), uint32_t(r.size()));
    BytePiecesJob job{handle, source, rep, in_place, utf8(), utf8(), threads, piece};
    std::string stream;
    // The callback appends blocks as they arrive and takes no lock, so the bytes match only if
    // blocks come one at a time and in text order. Empty blocks count as an error.
    if (streamed)
        job.stream = [&](const uint8_t* p, uint32_t n) {
            EXPECT_GT(n, 0u);
            stream.append(reinterpret_cast<const char*>(p), n);
        };
    bbuffer bytes(reinterpret_cast<const uint8_t*>(in.data()), uint32_t(in.size()));
    // A stream reads its input where it lies, as a mapped file is.
    if (streamed)
        bytes = wrap(reinterpret_cast<const uint8_t*>(in.data()), uint32_t(in.size()));
    // Compares at most three bytes, so input shorter than the mark, even empty, is simply unequal.
    const bool marked = in.compare(0, 3, SIGNATURE) == 0;
    Result res;
    try {
        // Streamed as the pipeline streams: without edits, so lines without a literal of the
        // pattern are passed over.
        res.edits_kept = !streamed;
        // `bytes` is input and output at once: unstreamed, the rebuilt text replaces it. The two
        // flags, mark present and mark to be added, are never both true.
        res.count = RebuildUtf8Pieces(bytes, marked, signature && !marked, job,
                                      streamed ? nullptr : &res.edits);
        res.bytes.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (streamed) {
            EXPECT_EQ(res.bytes, in);
            res.bytes = stream;
        }
    } catch (const encodeExp& e) {
        // The throw skipped the assignments to count and bytes; clearing the edits drops any
        // gathered before it, leaving the failure alone.
        res.failure = std::to_string(e.GetCode()) + ' ' + std::string(e.GetText().c_str());
        res.edits.clear();
    }
    return res;
}

// An ASSERT here returns from this function only, so the caller's loops go on to the next
// combination.
void expect_same(const Result& a, const Result& b, const std::string& what) {
    ASSERT_EQ(a.failure, b.failure) << what;
    if (a.failure)
        return;
    EXPECT_EQ(a.count, b.count) << what;
    EXPECT_EQ(a.bytes, b.bytes) << what;
    if (!a.edits_kept || !b.edits_kept)
        return;
    // Has to be an ASSERT: the loop indexes both vectors by the size of the first.
    ASSERT_EQ(a.edits.size(), b.edits.size()) << what;
    for (size_t i = 0; i < a.edits.size(); ++i) {
        EXPECT_EQ(a.edits[i].at, b.edits[i].at) << what << " edit " << i;
        EXPECT_EQ(a.edits[i].length, b.edits[i].length) << what << " edit " << i;
        EXPECT_EQ(a.edits[i].out_at, b.edits[i].out_at) << what << " edit " << i;
        EXPECT_EQ(a.edits[i].out_length, b.edits[i].out_length) << what << " edit " << i;
    }
}

// UTF-8 lines of many lengths with two- to four-byte characters, CRLF, empty and long lines.
std::string generated_text(uint32_t seed, uint32_t lines) {
    // Neighbouring parts also join into matches: "t" followed by "h" satisfies t[a-z]*h, and "x"
    // before "ing" satisfies \w+ing.
    static const char* const parts[] = {"the",
                                        "The",
                                        "THE",
                                        "ing",
                                        "thing",
                                        "h",
                                        "t",
                                        " ",
                                        "\t",
                                        "x",
                                        "\xC3\xA9",
                                        "ring",
                                        "theh",
                                        "12",
                                        "=",
                                        "\xE4\xB8\xAD",
                                        "\xF0\x9F\x98\x80",
                                        "\xCE\xB8"};
    // The standard fixes this generator's sequence, and plain remainders, unlike library
    // distributions, keep the text for a seed the same on every platform.
    std::mt19937 random(seed);
    std::string text;
    for (uint32_t l = 0; l < lines; ++l) {
        const uint32_t shape = random() % 10;
        // Of ten shapes, one gives an empty line, seven give 0 to 11 parts and two give 100 to
        // 499, so some lines far exceed the 1 and 7 byte pieces.
        const uint32_t n = shape == 0 ? 0 : shape < 8 ? random() % 12 : 100 + random() % 400;
        for (uint32_t k = 0; k < n; ++k)
            text += parts[random() % std::size(parts)];
        if (random() % 4 == 0)
            text += '\r';
        // Every line but the last gets its feed; the last gets one half the time, so texts end
        // both ways.
        if (l + 1 < lines || random() % 2)
            text += '\n';
    }
    return text;
}

// In `r`, \0 stands for the whole match and \1 for the first group: (th)e with \1E turns "the"
// into "thE", while <\0\0\0> grows it from 3 units to 11.
struct Case {
    std::u16string pattern;
    Mode mode;
    std::u16string r;
};

// Each splits at lines; the replacements shrink, keep and grow the text.
const Case cases[] = {
    {u"(th)e", R, u"\\1E"},        {u"\\w+ing", RNNL, u"X"},      {u"^the", R, u""},
    {u"the$", R, u"<\\0\\0\\0>"},  {u"[^\\n]*ing", R, u"-"},      {u"t[a-z]*h", RIC, u"\\0\\0"},
    {u"[[:digit:]]+", R, u"NNNN"}, {u"\u00e9+", RNNLIC, u"e"},    {u"the|ing", RIC, u""},
    {u"^[^\\n]*the", RNNL, u"#"},  {u"\\w", R, u"\U0001F600\\0"}, {u"h", R, u"\\n\\n"},
};

// Guards the table: the comparisons below rely on patterns whose matches stay within a line, so a
// new case must pass here first.
TEST(BytePieces, TheCasesSplitAtLines) {
    for (const Case& c : cases)
        EXPECT_TRUE(regex_splits_at_lines(
            compile_pattern(wbuffer(c.pattern.data(), uint32_t(c.pattern.size())), c.mode.icase,
                            c.mode.newline, true, true)));
}

TEST(BytePieces, GeneratedTextsGiveTheWholeTextBytes) {
    for (uint32_t seed = 0; seed < 4; ++seed) {
        const std::string plain = generated_text(seed, 30 + seed * 25);
        for (const std::string& text : {plain, SIGNATURE + plain})
            for (const Case& c : cases) {
                const PatternSource source{wbuffer(c.pattern.data(), uint32_t(c.pattern.size())),
                                           c.mode.icase, c.mode.newline};
                for (bool in_place : {false, true}) {
                    // Odd seeds ask for a signature. As each text runs with and without a mark,
                    // both adding one and keeping the existing one are covered.
                    const bool signature = seed % 2 == 1;
                    // Computed once and compared with 16 runs: four piece sizes, two thread
                    // counts, streamed or not.
                    const Result expected = whole(text, source, c.r, in_place, signature);
                    for (uint32_t piece : {1u, 7u, 200u, 100000u})
                        for (uint32_t threads : {1u, 3u})
                            for (bool streamed : {false, true})
                                expect_same(pieces(text, source, c.r, in_place, signature, threads,
                                                   piece, streamed),
                                            expected,
                                            "seed " + std::to_string(seed) + " case " +
                                                std::to_string(&c - cases) + " piece " +
                                                std::to_string(piece) + " threads " +
                                                std::to_string(threads) +
                                                (in_place ? " in place" : "") +
                                                (streamed ? " streamed" : "") +
                                                (text.size() > plain.size() ? " marked" : ""));
                }
            }
    }
}

TEST(BytePieces, EdgesOfTheText) {
    // None of the patterns matches an empty string, so the empty text and the lone mark must come
    // back unchanged with a count of 0. "\nthe" needs ^ to hold at a line start inside the text.
    const std::string texts[] = {
        "",
        "\n",
        "the",
        "the\n",
        "\nthe",
        "\xEF\xBB\xBF",
        "\xEF\xBB\xBFthe\n",
        "the\r\nthe\r\n",
        "\n\n\nthe\n\n",
        "hthe\nhthe\nh",
    };
    for (const std::string& text : texts)
        for (const Case& c : cases) {
            const PatternSource source{wbuffer(c.pattern.data(), uint32_t(c.pattern.size())),
                                       c.mode.icase, c.mode.newline};
            // The signature is off, so a mark in the output can only be the input's own.
            for (bool in_place : {false, true})
                for (uint32_t threads : {1u, 2u})
                    for (bool streamed : {false, true})
                        expect_same(
                            pieces(text, source, c.r, in_place, false, threads, 1, streamed),
                            whole(text, source, c.r, in_place, false),
                            "case " + std::to_string(&c - cases) + " on '" + text + "'" +
                                (streamed ? " streamed" : ""));
        }
}

// Replacing half of a surrogate pair leaves the other half alone, which UTF-8 cannot hold: the
// report names the position in the whole rebuilt text (its mark included), wherever the
// piece that fails lies and however many pieces follow it.
TEST(BytePieces, AnUnencodableRebuildFailsAsTheWholeText) {
    // The smiley is D83D DE00 in UTF-16 and the pattern is its first half. In "a\nb " plus smiley,
    // replacing it with H leaves DE00 at index 5, and with nothing at index 4, so the expected
    // position moves with the replacement.
    const std::u16string high(1, char16_t(0xD83D));
    const std::string smiley = "\xF0\x9F\x98\x80";
    // Each text holds two smileys, so more than one place can fail; the report must still be the
    // one the whole text gives.
    const std::string texts[] = {
        "a\nb " + smiley + "\nc\n" + smiley + "\n",
        "\xEF\xBB\xBFthe\nthe the\n" + smiley + " and\n" + smiley,
        "x\n" + smiley + smiley + "\ny",
    };
    for (const std::string& text : texts)
        for (const std::u16string& r : {std::u16string(u"H"), std::u16string()})
            for (bool in_place : {false, true}) {
                const PatternSource source{wbuffer(high.data(), 1), false, true};
                const Result expected = whole(text, source, r, in_place, false);
                // Without this, two successful runs would compare equal and the failure path would
                // go untested.
                ASSERT_TRUE(expected.failure.has_value());
                // 1000 exceeds each text's length, while 1 and 3 are smaller than a single
                // smiley's four bytes.
                for (uint32_t piece : {1u, 3u, 1000u})
                    for (uint32_t threads : {1u, 3u})
                        expect_same(pieces(text, source, r, in_place, false, threads, piece),
                                    expected,
                                    "'" + text + "' piece " + std::to_string(piece) + " threads " +
                                        std::to_string(threads));
            }
}

} // namespace
