// The UTF-8 check in parts on the piece engine; an invalid part stops the rest.
#include "lanes/utf8_pieces.h"

#include "lanes/pieces.h"

#include <vector>

namespace Vell {

namespace {

class CUtf8Parts : public TPieceWork {
public:
    CUtf8Parts(const bbuffer& bytes, uint32_t parts, bool want_four_byte)
        : bytes(bytes), want_four_byte(want_four_byte), bounds(CutBeforeCharacters(bytes, parts)),
          results(bounds.size() - 1) {}
    uint32_t Count() const { return uint32_t(results.size()); }

    bool Make(uint32_t, uint32_t i) override {
        results[i] =
            CheckUtf8Part(bytes.data() + bounds[i], bounds[i + 1] - bounds[i], want_four_byte);
        return results[i].valid;
    }

    bool FourByte() const {
        for (const Part& r : results)
            if (r.four_byte)
                return true;
        return false;
    }

private:
    // A cache line each: parts are written by different threads at once.
    struct alignas(64) Part : Utf8Check {
        Part& operator=(const Utf8Check& c) {
            Utf8Check::operator=(c);
            return *this;
        }
    };
    const bbuffer& bytes;
    const bool want_four_byte;
    const PieceBounds bounds;
    std::vector<Part> results;
};

} // namespace

Utf8Check CheckUtf8(const bbuffer& bytes, uint32_t threads, bool want_four_byte) {
    if (threads <= 1 || !Utf8ChecksInParts(bytes.size()))
        return CheckUtf8Whole(bytes, want_four_byte);
    // A few parts a thread, so that one slow thread does not hold the rest.
    CUtf8Parts work(bytes, threads * 4, want_four_byte);
    CPieceRun run(threads, false);
    Utf8Check c;
    c.valid = run.Run(work, work.Count());
    c.four_byte = c.valid && work.FourByte();
    return c;
}

} // namespace Vell
