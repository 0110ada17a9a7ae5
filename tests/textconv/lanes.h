// The differential checks of the table lane tests: a conversion run with a codec's lanes and
// without them (iconv alone) must give the same text, or throw the same class, code and text.
// `Codec` is the lane codec class whose SetEnabled switches its lanes.
#pragma once

#include "textconv/iconvconv.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

// What one conversion gave: the output, or the class, code and text of what it threw.
struct Outcome {
    std::string text;
    std::string error;
    bool operator==(const Outcome&) const = default;
};

template <class Convert> Outcome outcome(Convert convert) {
    Outcome o;
    try {
        o.text = convert();
    } catch (const Vell::vlExp& e) {
        o.error = std::string(typeid(e).name()) + " " + std::to_string(e.GetCode()) + " " +
                  str(e.GetText());
    }
    return o;
}

inline std::string as_bytes(const std::u16string& s) {
    return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

// Runs a conversion with the lanes and without them.
template <class Codec, class Convert> std::pair<Outcome, Outcome> both(Convert convert) {
    Outcome with = outcome(convert);
    Codec::SetEnabled(false);
    Outcome without = outcome(convert);
    Codec::SetEnabled(true);
    return {with, without};
}

// Decodes `in` in both forms, with and without the lanes; the outcomes must agree.
template <class Codec>
void expect_same_decoding(Vell::CTextLibIConv& conv, const std::string& in,
                          const std::string& label) {
    auto plain = both<Codec>([&] { return as_bytes(wstr(conv.MBtoWC(bytes(in)))); });
    EXPECT_EQ(plain.first, plain.second) << label << " MBtoWC";
    auto strict = both<Codec>([&] { return as_bytes(wstr(conv.MBtoWCStrict(bytes(in)))); });
    EXPECT_EQ(strict.first, strict.second) << label << " MBtoWCStrict";
}

// Encodes `in` in both forms, with and without the lanes; the outcomes must agree.
template <class Codec>
void expect_same_encoding(Vell::CTextLibIConv& conv, const std::u16string& in,
                          const std::string& label) {
    auto plain = both<Codec>([&] { return str(conv.WCtoMB(wide(in))); });
    EXPECT_EQ(plain.first, plain.second) << label << " WCtoMB";
    auto strict = both<Codec>([&] { return str(conv.WCtoMBStrict(wide(in))); });
    EXPECT_EQ(strict.first, strict.second) << label << " WCtoMBStrict";
}

// Converts `pieces` one after another through one output buffer, both ways, as a converter
// called piece by piece is: each must give what a fresh buffer gets from iconv alone, so a
// lane that writes into the buffer's block keeps no units of an earlier piece, and a refusal
// after a good piece gives iconv's result or error, not the lane's leftovers.
template <class Codec>
void expect_same_piece_after_piece(Vell::CTextLibIConv& conv,
                                   const std::vector<std::string>& pieces,
                                   const std::string& label) {
    Vell::wbuffer text;
    Vell::nbuffer back;
    for (size_t k = 0; k < pieces.size(); ++k) {
        const std::string& in = pieces[k];
        const std::string at = label + " piece " + std::to_string(k);
        const Outcome got = outcome([&] {
            conv.MBtoWCStrict(text, bytes(in));
            return as_bytes(wstr(text));
        });
        Codec::SetEnabled(false);
        const Outcome alone = outcome([&] { return as_bytes(wstr(conv.MBtoWCStrict(bytes(in)))); });
        Codec::SetEnabled(true);
        EXPECT_EQ(got, alone) << at << " MBtoWCStrict";
        if (!got.error.empty())
            continue;
        const std::u16string units = wstr(text);
        const Outcome encoded = outcome([&] {
            conv.WCtoMBStrict(back, text);
            return str(back);
        });
        Codec::SetEnabled(false);
        const Outcome encoded_alone = outcome([&] { return str(conv.WCtoMBStrict(wide(units))); });
        Codec::SetEnabled(true);
        EXPECT_EQ(encoded, encoded_alone) << at << " WCtoMBStrict";
    }
}

// A test name for an encoding name parameter ("ISO-8859-1" gives ISO_8859_1).
inline std::string served_name(const ::testing::TestParamInfo<const char*>& info) {
    std::string name = info.param;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}
