// Fuzzes every converter: the factory's converter for each registry name and a few others,
// the system code-page converter for each registry code page, and the plain byte converter,
// decoding arbitrary bytes and encoding arbitrary UTF-16 units, ordinary and strict.
//
// What must hold: the ordinary forms never fail on data (an iconv pass cut off by an
// incomplete sequence, libiconvExp code 4, and a code page the service lacks, ostxtconvExp
// code 4, are the documented exceptions); the strict forms either give what the ordinary form
// gives or refuse with decodeExp / encodeExp; the two-argument forms leave a shared `out`'s
// other holder alone; the plain converter round-trips any bytes; the UTF-8 converters accept
// exactly the valid UTF-8 (checked against a decoder written here) and valid UTF-16, and
// round-trip both; the other Unicode encodings round-trip text they encoded strictly.
//
// A converter is used for many inputs, as the pipeline uses it for many files: whatever it
// converted before must not change the result, so each input also compares the shared
// converter with a fresh clone.
//
// Input: the converter's index, a mode byte, a length-prefixed earlier text converted first,
// then the bytes (decoding) or the units (encoding, fuzz::Input's unit coding).
#include "fuzz/fuzz_input.h"

#include "textconv/codepage.h"
#include "textconv/ostextconv.h"
#include "textconv/textconv.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

using namespace Vell;

namespace {

enum class Kind { Plain, Utf8, Unicode, Other };

struct Converter {
    counted_ptr<TTextConv> conv;
    Kind kind;
    bool iconv;            // may stop on an incomplete sequence (libiconvExp code 4)
    bool unserved = false; // a code page the service lacks (ostxtconvExp code 4)
    std::string label;
};

Kind kind_of(const std::string& name, int32_t codepage) {
    std::string upper;
    for (char c : name)
        upper.push_back(char(c >= 'a' && c <= 'z' ? c - 32 : c));
    if (upper == "UTF-8" || codepage == 65001)
        return Kind::Utf8;
    if (upper.rfind("UTF-", 0) == 0)
        return Kind::Unicode;
    return Kind::Other;
}

std::vector<Converter> make_converters() {
    std::vector<Converter> all;
    all.push_back({counted_ptr<TTextConv>(new TTextConv), Kind::Plain, false, false, "plain"});
    std::vector<std::pair<std::string, int32_t>> names;
    EnumCursor cursor;
    nbuffer name;
    EncInfo info;
    while (TTextConv::EnumEnc(cursor, name, info))
        names.emplace_back(std::string(name.c_str(), name.size()), info.codepage);
    for (const char* extra : {"UTF-8", "GBK", "SHIFT_JIS", "ISO-2022-JP", "UTF-7", "CP936", "CP932",
                              "CP20932", "UTF16", "UTF-32", "UCS-4", "UNICODE", "no-such-encoding"})
        names.emplace_back(extra, 0);
    std::vector<int32_t> pages;
    for (const auto& [n, cp] : names) {
        counted_ptr<TTextConv> conv = TTextConv::Create(nbuffer(n.c_str()));
        const TTextConv& made = *conv;
        bool is_plain = typeid(made) == typeid(TTextConv);
        bool iconv = !is_plain && dynamic_cast<const COSTextConv*>(&made) == nullptr;
        Kind kind = is_plain ? Kind::Plain : kind_of(n, cp);
        const auto* os = dynamic_cast<const COSTextConv*>(&made);
        bool unserved = os && IMPL::CodePageSession(os->GetCodePage()).OpenError() != 0;
        all.push_back({conv, kind, iconv, unserved, "Create(" + n + ")"});
        if (cp && std::find(pages.begin(), pages.end(), cp) == pages.end())
            pages.push_back(cp);
    }
    for (int32_t cp : pages) {
        bool unserved = IMPL::CodePageSession(cp).OpenError() != 0;
        all.push_back({counted_ptr<TTextConv>(new COSTextConv(cp)), kind_of("", cp), false,
                       unserved, "COSTextConv(" + std::to_string(cp) + ")"});
    }
    return all;
}

const std::vector<Converter>& converters() {
    static const std::vector<Converter> all = make_converters();
    return all;
}

// Strict UTF-8 (shortest forms, no surrogates, nothing above U+10FFFF) to UTF-16.
std::optional<std::u16string> model_utf8(const std::string& s) {
    std::u16string out;
    size_t i = 0;
    while (i < s.size()) {
        uint8_t b = uint8_t(s[i]);
        uint32_t cp, need, min;
        if (b < 0x80) {
            cp = b, need = 0, min = 0;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F, need = 1, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F, need = 2, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07, need = 3, min = 0x10000;
        } else {
            return std::nullopt;
        }
        if (need && i + need >= s.size())
            return std::nullopt;
        for (uint32_t k = 1; k <= need; ++k) {
            uint8_t c = uint8_t(s[i + k]);
            if ((c & 0xC0) != 0x80)
                return std::nullopt;
            cp = cp << 6 | (c & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return std::nullopt;
        if (cp >= 0x10000) {
            out.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
        i += need + 1;
    }
    return out;
}

bool valid_utf16(const std::u16string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] >= 0xD800 && s[i] <= 0xDBFF) {
            if (i + 1 == s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF)
                return false;
            ++i;
        } else if (s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

std::u16string str(const wbuffer& b) {
    return std::u16string(b.c_str(), b.size());
}
std::string str(const nbuffer& b) {
    return std::string(b.c_str(), b.size());
}
wbuffer own(const std::u16string& s) {
    return wbuffer(s.data(), uint32_t(s.size()));
}
nbuffer own(const std::string& s) {
    return nbuffer(s.data(), uint32_t(s.size()));
}

// The exceptions the ordinary forms may throw on data, by converter.
bool allowed_failure(const Converter& c, const tconvExp& e) {
    if (c.iconv && dynamic_cast<const libiconvExp*>(&e) && e.GetCode() == 4)
        return true;
    return c.unserved && dynamic_cast<const ostxtconvExp*>(&e) && e.GetCode() == 4;
}

[[noreturn]] void unexpected(const Converter& c, const char* what, const vlExp& e) {
    nbuffer text = e.GetText();
    std::fprintf(stderr, "\n%s: %s threw code %u:\n%s\n", c.label.c_str(), what, e.GetCode(),
                 text.c_str());
    fuzz::fail(__FILE__, __LINE__, "no exception from a conversion on data");
}

// Runs an ordinary conversion; nullopt when it failed in an allowed way.
template <class F>
auto ordinary(const Converter& c, const char* what, F f) -> std::optional<decltype(f())> {
    try {
        return f();
    } catch (const tconvExp& e) {
        if (!allowed_failure(c, e))
            unexpected(c, what, e);
        FUZZ_CHECK(e.GetText().size() > 0);
        return std::nullopt;
    }
}

// Runs a strict conversion; nullopt when it refused the data (or failed in an allowed way).
template <class Refusal, class F>
auto strict(const Converter& c, const char* what, F f) -> std::optional<decltype(f())> {
    try {
        return f();
    } catch (const Refusal& e) {
        FUZZ_CHECK(e.GetText().size() > 0);
        return std::nullopt;
    } catch (const tconvExp& e) {
        if (!allowed_failure(c, e))
            unexpected(c, what, e);
        return std::nullopt;
    }
}

void decode(const Converter& c, const std::string& bytes) {
    TTextConv& t = *c.conv;
    const nbuffer in(bytes.data(), uint32_t(bytes.size()));
    auto plain = ordinary(c, "MBtoWC", [&] { return str(t.MBtoWC(in)); });
    // The two-argument form into a buffer shared with another holder.
    wbuffer out(u"earlier"), other = out;
    auto into = ordinary(c, "MBtoWC(out)", [&] {
        t.MBtoWC(out, in);
        return str(out);
    });
    FUZZ_CHECK(str(other) == u"earlier");
    FUZZ_CHECK(plain.has_value() == into.has_value());
    if (plain)
        FUZZ_CHECK(*plain == *into);
    if (plain && !plain->empty() && into)
        FUZZ_CHECK(out.c_str()[out.size()] == 0);
    auto checked = strict<decodeExp>(c, "MBtoWCStrict", [&] { return str(t.MBtoWCStrict(in)); });
    if (checked) {
        FUZZ_CHECK(plain.has_value());
        FUZZ_CHECK(*checked == *plain);
    }

    switch (c.kind) {
    case Kind::Plain: {
        FUZZ_CHECK(plain && checked);
        FUZZ_CHECK(plain->size() == bytes.size());
        for (size_t i = 0; i < bytes.size(); ++i)
            FUZZ_CHECK((*plain)[i] == char16_t(int16_t(static_cast<signed char>(bytes[i]))));
        FUZZ_CHECK(str(t.WCtoMB(wbuffer(plain->data(), uint32_t(plain->size())))) == bytes);
        break;
    }
    case Kind::Utf8: {
        std::optional<std::u16string> want = model_utf8(bytes);
        FUZZ_CHECK(checked.has_value() == want.has_value());
        if (want) {
            FUZZ_CHECK(*checked == *want);
            nbuffer back = t.WCtoMBStrict(wbuffer(want->data(), uint32_t(want->size())));
            FUZZ_CHECK(str(back) == bytes);
        }
        break;
    }
    default:
        break;
    }
}

void encode(const Converter& c, const std::u16string& units) {
    TTextConv& t = *c.conv;
    const wbuffer in(units.data(), uint32_t(units.size()));
    auto plain = ordinary(c, "WCtoMB", [&] { return str(t.WCtoMB(in)); });
    nbuffer out("earlier"), other = out;
    auto into = ordinary(c, "WCtoMB(out)", [&] {
        t.WCtoMB(out, in);
        return str(out);
    });
    FUZZ_CHECK(str(other) == "earlier");
    FUZZ_CHECK(plain.has_value() == into.has_value());
    if (plain)
        FUZZ_CHECK(*plain == *into);
    if (plain && !plain->empty() && into)
        FUZZ_CHECK(out.c_str()[out.size()] == 0);
    auto checked = strict<encodeExp>(c, "WCtoMBStrict", [&] { return str(t.WCtoMBStrict(in)); });
    if (checked) {
        FUZZ_CHECK(plain.has_value());
        FUZZ_CHECK(*checked == *plain);
    }

    switch (c.kind) {
    case Kind::Plain: {
        FUZZ_CHECK(plain && checked);
        FUZZ_CHECK(plain->size() == units.size());
        for (size_t i = 0; i < units.size(); ++i)
            FUZZ_CHECK(uint8_t((*plain)[i]) == uint8_t(units[i] & 0xFF));
        break;
    }
    case Kind::Utf8:
        FUZZ_CHECK(checked.has_value() == valid_utf16(units));
        if (checked) {
            FUZZ_CHECK(model_utf8(*checked) == units);
            FUZZ_CHECK(str(t.MBtoWCStrict(nbuffer(checked->data(), uint32_t(checked->size())))) ==
                       units);
        }
        break;
    case Kind::Unicode:
        if (checked) {
            nbuffer bytes(checked->data(), uint32_t(checked->size()));
            auto back =
                strict<decodeExp>(c, "MBtoWCStrict", [&] { return str(t.MBtoWCStrict(bytes)); });
            FUZZ_CHECK(back.has_value());
            FUZZ_CHECK(*back == units);
        }
        break;
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<Converter>& all = converters();
    fuzz::Input in(data, size);
    const Converter& c = all[in.below(uint32_t(all.size()))];
    static const bool trace = std::getenv("FUZZ_TRACE") != nullptr;
    if (trace)
        std::fprintf(stderr, "converter %s\n", c.label.c_str());
    bool encoding = in.byte() & 1;
    // What the converter converted before must not change how it converts this input: the
    // shared converter has to give what a fresh one of the same encoding gives.
    if (encoding) {
        std::u16string earlier = in.wide(32), units = in.rest_wide();
        ordinary(c, "WCtoMB", [&] { return str(c.conv->WCtoMB(own(earlier))); });
        encode(c, units);
        std::unique_ptr<TTextConv> fresh(c.conv->Clone());
        auto now = ordinary(c, "WCtoMB", [&] { return str(c.conv->WCtoMB(own(units))); });
        auto first = ordinary(c, "WCtoMB", [&] { return str(fresh->WCtoMB(own(units))); });
        FUZZ_CHECK(now == first);
    } else {
        std::string earlier = in.narrow(32), bytes = in.rest_narrow();
        ordinary(c, "MBtoWC", [&] { return str(c.conv->MBtoWC(own(earlier))); });
        decode(c, bytes);
        std::unique_ptr<TTextConv> fresh(c.conv->Clone());
        auto now = ordinary(c, "MBtoWC", [&] { return str(c.conv->MBtoWC(own(bytes))); });
        auto first = ordinary(c, "MBtoWC", [&] { return str(fresh->MBtoWC(own(bytes))); });
        FUZZ_CHECK(now == first);
    }
    return 0;
}
