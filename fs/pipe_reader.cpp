// The reading thread and its two blocks: one being read while the caller takes the other.
#include "fs/pipe_reader.h"

#include "fs/std_streams.h"

#include <algorithm>
#include <cstring>

namespace Vell {

// Standard input is read into two blocks in turn, one filling while the caller copies from the
// other. The semaphore free counts blocks the thread may fill and filled those ready to take. Both
// sides start at block 0 and alternate, so data arrives in input order. A short or failed block
// ends both sides.
class CPipeReader::CAhead : public TThread {
public:
    explicit CAhead(CPipeReader& reader) : reader(reader) {}
    // Run uses the reader, so the thread ends before it goes.
    ~CAhead() override {
        if (GetState() != STATE_SUSPENDED)
            WaitForEnd();
    }

protected:
    uint32_t Run() override {
        for (uint32_t k = 0;; k ^= 1) {
            reader.free.P();
            Block& b = reader.blocks[k];
            try {
                b.size = ReadStandardInputSome(b.bytes.data(), uint32_t(b.bytes.size()));
            } catch (...) {
                b.size = 0;
                // Kept with its block, so next_block rethrows it on the caller's thread only after
                // the earlier blocks were taken.
                b.failure = std::current_exception();
            }
            // With blocks of 4, an input of 8 bytes gives two full blocks, then an empty one that
            // marks the end.
            const bool last = b.failure || b.size < b.bytes.size();
            reader.filled.V();
            if (last)
                return 0;
        }
    }

private:
    CPipeReader& reader;
};

CPipeReader::CPipeReader(uint32_t block) : blocks(2) {
    for (Block& b : blocks)
        b.bytes.resize(block);
    try {
        ahead = std::make_unique<CAhead>(*this);
        ahead->Resume();
    } catch (const threadExp&) {
        ahead.reset();
    }
}

CPipeReader::~CPipeReader() {
    try {
        // Taking every block frees a thread waiting on free, which could otherwise never end. No
        // total exceeds this limit.
        Drain(UINT64_MAX);
    } catch (...) {
    }
}

// Takes the next block, giving the one taken back; false at the end.
bool CPipeReader::next_block() {
    if (finished)
        return false;
    if (holding) {
        const Block& b = blocks[current];
        // The thread stopped after this block, so another wait on filled would never return.
        if (b.failure || b.size < b.bytes.size()) {
            finished = true;
            return false;
        }
        if (ahead)
            free.V();
        current ^= 1;
    }
    Block& b = blocks[current];
    if (ahead) {
        filled.P();
    } else {
        try {
            b.size = ReadStandardInputSome(b.bytes.data(), uint32_t(b.bytes.size()));
        } catch (...) {
            b.size = 0;
            b.failure = std::current_exception();
        }
    }
    holding = true;
    pos = 0;
    total += b.size;
    if (b.failure) {
        finished = true;
        std::rethrow_exception(b.failure);
    }
    return true;
}

uint32_t CPipeReader::Read(uint8_t* dest, uint32_t n) {
    uint32_t got = 0;
    while (got < n) {
        if ((!holding || pos == blocks[current].size) && !next_block())
            break;
        const Block& b = blocks[current];
        const uint32_t take = std::min(n - got, b.size - pos);
        std::memcpy(dest + got, b.bytes.data() + pos, take);
        pos += take;
        got += take;
    }
    return got;
}

void CPipeReader::Drain(uint64_t limit) {
    // total counts whole blocks taken, including bytes Read has not yet copied.
    while (next_block())
        if (total > limit)
            ThrowStandardInputTooLarge();
}

} // namespace Vell
