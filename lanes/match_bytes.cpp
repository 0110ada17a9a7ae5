// Why a needle absent from the bytes means no match: in an encoding without shift states where
// each character has one byte form, the bytes of a valid text are the byte forms of its
// characters one after the other, so a text holding the find text holds its byte form. A -fic
// needle of ASCII letters is searched with the ASCII fold, where both cases of each letter are
// their ASCII bytes, together with the other characters that fold like its letters.
#include "lanes/match_bytes.h"

#include "search/literal.h"
#include "search/literal_bytes.h"
#include "textconv/textconv.h"

namespace Vell {

namespace {

// The byte form of `text`, when it encodes and decodes back to the very units.
bool byte_form(const JobOptions& o, const wbuffer& text, bbuffer& bytes) {
    try {
        const nbuffer encoded = o.input_converter->WCtoMBStrict(text);
        if (o.input_converter->MBtoWCStrict(encoded) != text)
            return false;
        bytes = as_bytes(encoded);
        return true;
    } catch (const vlExp&) {
        return false;
    }
}

// Whether both cases of the ASCII `bytes` are, in this encoding, those very bytes.
bool ascii_in_both_cases(const JobOptions& o, const bbuffer& bytes) {
    for (const bool upper : {false, true}) {
        wbuffer text;
        bbuffer expected;
        for (uint8_t b : bytes) {
            if (b >= 0x80)
                return false;
            uint8_t c = b;
            if (upper && c >= 'a' && c <= 'z')
                c = uint8_t(c - 'a' + 'A');
            else if (!upper && c >= 'A' && c <= 'Z')
                c = uint8_t(c - 'A' + 'a');
            text.push_back(char16_t(c));
            expected.push_back(c);
        }
        bbuffer encoded;
        if (!byte_form(o, text, encoded) || encoded != expected)
            return false;
    }
    return true;
}

bool exact_encoding(const JobOptions& o) {
    if (o.force || o.input_wide)
        return false;
    return o.input_converter->IsStrictUtf8() || TTextConv::KeepsBytes(o.input_encoding);
}

bool literal_needles(const JobOptions& o, std::vector<ByteNeedle>& needles) {
    ByteNeedle needle;
    if (o.mode == FindMode::Literal) {
        if (!byte_form(o, o.find_text, needle.bytes))
            return false;
        needles.push_back(needle);
        return true;
    }
    wbuffer others;
    if (!ascii_fold_outsiders(o.find_text, others))
        return false;
    for (char16_t u : o.find_text)
        needle.bytes.push_back(uint8_t(u));
    needle.fold = true;
    if (!ascii_in_both_cases(o, needle.bytes))
        return false;
    needles.push_back(needle);
    // A character this encoding lacks is in none of its valid texts.
    for (char16_t u : others) {
        ByteNeedle other;
        if (byte_form(o, wbuffer(&u, 1), other.bytes))
            needles.push_back(other);
    }
    return true;
}

bool pattern_needles(const JobOptions& o, const RegexHandle& regex,
                     std::vector<ByteNeedle>& needles) {
    std::vector<ByteNeedle> ascii;
    if (!regex_ascii_needles(regex, ascii))
        return false;
    for (const ByteNeedle& n : ascii) {
        bbuffer encoded;
        wbuffer text;
        for (uint8_t b : n.bytes)
            text.push_back(char16_t(b));
        if (n.fold ? !ascii_in_both_cases(o, n.bytes)
                   : !byte_form(o, text, encoded) || encoded != n.bytes)
            return false;
    }
    needles = std::move(ascii);
    return true;
}

} // namespace

CMatchBytes::CMatchBytes(const JobOptions& o, const RegexHandle& regex) {
    if (!exact_encoding(o) || o.find_text.empty())
        return;
    switch (o.mode) {
    case FindMode::Literal:
    case FindMode::LiteralNoCase:
        exact = literal_needles(o, needles);
        break;
    case FindMode::Regex:
        exact = pattern_needles(o, regex, needles);
        break;
    case FindMode::Any:
    case FindMode::None:
        break;
    }
}

bool CMatchBytes::RulesOut(const bbuffer& bytes) const {
    if (!exact)
        return false;
    for (const ByteNeedle& n : needles)
        if ((n.fold ? find_bytes_nocase(bytes, n.bytes, 0) : find_bytes(bytes, n.bytes, 0)) != npos)
            return false;
    return true;
}

} // namespace Vell
