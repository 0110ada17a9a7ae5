// TTextConv: the converter interface between encoded bytes (narrow text) and wide UTF-16 text,
// the registry of the 93 encoding names, the table of conversions that keep all information,
// and the functions that choose and share converters.
//
// TTextConv itself is the plain byte converter: one unit per byte, sign-extended, so any byte
// sequence survives decoding and encoding again. The ordinary conversions substitute or skip
// what they cannot convert and never fail on data; the Strict forms refuse such data instead
// (decodeExp / encodeExp) and name the encoding and the first offending offset.
#pragma once

#include "runtime/buffer.h"
#include "runtime/counted_ptr.h"
#include "runtime/exceptions.h"

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace Vell {

// One registry entry: the code page the system converter uses, the text -listenc shows, and
// whether the script runs right to left (only handed out, nothing depends on it).
struct EncInfo {
    int32_t codepage = 0;
    nbuffer description;
    bool rtl = false;
};

// A range [from, to) of units of a text, or of bytes of its encoded form.
struct UnitRange {
    uint32_t from;
    uint32_t to;
};

// Names ordered and compared without regard to ASCII case.
using EncNameSet = std::set<nbuffer, less_nocase_t>;

// One group of conversions that keep all information. Mutual: every member of `from` may be
// converted to every other; one-way: `from` to `to`, where an empty set means any encoding.
struct CompatGroup {
    EncNameSet from;
    EncNameSet to;
    bool mutual = false;
    nbuffer name;
};

// Position of an enumeration (EnumEnc, EnumCompat): starts empty, empty again at the end.
class EnumCursor {
public:
    bool empty() const noexcept { return !position; }

private:
    friend class TTextConv;
    std::optional<uint32_t> position;
};

class TTextConv {
public:
    TTextConv() = default;
    TTextConv(const TTextConv&) = delete;
    TTextConv& operator=(const TTextConv&) = delete;
    // The iconv converter reports a failed release from its destructor.
    virtual ~TTextConv() noexcept(false) = default;

    // A new converter of the same class for an encoding name / a code page / this encoding;
    // the caller owns it. The plain converter ignores the name and the code page.
    virtual TTextConv* NewByName(const nbuffer& name) const;
    virtual TTextConv* NewByCP(int32_t codepage) const;
    virtual TTextConv* Clone() const;

    // Decodes `in` into `out` (distinct buffers); what cannot be decoded is substituted or
    // skipped. Plain converter: one unit per byte, sign-extended (0xE9 gives 0xFFE9).
    virtual void MBtoWC(wbuffer& out, const nbuffer& in);
    virtual wbuffer MBtoWC(const nbuffer& in);
    // Encodes `in` into `out`; what the encoding lacks is substituted or skipped. Plain
    // converter: the low 8 bits of every unit.
    virtual void WCtoMB(nbuffer& out, const wbuffer& in);
    virtual nbuffer WCtoMB(const wbuffer& in);

    // As MBtoWC, but bytes that are not valid in the encoding throw decodeExp, naming the
    // encoding and the byte offset of the first invalid sequence. The plain converter never
    // throws.
    virtual void MBtoWCStrict(wbuffer& out, const nbuffer& in);
    wbuffer MBtoWCStrict(const nbuffer& in);
    // As WCtoMB, but a character the encoding cannot represent throws encodeExp, naming the
    // encoding and the unit position of the first such character.
    virtual void WCtoMBStrict(nbuffer& out, const wbuffer& in);
    nbuffer WCtoMBStrict(const wbuffer& in);

    // Where ranges of units of MBtoWC(in) lie in `in`. `ranges` holds unit ranges of that
    // decoding in ascending order, none overlapping the next, and receives byte ranges: `from`
    // becomes the offset at which unit `from` begins, taking in what decodes to nothing before
    // it (shift sequences, skipped bytes); `to` the offset at which unit `to` - 1 ends, where the
    // converter can tell, else where unit `to` begins; an empty range gets the offset of `from`
    // twice. False when a range begins or ends inside a character or past the end, or the
    // converter cannot tell; `ranges` is then left in no particular state. Plain converter: one
    // byte per unit.
    virtual bool MapUnitsToBytes(const nbuffer& in, std::vector<UnitRange>& ranges);
    // True when MBtoWCStrict(in) is sure to decode `in`, into text without an unpaired
    // surrogate, as the bytes show without converting them (a scan, far cheaper than the
    // conversion); false where it may refuse or the converter cannot tell so cheaply. A caller
    // may then write what the text becomes before all of it is converted. Plain converter:
    // always true.
    virtual bool SurelyDecodes(const nbuffer& in);
    // True when this converter is UTF-8 for valid data: bytes that IsValidUtf8 accepts decode,
    // in every form, to the UTF-16 units they encode, and text without an unpaired surrogate
    // encodes to its UTF-8 bytes; no mark is added or dropped. What it does with other data is
    // its own. The UTF-8 converters of iconv and of the code-page service say so; the plain
    // converter does not. A caller may then work on such bytes without converting them.
    virtual bool IsStrictUtf8() const noexcept;
    // True when `bytes` is well-formed UTF-8 (shortest forms, no encoded surrogates, nothing
    // above U+10FFFF) whose UTF-16 fits a wide buffer. Converts nothing.
    // Example: IsValidUtf8("\xC3\xA9") is true; IsValidUtf8("\xC3") and "\xED\xA0\x80" are false.
    static bool IsValidUtf8(const nbuffer& bytes);
    // UTF-8 to UTF-16 and back as a converter that IsStrictUtf8 does it, into `out`'s own block
    // where it is private and large enough, so that a caller working piece by piece touches no
    // new memory. False on data such a converter does not take as valid (bytes IsValidUtf8
    // refuses, an unpaired surrogate); `out`'s content is then lost.
    static bool DecodeValidUtf8(wbuffer& out, const nbuffer& bytes);
    static bool EncodeValidUtf8(nbuffer& out, const wbuffer& text);

    // --- the encoding registry ---

    // The code page of a registered name (any case). "CP" + number (any case) gives the number
    // as strtol reads it, without a lookup ("CP" alone gives 0). tconvExp code 1 otherwise.
    static int32_t EncToCP(const nbuffer& name);
    // The code page of a registered name (any case), read from the registry's rows without
    // building the registry, which a run's first look at its names does not need; 0 for any
    // other name, "CP" names included.
    static int32_t RegisteredCP(const nbuffer& name);
    // The first registered name with this code page, else "CP" + the number as unsigned.
    static nbuffer CPToEnc(int32_t codepage);
    // The name of the system code page (from the locale), computed once.
    static nbuffer GetDefaultEnc();
    // One step over the 93 entries in the registry's order: true with the entry, or false
    // (name and info emptied, cursor released) after the last one.
    static bool EnumEnc(EnumCursor& cursor, nbuffer& name, EncInfo& info);

    // Whether decoding valid text in this registered encoding and encoding it again gives back
    // its very bytes, as measured over every byte sequence the encoding decodes. False for the
    // encodings with two byte forms for one character or with shift states, and for names
    // outside the registry ("CP" names included).
    static bool KeepsBytes(const nbuffer& name);
    // Whether this registered encoding (any case) is converted without a state between
    // characters and with the byte 0x0A always a line feed of its own, so that bytes cut after
    // a line feed decode, and text cut after one encodes, as the whole does. False for the
    // shift-state encodings, the UTF-16 family, TCVN and Big5-HKSCS (whose converters hold a
    // letter back for an accent that follows), EUC-TW (whose converter drops a line feed after a
    // sequence cut short at the end of its input), and for names outside the registry ("CP"
    // names included).
    static bool IsStateless(const nbuffer& name);

    // --- conversion compatibility ---

    // Whether converting text in `from` to `to` keeps all information: a group of the table
    // admits the pair, or both are the same encoding name. "CP" names count as the registry
    // name of their code page.
    static bool IsCompatible(const nbuffer& from, const nbuffer& to);
    // One step over the 18 groups in table order, as EnumEnc.
    static bool EnumCompat(EnumCursor& cursor, CompatGroup& group);

    // --- choosing and sharing converters ---

    // A converter for the name: iconv when it knows the name, else the system code-page
    // converter for a registered or "CP" name, else (also for an empty name) the plain one.
    // Never empty; only failures other than tconvExp (memory, locks) leave it.
    static counted_ptr<TTextConv> Create(const nbuffer& name);
    // True when iconv converts the name (as Create would open it) both ways; false for a name
    // without a letter or digit before its first "/", which iconv would take as the locale's.
    static bool IsIConvName(const nbuffer& name);
    // A new clone of the converter for the system code page (the plain one if that fails).
    static counted_ptr<TTextConv> GetSysConv();
    // The calling thread's own converter (a clone of the system one), made on first use and
    // owned by the thread until ReleaseThreadConv.
    static TTextConv* GetThreadConv();
    static void ReleaseThreadConv();
    // A command-line argument as program text: a copy sharing `arg`'s storage. Never throws.
    static nbuffer ConvArg(const nbuffer& arg);
};

} // namespace Vell
