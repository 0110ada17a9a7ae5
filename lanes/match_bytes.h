// CMatchBytes: the bytes a file must hold, in one input encoding, for its text to hold a match of
// the run's find text or pattern. A walk leaves a file that holds none of them alone without
// decoding it, so a file in another encoding that cannot hold the text costs no error.
//
// The test is exact only where every character has one byte form and no shift state: UTF-8, and
// the registered encodings whose decoding keeps bytes (TTextConv::KeepsBytes). Elsewhere, and
// under -force (whose decoders may skip bad bytes and so join the text around them), it rules
// nothing out.
#pragma once

#include "lanes/job.h"
#include "runtime/buffer.h"
#include "search/regex.h"

#include <vector>

namespace Vell {

class CMatchBytes {
public:
    // For inputs read in `o`'s input encoding; `regex` is the run's compiled pattern in the
    // regex mode.
    CMatchBytes(const JobOptions& o, const RegexHandle& regex);

    // True when `bytes` hold none of the needles: no text they decode to holds a match.
    bool RulesOut(const bbuffer& bytes) const;

private:
    bool exact = false;
    std::vector<ByteNeedle> needles; // one of them is in every text that holds a match
};

} // namespace Vell
