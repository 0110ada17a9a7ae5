// TByteSink: where a lane's output goes, chosen once per run: standard output, the input's
// file rewritten through its journal (whole, or at its spans), or a preview. A lane writes
// through the sink its Takes allows for the job's output and never asks where it goes.
#pragma once

#include "fs/open_file.h"
#include "runtime/buffer.h"
#include "runtime/text_edits.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace Vell {

class TByteSink {
public:
    virtual ~TByteSink() = default;
    // Output as it is made, in order (standard output only).
    virtual void Put(const uint8_t* p, uint32_t n);
    // Standard output is about to be written by other means (output held until an input ends).
    virtual void Prepare();
    // The whole output: written to standard output, or over the input's file. False when it
    // was not written (reported, or the run stopped short).
    virtual bool Write(const bbuffer& out) = 0;
    // The input's file rewritten at `starts` alone, each to become `replacement`; false as
    // Write.
    virtual bool WriteSpans(const std::vector<uint32_t>& starts, const bbuffer& replacement);
    // A preview of what the run would change: the bytes, or the text, before and after, and
    // the edits between them.
    virtual void ShowBytes(const bbuffer& before, const bbuffer& after, const TextEdits& edits,
                           uint32_t count);
    virtual void ShowText(const wbuffer& before, const wbuffer& after, const TextEdits& edits,
                          uint32_t count);
};

// Standard output; `first` is called before the first byte goes out (to clear the progress
// line).
class CStdoutSink : public TByteSink {
public:
    explicit CStdoutSink(std::function<void()> first) : first(std::move(first)) {}
    void Put(const uint8_t* p, uint32_t n) override;
    void Prepare() override;
    bool Write(const bbuffer& out) override;

private:
    std::function<void()> first;
};

// The run's side of rewriting a file: Starting holds back interrupts until the input's report
// is written, false when the run stops short instead; Changed and Failed report why a rewrite
// did not happen.
class TRewriteGuard {
public:
    virtual ~TRewriteGuard() = default;
    virtual bool Starting() = 0;
    virtual void Changed() = 0;
    virtual void Failed(const vlExp& e) = 0;
};

// The input's file, rewritten through its journal.
class CFileSink : public TByteSink {
public:
    CFileSink(COpenFile& file, const RewriteOptions& options, TRewriteGuard& guard)
        : file(file), options(options), guard(guard) {}
    bool Write(const bbuffer& out) override;
    bool WriteSpans(const std::vector<uint32_t>& starts, const bbuffer& replacement) override;

private:
    template <class Rewrite> bool rewrite(const Rewrite& rewrite_file);

    COpenFile& file;
    const RewriteOptions& options;
    TRewriteGuard& guard;
};

} // namespace Vell
