// Conversion in pieces against the whole-text conversion it stands in for: decode the whole
// input, drop its mark, encode, with the lead in front. Same bytes wherever the whole text
// converts, a refusal wherever it fails, for every piece size down to one byte, strictly and
// under force, on valid text, invalid bytes, marks and CRLF line ends; and the same blocks
// from the pool's threads.
#include "lanes/conv_pieces.h"

#include "runtime/exceptions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

using namespace Vell;

namespace {

TTextConv& conv(const std::string& name) {
    static std::vector<std::pair<std::string, counted_ptr<TTextConv>>> made;
    for (auto& [n, c] : made)
        if (n == name)
            return *c;
    made.emplace_back(name, TTextConv::Create(nbuffer(name.c_str())));
    return *made.back().second;
}

bool wide_name(const std::string& name) {
    return name.rfind("UTF-16", 0) == 0;
}

std::string str(const uint8_t* p, size_t n) {
    return std::string(reinterpret_cast<const char*>(p), n);
}

// The whole-text conversion; nothing when it fails.
std::optional<std::string> whole(const std::string& in, const std::string& from,
                                 const std::string& to, bool force, const std::string& lead) {
    try {
        const nbuffer narrow(in.data(), uint32_t(in.size()));
        wbuffer text = force ? conv(from).MBtoWC(narrow) : conv(from).MBtoWCStrict(narrow);
        if (!text.empty() && text[0] == 0xFEFF)
            text.erase(0, 1);
        if (text.empty())
            return std::nullopt;
        if (wide_name(to)) {
            if (to == "UTF-16BE")
                text.swap_bytes();
            return lead + str(reinterpret_cast<const uint8_t*>(text.data()), 2 * text.size());
        }
        const nbuffer out = force ? conv(to).WCtoMB(text) : conv(to).WCtoMBStrict(text);
        return lead + std::string(out.data(), out.size());
    } catch (const vlExp&) {
        return std::nullopt;
    }
}

std::optional<std::string> pieces(const std::string& in, const std::string& from,
                                  const std::string& to, bool force, const std::string& lead,
                                  uint32_t piece) {
    const bbuffer bytes(reinterpret_cast<const uint8_t*>(in.data()), uint32_t(in.size()));
    const bbuffer lead_bytes(reinterpret_cast<const uint8_t*>(lead.data()), uint32_t(lead.size()));
    const ConvPiecesJob job{conv(from),       conv(to),   force, wide_name(to),
                            to == "UTF-16BE", lead_bytes, piece};
    bbuffer out;
    const bool converted = ConvertPieces(bytes, job, out);
    // On a pool (for a few piece sizes: each run starts its threads), the same in blocks;
    // output that may be dropped may hold anything after a refusal.
    if (piece == 1 || piece == 7 || piece == 1000) {
        for (const bool discardable : {false, true}) {
            std::string joined;
            const bool on_pool = ConvertPiecesOnPool(
                bytes, job, 3, [&](const uint8_t* p, uint32_t n) { joined += str(p, n); },
                discardable);
            const std::string label = from + " -> " + to + " piece " + std::to_string(piece) +
                                      (discardable ? " discardable" : "");
            EXPECT_EQ(on_pool, converted) << label;
            if (!on_pool && !discardable) {
                EXPECT_EQ(joined, "") << "nothing is emitted for a refusal";
            }
            if (on_pool && converted) {
                EXPECT_EQ(joined, str(out.data(), out.size())) << label;
            }
        }
    }
    if (!converted)
        return std::nullopt;
    EXPECT_EQ(str(bytes.data(), bytes.size()), in) << "the input must stay as it was";
    return str(out.data(), out.size());
}

// Text in `name`, encoded leniently from UTF-16 (what the encoding lacks is substituted).
std::string sample(const std::string& name, const std::u16string& text) {
    const nbuffer out = conv(name).WCtoMB(wbuffer(text.data(), uint32_t(text.size())));
    return std::string(out.data(), out.size());
}

const std::u16string LINES = u"plain ascii line\n"
                             u"caf\u00e9 na\u00efve \u00c5ngstr\u00f6m\r\n"
                             u"\u65e5\u672c\u8a9e\u306e\u6587\n"
                             u"\u4e2d\u6587\u6587\u672c \u0416\u0438\u0437\u043d\u044c\n"
                             u"\n"
                             u"euro \u20ac and a long tail without a feed";

// Inputs per encoding: valid text, the same with a mark, invalid bytes inside and before a
// line feed, and a character cut off at the very end.
std::vector<std::string> inputs(const std::string& name) {
    const std::string text = sample(name, LINES);
    std::vector<std::string> all{text, text + "\n", sample(name, u"\ufeff" + LINES)};
    all.push_back("ok\n\xFF\xFE bad\n" + text);
    all.push_back(text.substr(0, 20) + "\x81\n" + text + "\x81\x0A" + "end\n");
    all.push_back(text + "\n\xE3\x81");
    all.push_back("\n\n\n" + text + "\n\n");
    return all;
}

} // namespace

TEST(ConvPieces, SameBytesAsTheWholeTextOrTheSameRefusal) {
    const std::vector<std::string> from{"UTF-8", "GBK",    "SHIFT_JIS",    "ISO-8859-1",
                                        "BIG5",  "EUC-JP", "ANSI-Cyrillic"};
    const std::vector<std::string> to{"UTF-8",    "SHIFT_JIS", "ISO-8859-1", "GBK",
                                      "UTF-16LE", "UTF-16BE",  "EUC-KR"};
    const std::vector<std::string> leads{"", "\xEF\xBB\xBF", "\xFF\xFE"};
    int converted = 0, refused = 0;
    for (const std::string& f : from)
        for (const std::string& t : to) {
            ASSERT_TRUE(
                ConvertsInPieces(nbuffer(f.c_str()), nbuffer(t.c_str()), wide_name(t), conv(t)))
                << f << " -> " << t;
            for (const std::string& in : inputs(f))
                for (const bool force : {false, true})
                    for (const std::string& lead : leads) {
                        const auto expected = whole(in, f, t, force, lead);
                        (expected ? converted : refused)++;
                        for (const uint32_t piece : {1u, 2u, 3u, 7u, 16u, 1000u}) {
                            const auto got = pieces(in, f, t, force, lead, piece);
                            ASSERT_EQ(got.has_value(), expected.has_value())
                                << f << " -> " << t << " force " << force << " piece " << piece;
                            if (expected) {
                                ASSERT_EQ(*got, *expected)
                                    << f << " -> " << t << " force " << force << " piece " << piece;
                            }
                        }
                    }
        }
    // Both outcomes are met, or the table proves less than it claims.
    EXPECT_GT(converted, 0);
    EXPECT_GT(refused, 0);
}

TEST(ConvPieces, OnlyStatelessEncodingsTakePieces) {
    struct Case {
        const char* from;
        const char* to;
        bool wide_out;
        bool takes;
    };
    const Case cases[] = {
        {"UTF-8", "SHIFT_JIS", false, true},    {"gbk", "utf-8", false, true},
        {"UTF-8", "UTF-16LE", true, true},      {"UTF-16LE", "UTF-8", false, false},
        {"UTF-7", "UTF-8", false, false},       {"UTF-8", "UTF-7", false, false},
        {"HZ", "UTF-8", false, false},          {"UTF-8", "HZ", false, false},
        {"ISO-2022-JP", "UTF-8", false, false}, {"UTF-8", "ISO-2022-KR", false, false},
        {"TCVN", "UTF-8", false, false},        {"UTF-8", "BIG5-HKSCS", false, false},
        {"UTF-8", "UTF-32", false, false},      {"CP932", "UTF-8", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConvertsInPieces(nbuffer(c.from), nbuffer(c.to), c.wide_out, conv(c.to)), c.takes)
            << c.from << " -> " << c.to;
}

namespace {

// The plain byte converter, counting the bytes that it and its clones decode; `sure` says
// whether it vouches for bytes before converting them.
class CCountingConv : public TTextConv {
public:
    CCountingConv(std::atomic<uint64_t>& decoded, bool sure) : decoded(decoded), sure(sure) {}
    TTextConv* Clone() const override { return new CCountingConv(decoded, sure); }
    void MBtoWC(wbuffer& out, const nbuffer& in) override {
        decoded += in.size();
        TTextConv::MBtoWC(out, in);
    }
    void MBtoWCStrict(wbuffer& out, const nbuffer& in) override {
        decoded += in.size();
        TTextConv::MBtoWCStrict(out, in);
    }
    bool SurelyDecodes(const nbuffer&) override { return sure; }

private:
    std::atomic<uint64_t>& decoded;
    const bool sure;
};

} // namespace

// Streaming (under force, bytes the decoder vouches for, output that may be dropped) and
// holding the pieces until all have converted: either way each byte is decoded once.
TEST(ConvPieces, ThePoolConvertsEveryPieceOnce) {
    std::string in;
    for (int i = 0; i < 2000; ++i)
        in += "line " + std::to_string(i) + "\n";
    const bbuffer bytes(reinterpret_cast<const uint8_t*>(in.data()), uint32_t(in.size()));
    const bbuffer lead;
    for (const bool force : {false, true})
        for (const bool sure : {false, true})
            for (const bool discardable : {false, true}) {
                std::atomic<uint64_t> decoded{0};
                CCountingConv decoder(decoded, sure);
                const ConvPiecesJob job{decoder, decoder, force, true, false, lead, 100};
                std::string joined;
                const std::string label = "force " + std::to_string(force) + " sure " +
                                          std::to_string(sure) + " discardable " +
                                          std::to_string(discardable);
                ASSERT_TRUE(ConvertPiecesOnPool(
                    bytes, job, 4, [&](const uint8_t* p, uint32_t n) { joined += str(p, n); },
                    discardable))
                    << label;
                EXPECT_EQ(decoded.load(), in.size()) << label;
                EXPECT_EQ(joined.size(), 2 * in.size()) << label;
            }
}
