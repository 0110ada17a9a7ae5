// CSpareBlocks: the blocks of pieces already written, kept for the pieces still to come, so a
// run on a pool reuses a few blocks instead of making a fresh one for every piece. The pool's
// threads share it; each operation takes its lock, which may throw on destruction (keep it
// outside a class whose destructor must not throw).
// Internal to lanes/: the blocks of the piece engine's pooled lanes.
#pragma once

#include "runtime/sync.h"

#include <utility>
#include <vector>

namespace Vell {

template <class Block> class CSpareBlocks {
public:
    // Moves a kept block into `into`, whose old content is lost; `into` stays as it is when
    // none is kept. Either way its content is stale: clear it before use.
    void Take(Block& into) {
        CMutexLock guard(lock_);
        if (!blocks_.empty()) {
            into = std::move(blocks_.back());
            blocks_.pop_back();
        }
    }
    // Keeps `block` for a later Take.
    void Give(Block&& block) {
        CMutexLock guard(lock_);
        blocks_.push_back(std::move(block));
    }

private:
    CMutex lock_;
    std::vector<Block> blocks_;
};

} // namespace Vell
