// The single-byte table lanes against iconv alone: for every served page, the converter with
// its lanes and without them gives the same text, or the same error, in both the substituting
// and the strict forms, on every byte and unit of the table in context and on broken data.
#include "lanes.h"
#include "textconv/iconvconv.h"
#include "textconv/sbcs_lane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Vell;

namespace {

const char* const SERVED[] = {
    "ISO-8859-1",  "ISO-8859-2",  "ISO-8859-5", "ISO-8859-7", "ISO-8859-8", "ISO-8859-11",
    "ISO-8859-15", "ISO-8859-16", "CP1250",     "CP1251",     "CP1252",     "CP1253",
    "CP1256",      "CP874",       "CP437",      "CP850",      "CP864",      "CP866",
    "KOI8-R",      "KOI8-U",      "TIS-620",    "ARMSCII-8",  "VISCII",     "ISO646-US"};

class SingleByteLanes : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        codec = IMPL::CSbcsCodec::Find(nbuffer(GetParam()));
        ASSERT_NE(codec, nullptr);
        tables = codec->Tables(); // built now: the lanes serve inputs of every size
        ASSERT_NE(tables, nullptr);
    }

    // ... and the scan that converts nothing vouches for exactly what the lane takes.
    void ExpectSameDecoding(const std::string& in, const std::string& label) {
        expect_same_decoding<IMPL::CSbcsCodec>(*conv, in, label);
        wbuffer out;
        const bool took = IMPL::DecodeSbcs(out, bytes(in), *tables);
        EXPECT_EQ(IMPL::CoversSbcs(bytes(in), *tables), took) << label;
        EXPECT_EQ(conv->SurelyDecodes(bytes(in)), took) << label;
    }

    void ExpectSameEncoding(const std::u16string& in, const std::string& label) {
        expect_same_encoding<IMPL::CSbcsCodec>(*conv, in, label);
    }

    std::unique_ptr<CTextLibIConv> conv = std::make_unique<CTextLibIConv>(nbuffer(GetParam()));
    IMPL::CSbcsCodec* codec = nullptr;
    const IMPL::SbcsTables* tables = nullptr;
};

TEST_P(SingleByteLanes, EveryByteAndUnitInContextConvertsAsIconvDoes) {
    std::string all;
    std::u16string units;
    for (int b = 0; b < 256; ++b)
        if (tables->decode[b] != IMPL::SBCS_NONE) {
            all += char(b);
            units += tables->decode[b];
        }
    // Every page decodes at least the 128 bytes of its lower half alone.
    ASSERT_GE(all.size(), 128u);
    std::mt19937 rng(1252);
    for (int round = 0; round < 4; ++round) {
        std::shuffle(all.begin(), all.end(), rng);
        std::string in;
        for (char c : all) {
            in += c;
            if (rng() % 6 == 0)
                in.append(rng() % 40, char('a' + rng() % 26));
        }
        wbuffer lane;
        ASSERT_TRUE(IMPL::DecodeSbcs(lane, bytes(in), *tables));
        EXPECT_EQ(lane.c_str()[lane.size()], 0);
        ExpectSameDecoding(in, "every byte");
        // And back (some pages decode two bytes to one unit, so not always to `in`).
        ExpectSameEncoding(wstr(lane), "every unit");
    }
    // Units that encode to a byte without decoding from one (best fits) agree as well.
    std::u16string encodable;
    for (uint32_t u = 0; u < 65536; ++u)
        if (tables->encode[u] != IMPL::SBCS_NONE)
            encodable += char16_t(u);
    ExpectSameEncoding(encodable, "every encodable unit");
}

TEST_P(SingleByteLanes, BrokenInputGivesIconvsResultsAndErrors) {
    std::string valid;
    for (int b = 0; b < 256; ++b)
        if (tables->decode[b] != IMPL::SBCS_NONE)
            valid += char(b);
    std::mt19937 rng(88591);
    for (int i = 0; i < 200; ++i) {
        std::string in;
        for (int k = int(rng() % 300); k > 0; --k)
            in += valid[rng() % valid.size()];
        // One byte the table lacks, or one unit no byte stands for, somewhere in valid text.
        std::string bad = in;
        bad.insert(bad.begin() + (bad.empty() ? 0 : rng() % bad.size()), char(rng() % 256));
        ExpectSameDecoding(bad, "decoding with a stray byte");
        wbuffer decoded;
        ASSERT_TRUE(IMPL::DecodeSbcs(decoded, bytes(in), *tables));
        std::u16string text = wstr(decoded);
        const char16_t stray[] = {u'\u4e2d',
                                  u'\u20ac',
                                  u'\u0100',
                                  char16_t(0xD800),
                                  char16_t(0xDC00),
                                  u'\uFFFD',
                                  char16_t(rng() % 65536)};
        text.insert(text.begin() + (text.empty() ? 0 : rng() % text.size()), stray[i % 7]);
        ExpectSameEncoding(text, "encoding with a stray unit");
    }
}

TEST_P(SingleByteLanes, PieceAfterPieceThroughOneBufferAsIconvAlone) {
    // A large piece first, so the smaller ones after it land in its block; some hold a byte
    // the page may lack.
    std::string valid;
    for (int b = 0; b < 256; ++b)
        if (tables->decode[b] != IMPL::SBCS_NONE)
            valid += char(b);
    std::mt19937 rng(437);
    std::vector<std::string> pieces;
    for (int i = 0; i < 40; ++i) {
        std::string in;
        for (int k = i == 0 ? 2000 : int(rng() % 300); k > 0; --k)
            in += valid[rng() % valid.size()];
        if (i % 3 == 2)
            in.insert(rng() % (in.size() + 1), 1, char(rng() % 256));
        pieces.push_back(in);
    }
    expect_same_piece_after_piece<IMPL::CSbcsCodec>(*conv, pieces, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Served, SingleByteLanes, ::testing::ValuesIn(SERVED), served_name);

TEST(SingleByteLanes, TablesFollowThePage) {
    // ISO-8859-1 is the identity; CP864 puts the Arabic percent sign at 0x25, so its lanes do
    // without the ASCII block steps.
    const IMPL::SbcsTables* latin = IMPL::CSbcsCodec::Find(nbuffer("ISO-8859-1"))->Tables();
    ASSERT_NE(latin, nullptr);
    EXPECT_TRUE(latin->ascii);
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(latin->decode[b], char16_t(b));
    EXPECT_EQ(latin->encode[0x100], IMPL::SBCS_NONE);
    const IMPL::SbcsTables* arabic = IMPL::CSbcsCodec::Find(nbuffer("CP864"))->Tables();
    ASSERT_NE(arabic, nullptr);
    EXPECT_FALSE(arabic->ascii);
    EXPECT_EQ(arabic->decode[0x25], u'\u066a');
}

TEST(SingleByteLanes, OnlyListedPagesAreServed) {
    for (const char* name : {"UTF-8", "GBK", "CP1255", "CP1258", "TCVN", "UTF-16LE", "UTF-7"})
        EXPECT_EQ(IMPL::CSbcsCodec::Find(nbuffer(name)), nullptr) << name;
    EXPECT_NE(IMPL::CSbcsCodec::Find(nbuffer("iso-8859-1")), nullptr);
}

} // namespace
