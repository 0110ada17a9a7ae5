// Table lanes for the stateless double-byte encodings that glibc's iconv serves (GBK, BIG5,
// SHIFT_JIS, EUC-KR, UHC and their code-page names): the fast lane of CTextLibIConv.
//
// Each table is built once per process from iconv itself and holds only what iconv was seen to
// do: bytes that always decode alone, byte pairs that decode to one unit, units that encode to
// one or two bytes. On any other data the lanes refuse the whole text and the caller converts it
// through iconv, so the result (and every error it reports) is what iconv alone gives.
// Internal to textconv/: other folders convert through TTextConv.
#pragma once

#include "runtime/buffer.h"
#include "runtime/sync.h"
#include "textconv/build_once.h"

#include <cstdint>

namespace Vell::IMPL {

// The mark of a table entry that iconv was not seen to convert on its own.
constexpr char16_t DBCS_NONE = 0xFFFF;

// Up to four ranges of byte values: how the block steps test a set of bytes.
struct DbcsByteRanges {
    uint8_t count = 0;
    uint8_t first[4] = {};
    uint8_t span[4] = {}; // last - first
};

struct DbcsDecodeTable {
    // The unit of a byte that iconv always takes alone, whatever follows it.
    char16_t single[256];
    // The unit of a lead byte (one that iconv cannot decode alone) and its trail byte.
    char16_t pair[65536];
    // The pairs of `pair` that decode, a bit each, lead byte b and trail byte x at b | x << 8
    // (the order of the bytes in a little-endian word).
    uint64_t pair_bits[1024];
    // Every byte below 0x80 decodes to the same unit.
    bool ascii = false;
    // The lead bytes, and the bytes that neither lead nor stand alone; valid when `blocks`,
    // which says the scan may take 64 bytes a step (ASCII kept, every lead byte at or above
    // 0x80, both sets in four ranges).
    DbcsByteRanges leads, refused;
    bool blocks = false;
    // The bytes that follow some lead byte in a pair, and the lead bytes that every one of
    // them follows, where four ranges hold both (else none), so the scan need not look up
    // those pairs.
    DbcsByteRanges trails, full_leads;
};

struct DbcsEncodeTable {
    // The bytes of a unit: below 0x100 one byte, else the lead byte (0x80 or above) in the high
    // half and the trail byte in the low one. Surrogates are DBCS_NONE.
    uint16_t code[65536];
    // Every unit below 0x80 encodes to the same byte.
    bool ascii = false;
};

// The lanes of one encoding name. Tables are built on first need, under a lock, and read
// without it afterwards.
class CDbcsCodec {
public:
    // The lanes for the name a converter opened (compared ignoring case); null for a name
    // that is not one of the served encodings.
    static CDbcsCodec* Find(const nbuffer& iconv_name);

    // The decoding table when it is worth using for `size` more bytes: once built it always is;
    // before that, building waits until the bytes seen by this name reach a threshold below
    // which iconv alone is quicker. Null when not (yet) worth it or when iconv refuses the name.
    const DbcsDecodeTable* DecoderFor(uint32_t size);
    // The same for encoding `size` units.
    const DbcsEncodeTable* EncoderFor(uint32_t size);

    // The tables, built now if not yet; null when iconv cannot open the name.
    const DbcsDecodeTable* DecodeTable();
    const DbcsEncodeTable* EncodeTable();

    // Turns every lane of the process on or off (on at start); off, the converters use iconv
    // alone, which is what the differential tests compare the lanes with.
    static void SetEnabled(bool enabled);

    explicit CDbcsCodec(const char* name) : name(name) {}
    CDbcsCodec(const CDbcsCodec&) = delete;
    CDbcsCodec& operator=(const CDbcsCodec&) = delete;

private:
    const char* name;
    // One lock for both tables.
    CMutex lock;
    CBuildOnce<DbcsDecodeTable> decoding;
    CBuildOnce<DbcsEncodeTable> encoding;
};

// Decodes `in` into `out` (zero-terminated) through the table, into `out`'s own block where it
// is private and large enough; false, with `out`'s content lost, when `in` holds anything the
// table does not cover (a byte pair it lacks, a lead byte at the end).
bool DecodeDbcs(wbuffer& out, const nbuffer& in, const DbcsDecodeTable& table);

// Whether DecodeDbcs takes every character of `in`; converts nothing.
bool CoversDbcs(const nbuffer& in, const DbcsDecodeTable& table);

// Encodes `in` into `out` through the table, as the decoder writes; false, with `out`'s content
// lost, when `in` holds a unit the table lacks (unmapped characters, surrogates).
bool EncodeDbcs(nbuffer& out, const wbuffer& in, const DbcsEncodeTable& table);

} // namespace Vell::IMPL
