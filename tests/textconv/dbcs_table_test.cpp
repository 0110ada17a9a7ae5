// The double-byte table lanes against iconv alone: for every served name, the converter with
// its lanes and without them gives the same text, or the same error, in both the substituting
// and the strict forms, on valid text, on every table entry in context and on broken data.
#include "lanes.h"
#include "textconv/dbcs_table.h"
#include "textconv/iconvconv.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Vell;

namespace {

const char* const SERVED[] = {"GBK",       "CP936", "GB2312", "EUC-CN", "BIG5", "CP950",
                              "SHIFT_JIS", "CP932", "EUC-KR", "UHC",    "CP949"};

class Lanes : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        codec = IMPL::CDbcsCodec::Find(nbuffer(GetParam()));
        ASSERT_NE(codec, nullptr);
        // Built now, the tables serve inputs of every size from here on.
        decoding = codec->DecodeTable();
        encoding = codec->EncodeTable();
        ASSERT_NE(decoding, nullptr);
        ASSERT_NE(encoding, nullptr);
    }

    // Decodes in both forms, with and without the lanes; the outcomes must agree, and the
    // scan that converts nothing must vouch for exactly what the lane takes.
    void ExpectSameDecoding(const std::string& in, const std::string& label) {
        expect_same_decoding<IMPL::CDbcsCodec>(*conv, in, label);
        wbuffer out;
        const bool took = IMPL::DecodeDbcs(out, bytes(in), *decoding);
        (took ? lane_took : lane_refused)++;
        EXPECT_EQ(IMPL::CoversDbcs(bytes(in), *decoding), took) << label;
        EXPECT_EQ(conv->SurelyDecodes(bytes(in)), took) << label;
    }

    void ExpectSameEncoding(const std::u16string& in, const std::string& label) {
        expect_same_encoding<IMPL::CDbcsCodec>(*conv, in, label);
        nbuffer out;
        (IMPL::EncodeDbcs(out, wide(in), *encoding) ? lane_took : lane_refused)++;
    }

    // Valid text of the encoding: random characters of the CJK, kana, Hangul, symbol and
    // ASCII ranges, encoded without the lanes (what the encoding lacks is left out).
    std::u16string RandomText(std::mt19937& rng, size_t length) {
        static const char16_t ranges[][2] = {{0x20, 0x7E},     {0x4E00, 0x9FA5}, {0x3000, 0x30FF},
                                             {0xAC00, 0xD7A3}, {0xFF01, 0xFF9F}, {0x2000, 0x266F},
                                             {0x00A0, 0x045F}, {0xE000, 0xE7FF}};
        std::u16string text;
        while (text.size() < length) {
            const auto& r = ranges[rng() % std::size(ranges)];
            const size_t run = 1 + rng() % 24;
            for (size_t k = 0; k < run; ++k)
                text += char16_t(r[0] + rng() % (r[1] - r[0] + 1));
        }
        return text;
    }
    std::string Encoded(const std::u16string& text) {
        IMPL::CDbcsCodec::SetEnabled(false);
        std::string out = str(conv->WCtoMB(wide(text)));
        IMPL::CDbcsCodec::SetEnabled(true);
        return out;
    }
    std::u16string Decoded(const std::string& in) {
        IMPL::CDbcsCodec::SetEnabled(false);
        std::u16string out = wstr(conv->MBtoWCStrict(bytes(in)));
        IMPL::CDbcsCodec::SetEnabled(true);
        return out;
    }

    // Owned through a pointer: the converter's destructor may throw, a fixture's may not.
    std::unique_ptr<CTextLibIConv> conv = std::make_unique<CTextLibIConv>(nbuffer(GetParam()));
    IMPL::CDbcsCodec* codec = nullptr;
    const IMPL::DbcsDecodeTable* decoding = nullptr;
    const IMPL::DbcsEncodeTable* encoding = nullptr;
    int lane_took = 0;
    int lane_refused = 0;
};

TEST_P(Lanes, EveryEntryInContextDecodesAsIconvDoes) {
    // Every pair and every byte of the table, shuffled among themselves and ASCII, so each
    // one follows and precedes many others; the lane must take the whole text.
    std::vector<std::string> pieces;
    for (int b = 0; b < 256; ++b) {
        if (decoding->single[b] != IMPL::DBCS_NONE)
            pieces.push_back(std::string(1, char(b)));
        for (int x = 0; x < 256; ++x)
            if (decoding->pair[(b << 8) | x] != IMPL::DBCS_NONE)
                pieces.push_back(std::string{char(b), char(x)});
    }
    ASSERT_GT(pieces.size(), 5000u);
    std::mt19937 rng(4711);
    for (int round = 0; round < 3; ++round) {
        std::shuffle(pieces.begin(), pieces.end(), rng);
        std::string in;
        for (const std::string& piece : pieces) {
            in += piece;
            if (rng() % 8 == 0)
                in.append(rng() % 40, char('a' + rng() % 26));
        }
        wbuffer lane;
        ASSERT_TRUE(IMPL::DecodeDbcs(lane, bytes(in), *decoding)) << "round " << round;
        EXPECT_EQ(wstr(lane), Decoded(in)) << "round " << round;
        EXPECT_EQ(lane.c_str()[lane.size()], 0);
        ExpectSameDecoding(in, "every entry");
    }
}

TEST_P(Lanes, EveryEntryInContextEncodesAsIconvDoes) {
    std::u16string units;
    for (uint32_t u = 0; u < 65536; ++u)
        if (encoding->code[u] != IMPL::DBCS_NONE)
            units += char16_t(u);
    ASSERT_GT(units.size(), 5000u);
    std::mt19937 rng(815);
    for (int round = 0; round < 3; ++round) {
        std::shuffle(units.begin(), units.end(), rng);
        std::u16string in;
        for (char16_t u : units) {
            in += u;
            if (rng() % 8 == 0)
                in.append(rng() % 40, char16_t('A' + rng() % 26));
        }
        nbuffer lane;
        ASSERT_TRUE(IMPL::EncodeDbcs(lane, wide(in), *encoding)) << "round " << round;
        EXPECT_EQ(str(lane), Encoded(in)) << "round " << round;
        EXPECT_EQ(lane.c_str()[lane.size()], 0);
        ExpectSameEncoding(in, "every entry");
    }
}

TEST_P(Lanes, BrokenInputGivesIconvsResultsAndErrors) {
    // Bytes that no table entry covers, one of which is put into valid text.
    std::vector<std::string> bad;
    for (int b = 0; b < 256; ++b) {
        if (decoding->single[b] != IMPL::DBCS_NONE)
            continue;
        bad.push_back(std::string(1, char(b))); // alone, or before whatever follows
        for (int x = 0; x < 256; ++x)
            if (decoding->pair[(b << 8) | x] == IMPL::DBCS_NONE)
                bad.push_back(std::string{char(b), char(x)});
    }
    std::mt19937 rng(2024);
    for (int i = 0; i < 1500; ++i) {
        const std::string valid = Encoded(RandomText(rng, 1 + rng() % (i % 10 == 0 ? 3000 : 200)));
        const std::string label = "case " + std::to_string(i);
        std::string in = valid;
        switch (i % 5) {
        case 0: // cut off: the last byte of the text, or a lead byte after it
            if (!in.empty() && uint8_t(in.back()) >= 0x80)
                in.pop_back();
            else
                in += bad[rng() % bad.size()].substr(0, 1);
            break;
        case 1: // a pair or byte the encoding lacks, anywhere
            in.insert(rng() % (in.size() + 1), bad[rng() % bad.size()]);
            break;
        case 2: // a random byte anywhere, which may split a character
            in.insert(rng() % (in.size() + 1), 1, char(rng()));
            break;
        case 3: // a trail byte replaced
            if (!in.empty())
                in[rng() % in.size()] = char(rng() % 0x40);
            break;
        default: // valid text as it is
            break;
        }
        ExpectSameDecoding(in, label);
    }
    EXPECT_GT(lane_took, 250);
    EXPECT_GT(lane_refused, 600);
}

TEST_P(Lanes, UnencodableTextGivesIconvsResultsAndErrors) {
    // Characters outside the encoding: private use, Hangul or CJK the table lacks, lone
    // surrogates, a surrogate pair, noncharacters, and any unit of the BMP.
    std::vector<char16_t> outside;
    for (uint32_t u = 0x80; u < 65536; ++u)
        if (encoding->code[u] == IMPL::DBCS_NONE && (u < 0xD800 || u > 0xDFFF))
            outside.push_back(char16_t(u));
    const std::u16string specials[] = {u"\uE000",
                                       u"\uE765",
                                       u"\uF8FF",
                                       u"\uAC00",
                                       std::u16string(1, char16_t(0xD800)),
                                       std::u16string(1, char16_t(0xDC00)),
                                       u"\U0001F600",
                                       u"\uFFFF",
                                       u"\uFFFE",
                                       u"\u0080"};
    std::mt19937 rng(99);
    for (int i = 0; i < 1500; ++i) {
        std::u16string in = RandomText(rng, rng() % (i % 10 == 0 ? 3000 : 200));
        const std::string label = "case " + std::to_string(i);
        switch (i % 4) {
        case 0:
            if (!outside.empty())
                in.insert(rng() % (in.size() + 1), 1, outside[rng() % outside.size()]);
            break;
        case 1:
            in.insert(rng() % (in.size() + 1), specials[rng() % std::size(specials)]);
            break;
        case 2:
            in.insert(rng() % (in.size() + 1), 1, char16_t(rng()));
            break;
        default: // the encodable part only
            in = Decoded(Encoded(in));
            break;
        }
        ExpectSameEncoding(in, label);
    }
    EXPECT_GT(lane_took, 300);
    EXPECT_GT(lane_refused, 600);
}

TEST_P(Lanes, EveryKindOfCharacterAtEveryBlockOffset) {
    // Pairs of several lead bytes, pairs a lead byte lacks but another has, a lead byte before
    // a byte no pair ends with, a lead byte cut off, bytes that stand alone and bytes that do
    // neither, put after ASCII runs of every
    // length up to past one 64-byte block and a byte, and at the very end: the scan that takes
    // blocks at a time must agree with the lane and with iconv wherever a block ends.
    std::vector<int> leads;
    bool trail[256] = {};
    for (int b = 0; b < 256; ++b)
        for (int x = 0; x < 256; ++x)
            if (decoding->pair[(b << 8) | x] != IMPL::DBCS_NONE) {
                if (leads.empty() || leads.back() != b)
                    leads.push_back(b);
                trail[x] = true;
            }
    ASSERT_FALSE(leads.empty());
    std::vector<std::string> pieces;
    for (size_t k : {size_t(0), leads.size() / 3, leads.size() / 2, leads.size() - 1}) {
        const int b = leads[k];
        for (int x = 0x30, valid = 0, hole = 0, stray = 0; x < 256; ++x) {
            const bool ok = decoding->pair[(b << 8) | x] != IMPL::DBCS_NONE;
            if ((ok && valid++ < 2) || (!ok && trail[x] && hole++ < 1) ||
                (!trail[x] && stray++ < 2))
                pieces.push_back(std::string{char(b), char(x)});
        }
        pieces.push_back(std::string(1, char(b))); // cut off by what follows, or by the end
    }
    for (int b = 0x80; b < 256; ++b)
        if (decoding->single[b] != IMPL::DBCS_NONE ||
            std::find(leads.begin(), leads.end(), b) == leads.end())
            pieces.push_back(std::string(1, char(b))); // alone, or neither
    const std::string after = pieces[0] + pieces[1] + "x" + pieces[0];
    for (size_t run = 0; run <= 70; ++run)
        for (const std::string& piece : pieces) {
            ExpectSameDecoding(std::string(run, 'a') + piece + after + std::string(70, 'z'),
                               "run " + std::to_string(run));
            ExpectSameDecoding(std::string(run, 'a') + piece, "at the end " + std::to_string(run));
            // Pairs right up to the block's end, then the piece.
            std::string paired;
            while (paired.size() + 2 <= run)
                paired += pieces[0];
            ExpectSameDecoding(paired + std::string(run - paired.size(), 'a') + piece + after +
                                   std::string(70, 'z'),
                               "after pairs " + std::to_string(run));
        }
}

TEST_P(Lanes, PieceAfterPieceThroughOneBufferAsIconvAlone) {
    // A large piece first, so the smaller ones after it land in its block, then broken ones
    // (a lead byte last, a stray byte) between good ones, and one larger than the block.
    std::mt19937 rng(31);
    const std::string large = Encoded(RandomText(rng, 3000));
    std::vector<std::string> pieces{large};
    for (int i = 0; i < 60; ++i) {
        std::string in = Encoded(RandomText(rng, 1 + rng() % 400));
        if (i % 3 == 1 && !in.empty() && uint8_t(in.back()) >= 0x80)
            in.pop_back();
        else if (i % 3 == 2)
            in.insert(rng() % (in.size() + 1), 1, char(0x80 + rng() % 0x80));
        pieces.push_back(in);
    }
    pieces.push_back(large + large);
    expect_same_piece_after_piece<IMPL::CDbcsCodec>(*conv, pieces, GetParam());
}

TEST_P(Lanes, InputLyingInTheOutputsBlockDecodesWhole) {
    std::mt19937 rng(7);
    const std::string in = Encoded(RandomText(rng, 600));
    wbuffer out;
    out.reserve(uint32_t(in.size()) + 64);
    std::memcpy(out.data(), in.data(), in.size());
    conv->MBtoWCStrict(out, wrap(reinterpret_cast<const char*>(out.data()), uint32_t(in.size())));
    EXPECT_EQ(wstr(out), Decoded(in));
}

INSTANTIATE_TEST_SUITE_P(Served, Lanes, ::testing::ValuesIn(SERVED), served_name);

TEST(DbcsLanes, OnlyTheStatelessDoubleByteNamesAreServed) {
    EXPECT_NE(IMPL::CDbcsCodec::Find(nbuffer("gbk")), nullptr);
    EXPECT_EQ(IMPL::CDbcsCodec::Find(nbuffer("gbk")), IMPL::CDbcsCodec::Find(nbuffer("GBK")));
    // Four-byte sequences, composed characters, three-byte sequences, other families.
    for (const char* name :
         {"GB18030", "BIG5-HKSCS", "EUC-JP", "EUC-TW", "ISO-2022-JP", "HZ", "UTF-8", "CP1252"})
        EXPECT_EQ(IMPL::CDbcsCodec::Find(nbuffer(name)), nullptr) << name;
}

TEST(DbcsLanes, ErrorsNameTheSameOffsetAsIconvAlone) {
    // A large input, so the lane runs without its tables being forced, with one bad pair
    // near the end: the lane refuses it and iconv names the offset.
    std::string in;
    while (in.size() < (2u << 20))
        in += "\xC4\xE3\xBA\xC3 abc ";
    const size_t offset = in.size() - 3;
    in.insert(offset, "\x81\x20");
    CTextLibIConv gbk(nbuffer("GBK"));
    try {
        gbk.MBtoWCStrict(bytes(in));
        FAIL() << "no exception";
    } catch (const decodeExp& e) {
        EXPECT_EQ(str(e.GetText()),
                  "CTextLibIConv::MBtoWCStrict - invalid multibyte sequence in the input\n"
                  "  encoding name = GBK\n"
                  "  byte offset   = " +
                      std::to_string(offset));
    }
    // With -force the lead byte is dropped and the rest converts.
    std::u16string forced = wstr(gbk.MBtoWC(bytes(in)));
    EXPECT_EQ(forced.substr(forced.size() - 6), u" a bc ");
}

} // namespace
