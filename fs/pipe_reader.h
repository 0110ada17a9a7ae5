// Standard input read ahead on a thread of its own, a block at a time, while the caller works
// on what came before; where no thread can be made, read on the calling thread. The bytes, the
// end and a read error arrive exactly as reading straight gives them.
#pragma once

#include "runtime/sync.h"
#include "runtime/thread.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

namespace Vell {

class CPipeReader {
public:
    explicit CPipeReader(uint32_t block);
    // Reads the input to its end first, as the caller would have: the thread never outlives
    // the reader.
    ~CPipeReader();
    CPipeReader(const CPipeReader&) = delete;
    CPipeReader& operator=(const CPipeReader&) = delete;

    // As ReadStandardInputSome: `n` bytes into `dest`, fewer only at the end.
    uint32_t Read(uint8_t* dest, uint32_t n);
    // Reads the rest of the input and drops it, throwing a read error or, past `limit` bytes
    // in all, the too-large one, as reading it whole would.
    void Drain(uint64_t limit);

private:
    class CAhead;
    struct Block {
        std::vector<uint8_t> bytes;
        uint32_t size = 0;
        std::exception_ptr failure;
    };
    bool next_block();

    std::vector<Block> blocks;
    CSem free{2, 2}, filled{0, 2};
    std::unique_ptr<CAhead> ahead; // none: read here
    uint32_t current = 0, pos = 0;
    bool holding = false; // blocks[current] is taken
    bool finished = false;
    uint64_t total = 0;
};

} // namespace Vell
