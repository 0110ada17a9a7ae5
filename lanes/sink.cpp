// The sinks that write: standard output and the journaled rewrite.
#include "lanes/sink.h"

#include "fs/std_streams.h"
#include "runtime/exceptions.h"

#include <stdexcept>

namespace Vell {

// A lane reaches only the sinks its Takes allows; anything else is a fault of the chooser.
void TByteSink::Put(const uint8_t*, uint32_t) {
    throw std::logic_error("output streamed where only whole output is taken");
}

bool TByteSink::WriteSpans(const std::vector<uint32_t>&, const bbuffer&) {
    throw std::logic_error("spans rewritten where no file is rewritten");
}

void TByteSink::ShowBytes(const bbuffer&, const bbuffer&, const TextEdits&, uint32_t) {
    throw std::logic_error("preview shown where none is asked for");
}

void TByteSink::ShowText(const wbuffer&, const wbuffer&, const TextEdits&, uint32_t) {
    throw std::logic_error("preview shown where none is asked for");
}

void TByteSink::Prepare() {
    throw std::logic_error("standard output claimed where it is not the output");
}

void CStdoutSink::Put(const uint8_t* p, uint32_t n) {
    Prepare();
    WriteStandardOutput(p, n);
}

void CStdoutSink::Prepare() {
    if (first) {
        first();
        first = nullptr;
    }
}

bool CStdoutSink::Write(const bbuffer& out) {
    Put(out.data(), out.size());
    return true;
}

bool CFileSink::Write(const bbuffer& out) {
    return rewrite([&] { return file.Rewrite(out, options); });
}

bool CFileSink::WriteSpans(const std::vector<uint32_t>& starts, const bbuffer& replacement) {
    return rewrite([&] { return file.RewriteSpans(starts, replacement, options); });
}

// `rewrite_file` rewrites the file, false when another writer changed it meanwhile.
template <class Rewrite> bool CFileSink::rewrite(const Rewrite& rewrite_file) {
    try {
        if (!guard.Starting())
            return false;
        const bool written = rewrite_file();
        if (!written)
            guard.Changed();
        return written;
    } catch (const vlExp& e) {
        guard.Failed(e);
        return false;
    }
}

} // namespace Vell
