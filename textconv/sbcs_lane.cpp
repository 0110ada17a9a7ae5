// Building the single-byte tables from iconv (every byte and the units they decode to converted
// on their own and side by side, as a converter's pass does), and the lanes that use them.
#include "textconv/sbcs_lane.h"

#include "textconv/table_lane.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iconv.h>
#include <memory>
#include <string>
#include <vector>

namespace Vell::IMPL {

namespace {

const char WIDE_NAME[] = "UTF-16LE";

// Bytes or units seen by one name before its tables are built: building asks iconv about
// every byte and the units they decode to, about what iconv takes for this much.
constexpr uint64_t BUILD_THRESHOLD = 1u << 16;

std::atomic<bool> lanes_enabled{true};

// One conversion from the initial state, flushed; true when it converted all `n` bytes into
// exactly `produced` bytes. The descriptor is back in the initial state afterwards.
bool converts(iconv_t descriptor, const void* in, size_t n, void* out, size_t room,
              size_t produced) {
    char* source = static_cast<char*>(const_cast<void*>(in));
    char* target = static_cast<char*>(out);
    size_t left = n, room_left = room;
    bool ok = iconv(descriptor, &source, &left, &target, &room_left) != size_t(-1);
    if (ok)
        ok = iconv(descriptor, nullptr, nullptr, &target, &room_left) != size_t(-1);
    if (!ok)
        iconv(descriptor, nullptr, nullptr, nullptr, nullptr);
    return ok && left == 0 && room - room_left == produced;
}

bool is_surrogate(char16_t u) {
    return (u & 0xF800) == 0xD800;
}

// Decodes (or encodes) `count` items of `width` bytes in one pass and checks that each gave
// the item of `expected` of `out_width` bytes: the converter takes them one at a time, whatever
// stands beside them.
bool converts_each(iconv_t descriptor, const void* in, size_t count, size_t width,
                   const void* expected, size_t out_width) {
    std::vector<char> out(count * out_width + 16);
    return converts(descriptor, in, count * width, out.data(), out.size(), count * out_width) &&
           std::equal(out.begin(), out.begin() + ptrdiff_t(count * out_width),
                      static_cast<const char*>(expected));
}

std::unique_ptr<SbcsTables> build(const char* name) {
    iconv_t decoder = iconv_open(WIDE_NAME, name);
    if (decoder == iconv_t(-1))
        return nullptr;
    iconv_t encoder = iconv_open(name, WIDE_NAME);
    if (encoder == iconv_t(-1)) {
        iconv_close(decoder);
        return nullptr;
    }
    auto table = std::make_unique<SbcsTables>();
    std::fill(std::begin(table->decode), std::end(table->decode), SBCS_NONE);
    std::fill(std::begin(table->encode), std::end(table->encode), SBCS_NONE);
    iconv(decoder, nullptr, nullptr, nullptr, nullptr);
    iconv(encoder, nullptr, nullptr, nullptr, nullptr);
    std::string bytes;
    std::u16string units;
    for (int b = 0; b < 256; ++b) {
        char16_t unit[4];
        const uint8_t byte = uint8_t(b);
        if (converts(decoder, &byte, 1, unit, sizeof unit, 2) && !is_surrogate(unit[0])) {
            table->decode[b] = unit[0];
            bytes += char(b);
            units += unit[0];
        }
    }
    // Only units that some byte decodes to are asked about; a unit left out only sends its
    // text to iconv.
    std::u16string encodable;
    std::string encoded;
    for (char16_t unit : units) {
        uint8_t byte[8];
        if (table->encode[unit] == SBCS_NONE && converts(encoder, &unit, 2, byte, sizeof byte, 1)) {
            table->encode[unit] = byte[0];
            encodable += unit;
            encoded += char(byte[0]);
        }
    }
    // Every entry beside every other, forwards and backwards, converts as it does alone; else
    // the page is not one the lanes can serve.
    bool each = converts_each(decoder, bytes.data(), bytes.size(), 1, units.data(), 2) &&
                converts_each(encoder, encodable.data(), encodable.size(), 2, encoded.data(), 1);
    std::reverse(bytes.begin(), bytes.end());
    std::reverse(units.begin(), units.end());
    std::reverse(encodable.begin(), encodable.end());
    std::reverse(encoded.begin(), encoded.end());
    each = each && converts_each(decoder, bytes.data(), bytes.size(), 1, units.data(), 2) &&
           converts_each(encoder, encodable.data(), encodable.size(), 2, encoded.data(), 1);
    iconv_close(decoder);
    iconv_close(encoder);
    if (!each)
        return nullptr;
    table->ascii = true;
    for (int b = 0; b < 0x80; ++b)
        table->ascii = table->ascii && table->decode[b] == char16_t(b) && table->encode[b] == b;
    table->total = std::find(std::begin(table->decode), std::end(table->decode), SBCS_NONE) ==
                   std::end(table->decode);
    return table;
}

} // namespace

CSbcsCodec* CSbcsCodec::Find(const nbuffer& iconv_name) {
    // The served names: glibc's stateless pages of one byte a character whose converters take
    // one byte or unit at a time. CP1255, CP1258 and TCVN compose characters and stay out.
    static CSbcsCodec codecs[] = {
        CSbcsCodec("ISO-8859-1"),  CSbcsCodec("ISO-8859-2"),  CSbcsCodec("ISO-8859-3"),
        CSbcsCodec("ISO-8859-4"),  CSbcsCodec("ISO-8859-5"),  CSbcsCodec("ISO-8859-6"),
        CSbcsCodec("ISO-8859-7"),  CSbcsCodec("ISO-8859-8"),  CSbcsCodec("ISO-8859-9"),
        CSbcsCodec("ISO-8859-10"), CSbcsCodec("ISO-8859-11"), CSbcsCodec("ISO-8859-13"),
        CSbcsCodec("ISO-8859-14"), CSbcsCodec("ISO-8859-15"), CSbcsCodec("ISO-8859-16"),
        CSbcsCodec("CP1250"),      CSbcsCodec("CP1251"),      CSbcsCodec("CP1252"),
        CSbcsCodec("CP1253"),      CSbcsCodec("CP1254"),      CSbcsCodec("CP1256"),
        CSbcsCodec("CP1257"),      CSbcsCodec("CP874"),       CSbcsCodec("CP437"),
        CSbcsCodec("CP737"),       CSbcsCodec("CP775"),       CSbcsCodec("CP850"),
        CSbcsCodec("CP852"),       CSbcsCodec("CP855"),       CSbcsCodec("CP857"),
        CSbcsCodec("CP858"),       CSbcsCodec("CP860"),       CSbcsCodec("CP861"),
        CSbcsCodec("CP862"),       CSbcsCodec("CP863"),       CSbcsCodec("CP864"),
        CSbcsCodec("CP865"),       CSbcsCodec("CP866"),       CSbcsCodec("CP869"),
        CSbcsCodec("KOI8-R"),      CSbcsCodec("KOI8-U"),      CSbcsCodec("TIS-620"),
        CSbcsCodec("ARMSCII-8"),   CSbcsCodec("VISCII"),      CSbcsCodec("ISO646-US"),
    };
    for (CSbcsCodec& codec : codecs)
        if (equals_nocase(iconv_name, nbuffer(codec.name)))
            return &codec;
    return nullptr;
}

void CSbcsCodec::SetEnabled(bool enabled) {
    lanes_enabled.store(enabled);
}

const SbcsTables* CSbcsCodec::TablesFor(uint32_t size) {
    if (!lanes_enabled.load(std::memory_order_relaxed))
        return nullptr;
    return tables.GetFor(size, BUILD_THRESHOLD, lock, [this] { return build(name); });
}

const SbcsTables* CSbcsCodec::Tables() {
    return tables.Get(lock, [this] { return build(name); });
}

bool DecodeSbcs(wbuffer& out, const nbuffer& in, const SbcsTables& table) {
    return RunTableLane(out, in, in.size(), table.ascii,
                        [&table](const uint8_t* p, size_t, size_t& i, char16_t*& o) {
                            const char16_t unit = table.decode[p[i]];
                            if (unit == SBCS_NONE)
                                return false;
                            *o++ = unit;
                            ++i;
                            return true;
                        });
}

bool CoversSbcs(const nbuffer& in, const SbcsTables& table) {
    if (table.total)
        return true;
    return ScanTableLane(in, table.ascii, [&table](const uint8_t* p, size_t, size_t& i) {
        return table.decode[p[i++]] != SBCS_NONE;
    });
}

bool EncodeSbcs(nbuffer& out, const wbuffer& in, const SbcsTables& table) {
    return RunTableLane(out, in, in.size(), table.ascii,
                        [&table](const char16_t* p, size_t, size_t& i, uint8_t*& o) {
                            const uint16_t code = table.encode[p[i]];
                            if (code == SBCS_NONE)
                                return false;
                            *o++ = uint8_t(code);
                            ++i;
                            return true;
                        });
}

} // namespace Vell::IMPL
