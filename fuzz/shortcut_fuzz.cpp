// Fuzzes the UTF-8 byte lane of the literal modes: the byte search and rebuilding forms
// (search/literal_bytes.h) against a model written from their contracts, and the driver's
// CLiteralShortcut against the ordinary way of an input (strict decoding, dropping a leading
// U+FEFF, the wide replacement, strict encoding). Wherever the lane takes an input it must give
// the very bytes and count of the ordinary way; wherever it declines, the bytes stay as read.
//
// Input: a flag byte (case, converters, form), the needle and the replacement (length-prefixed
// wide texts), then the input's bytes.
#include "fuzz/fuzz_input.h"

#include "lanes/job.h"
#include "lanes/literal_shortcut.h"
#include "search/literal.h"
#include "search/literal_bytes.h"
#include "textconv/ostextconv.h"
#include "textconv/textconv.h"

#include <optional>
#include <string>

using namespace Vell;

namespace {

using Bytes = std::string;

Bytes str(const bbuffer& b) {
    return Bytes(reinterpret_cast<const char*>(b.data()), b.size());
}
bbuffer own(const Bytes& s) {
    return bbuffer(reinterpret_cast<const uint8_t*>(s.data()), uint32_t(s.size()));
}

char fold(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
}

size_t model_find(const Bytes& t, const Bytes& n, size_t pos, bool nocase) {
    if (n.empty())
        return pos < t.size() ? pos : Bytes::npos;
    for (size_t p = pos; p + n.size() <= t.size(); ++p) {
        size_t i = 0;
        while (i < n.size() && (nocase ? fold(t[p + i]) == fold(n[i]) : t[p + i] == n[i]))
            ++i;
        if (i == n.size())
            return p;
    }
    return Bytes::npos;
}

// Every occurrence replaced left to right, each search resuming after the replacement; nullopt
// when the result would exceed `max`.
std::optional<std::pair<Bytes, uint32_t>> model_replace(const Bytes& t, const Bytes& n,
                                                        const Bytes& r, bool nocase, size_t max) {
    Bytes out;
    uint32_t count = 0;
    size_t d = 0;
    if (!n.empty())
        for (size_t f = model_find(t, n, 0, nocase); f != Bytes::npos;
             f = model_find(t, n, d, nocase)) {
            out += t.substr(d, f - d) + r;
            ++count;
            d = f + n.size();
        }
    out += t.substr(d);
    if (out.size() > max)
        return std::nullopt;
    return std::make_pair(out, count);
}

void check_byte_forms(const Bytes& text, const Bytes& needle, const Bytes& repl, bool nocase,
                      uint32_t max, bool shared) {
    const bbuffer t = own(text), n = own(needle), r = own(repl);
    uint32_t pos = uint32_t(text.size() / 3);
    size_t want = model_find(text, needle, pos, nocase);
    uint32_t got = nocase ? find_bytes_nocase(t, n, pos) : find_bytes(t, n, pos);
    FUZZ_CHECK(got == (want == Bytes::npos ? npos : uint32_t(want)));

    auto model = model_replace(text, needle, repl, nocase, max);
    bbuffer in_place = own(text), copy;
    if (shared)
        copy = in_place;
    uint32_t c1 = nocase ? replace_all_bytes_nocase(in_place, n, r, max)
                         : replace_all_bytes(in_place, n, r, max);
    if (!model) {
        FUZZ_CHECK(c1 == npos);
        FUZZ_CHECK(str(in_place) == text);
    } else {
        FUZZ_CHECK(c1 == model->second);
        FUZZ_CHECK(str(in_place) == (needle.empty() ? text : model->first));
    }
    if (shared)
        FUZZ_CHECK(str(copy) == text);
    FUZZ_CHECK(str(t) == text);
}

// The ordinary way of one input: the bytes and count, or nullopt where it refuses the input.
std::optional<std::pair<Bytes, uint32_t>> ordinary(const JobOptions& o, const Bytes& bytes) {
    try {
        wbuffer text =
            o.input_converter->MBtoWCStrict(nbuffer(bytes.data(), uint32_t(bytes.size())));
        if (!text.empty() && text[0] == 0xFEFF)
            text.erase(0, 1);
        wbuffer rebuilt;
        uint32_t count;
        if (o.expand) {
            count = o.mode == FindMode::Literal
                        ? replace_all_into(text, rebuilt, o.find_text, o.replacement, 0)
                        : replace_all_nocase_into(text, rebuilt, o.find_text, o.replacement, 0);
        } else {
            rebuilt = text;
            count = o.mode == FindMode::Literal
                        ? replace_all(rebuilt, o.find_text, o.replacement, 0, true)
                        : replace_all_nocase(rebuilt, o.find_text, o.replacement, 0, true);
        }
        nbuffer out = o.output_converter->WCtoMBStrict(rebuilt);
        return std::make_pair(Bytes(out.c_str(), out.size()), count);
    } catch (const tconvExp&) {
        return std::nullopt;
    }
}

counted_ptr<TTextConv> converter(uint32_t which, nbuffer& name) {
    switch (which) {
    case 0:
        name = nbuffer("UTF-8");
        return TTextConv::Create(name);
    case 1:
        name = nbuffer("utf-8");
        return counted_ptr<TTextConv>(new COSTextConv(65001));
    case 2:
        name = nbuffer("UTF8");
        return TTextConv::Create(name);
    default:
        name = nbuffer("CP1252");
        return TTextConv::Create(name);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    uint8_t flags = in.byte();
    std::u16string needle = in.wide(12), repl = in.wide(24);
    Bytes bytes = in.rest_narrow();
    bool nocase = flags & 1;

    // The byte forms on raw bytes (the units' low bytes as needle and replacement), now and
    // then with a size limit that only a growing rebuild can pass.
    Bytes nb(needle.begin(), needle.end()), rb(repl.begin(), repl.end());
    uint32_t max = (flags & 0x80) ? uint32_t(bytes.size() + (flags & 0x30)) : 0xFFFFFFF0u;
    check_byte_forms(bytes, nb, rb, nocase, max, flags & 0x40);

    // The lane against the ordinary way.
    JobOptions o;
    o.mode = nocase ? FindMode::LiteralNoCase : FindMode::Literal;
    o.expand = flags & 2;
    o.find_text = wbuffer(needle.data(), uint32_t(needle.size()));
    o.replace_given = true;
    o.replacement = wbuffer(repl.data(), uint32_t(repl.size()));
    o.input_converter = converter((flags >> 2) & 3, o.input_encoding);
    if (flags & 0x10)
        o.output_converter = o.input_converter;
    else
        o.output_converter = converter((flags >> 2) & 3, o.output_encoding);
    if (o.output_encoding.empty())
        o.output_encoding = o.input_encoding;
    const CLiteralShortcut lane(o);
    bbuffer b = own(bytes);
    uint32_t count = 0;
    if (lane.Replace(b, count)) {
        auto want = ordinary(o, bytes);
        FUZZ_CHECK(want.has_value());
        FUZZ_CHECK(str(b) == want->first);
        FUZZ_CHECK(count == want->second);
    } else {
        FUZZ_CHECK(str(b) == bytes);
    }
    return 0;
}
