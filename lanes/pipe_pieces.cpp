// Standard input in pieces, read into one block that moves its unfinished tail to the front.
#include "lanes/pipe_pieces.h"

#include "fs/held_output.h"
#include "fs/pipe_reader.h"
#include "fs/std_streams.h"
#include "runtime/text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace Vell {

namespace {

// Bytes read ahead at a time.
constexpr uint32_t READ_AHEAD = 1u << 20;

// The UTF-16 units that the UTF-8 bytes stand for.
uint64_t units_of(const uint8_t* p, uint32_t n) {
    uint64_t units = 0;
    for (uint32_t i = 0; i < n; ++i)
        units += ((p[i] & 0xC0) != 0x80) + (p[i] >= 0xF0);
    return units;
}

} // namespace

bool StreamPipePieces(const PipePiecesJob& job, bbuffer& head, uint32_t& count) {
    // Left unfilled: an input that ends within the head touches only the pages it fills.
    uint64_t size = std::max(job.head, job.piece_bytes);
    std::unique_ptr<uint8_t[]> buf = std::make_unique_for_overwrite<uint8_t[]>(size);
    uint32_t held = ReadStandardInputSome(buf.get(), job.head);
    if (held < job.head) {
        head = bbuffer(buf.get(), held);
        return false;
    }
    job.begin();
    // The next piece is read while this one is rebuilt.
    CPipeReader reader(std::min(job.piece_bytes, READ_AHEAD));
    CHeldOutput out;
    uint64_t units = 0;
    const PieceEmitter emit = [&](const uint8_t* p, uint32_t n) {
        if (job.count_units)
            units += units_of(p, n);
        out.Write(p, n);
    };
    uint64_t at = 0; // the input's offset of buf[0]
    bool ended = false;
    count = 0;
    try {
        while (true) {
            if (!ended && held < size) {
                const uint32_t want = uint32_t(size - held);
                const uint32_t got = reader.Read(buf.get() + held, want);
                ended = got < want;
                held += got;
            }
            if (at + held > StandardInputLimit())
                ThrowStandardInputTooLarge();
            const uint32_t cut = ended ? held : job.cut(buf.get(), held);
            if (cut == 0 && !ended) {
                // No cut within a piece: read on into a block twice the size.
                std::unique_ptr<uint8_t[]> wider =
                    std::make_unique_for_overwrite<uint8_t[]>(size * 2);
                std::memcpy(wider.get(), buf.get(), held);
                buf = std::move(wider);
                size *= 2;
                continue;
            }
            try {
                count += job.rebuild(wrap(buf.get(), cut), at, units, emit);
            } catch (const tconvExp&) {
                // Reading whole, the run would have read to the end first: its errors come
                // first, and the writer into the pipe never finds it closed early.
                if (!ended)
                    reader.Drain(StandardInputLimit() - at);
                throw;
            }
            if (ended)
                break;
            std::memmove(buf.get(), buf.get() + cut, held - cut);
            at += cut;
            held -= cut;
        }
    } catch (...) {
        out.Discard();
        throw;
    }
    out.Release();
    return true;
}

nbuffer ShiftLabelledNumber(const nbuffer& text, const char* label, uint64_t base) {
    const uint32_t line = text.find(wrap(label));
    if (line == npos)
        return text;
    uint32_t from = text.find('=', line);
    if (from == npos)
        return text;
    from += 1;
    while (from < text.size() && text[from] == ' ')
        ++from;
    uint32_t end = from;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
    if (end == from)
        return text;
    nbuffer m = text.substr(0, from);
    AppendUInt(m,
               uint32_t(std::strtoull(text.substr(from, end - from).c_str(), nullptr, 10) + base));
    m.append(text.substr(end));
    return m;
}

} // namespace Vell
