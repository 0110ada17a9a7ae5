// Job: what every lane reads of the run, made once per run from the switches (and once more for
// each thread of a run over files, with converters and a pattern of its own): the find text or
// pattern and their byte forms, the converters, where the output goes, the mark and signature
// rule, and the sizes that choose lanes and cut their pieces. Lanes read it and never change it.
#pragma once

#include "lanes/lane_names.h"
#include "runtime/buffer.h"
#include "runtime/counted_ptr.h"
#include "search/rebuild_pieces.h"
#include "search/regex.h"
#include "textconv/textconv.h"

#include <cstdint>
#include <memory>

namespace Vell {

class CLiteralShortcut;

enum class FindMode { None = 0, Literal = 1, LiteralNoCase = 2, Regex = 3, Any = 4 };

using ConvHandle = counted_ptr<TTextConv>;

// The switches a job is made of (the run's options hold them too).
struct JobOptions {
    FindMode mode = FindMode::None;
    bool regex_ignore_case = false;
    bool regex_ignore_newline = false;
    wbuffer find_text;
    bool replace_given = false;
    wbuffer replacement;
    bool expand = true;
    bool force = false;
    bool unisign = false;
    bool words = false; // -word: a match counts only where it stands as a whole word
    nbuffer input_encoding;
    bool input_wide = false;
    bool input_big_endian = false;
    ConvHandle input_converter;
    nbuffer output_encoding;
    bool output_wide = false;
    bool output_big_endian = false;
    ConvHandle output_converter;
    uint32_t jobs = 0; // -j:N: at most N threads; 0: one per core the process may run on
    LaneControl lanes; // -debug
};

// Where a run's output goes, the same for all its inputs.
struct Output {
    bool filter = false;  // the text goes to standard output (standard input, -stdout)
    bool preview = false; // shown as a diff, nothing written
    bool RewritesFiles() const { return !filter && !preview; }
};

class Job : public JobOptions {
public:
    // `worker`: one of the threads of a run over files, which spreads no input over threads.
    Job(const JobOptions& options, Output output, bool worker);

    const Output output;
    const bool worker;
    // The pattern in the regex mode, compiled on the thread that uses it (set by the run).
    RegexHandle regex;
    // -encin names more after this one: an input this one does not decode goes to them.
    bool later_names = false;
    // A later -encin name reads NUL bytes as text, so a file with one is not this name's alone.
    bool later_reads_binary = false;

    // The byte form of -f/-fic for UTF-8 in and out, which decides whether the byte lanes apply.
    const CLiteralShortcut& Literal() const { return *literal; }
    // The pattern's source, for threads that compile it again.
    PatternSource Source() const { return {find_text, regex_ignore_case, !regex_ignore_newline}; }
    // A find-and-replace run that writes the input's own encoding: the input's bytes outside
    // the matches, and its byte-order mark, are kept.
    bool SameEncoding() const;
    // Whether -unisign puts a signature before the output: written to a file or shown.
    bool SignatureDue() const { return !output.filter && unisign; }
    // ... the UTF-8 signature, for output in UTF-8.
    bool Utf8SignatureDue() const;
    // The bytes a byte lane writes before its rebuilt text: the input's own mark (`marked`), or
    // a signature owed to a changed file (`count`).
    bbuffer ByteLead(bool marked, uint32_t count) const;
    // Whether `lane` may take an input: any, unless -debug allows one alone.
    bool Allows(LaneId lane) const { return !lanes.forced || *lanes.forced == lane; }
    const LaneLimits& Limits() const { return lanes.limits; }
    // At most -j, one per core the process may run on (the piece engine's AllowedThreads).
    uint32_t AllowedThreads() const;
    // The threads for one input of `size` bytes or units cut at line feeds, by the piece
    // engine's SplitThreads: from split_from on, two or one per split_from; one for a worker.
    uint32_t SplitThreads(uint32_t size) const;
    // As SplitThreads, for a regex rebuild: one unless every match of the pattern is non-empty
    // and inside one line, so that pieces cut at line feeds rebuild to the whole text's result.
    uint32_t RegexSplitThreads(uint32_t size) const;

private:
    std::shared_ptr<const CLiteralShortcut> literal;
};

// `options` with converters of its own: an iconv converter serialises its conversions, so
// threads that share one would convert one at a time.
template <class Options> Options WithOwnConverters(const Options& options) {
    Options w = options;
    if (options.input_converter)
        w.input_converter = ConvHandle(options.input_converter->Clone());
    if (options.output_converter.get() == options.input_converter.get())
        w.output_converter = w.input_converter;
    else if (options.output_converter)
        w.output_converter = ConvHandle(options.output_converter->Clone());
    return w;
}

} // namespace Vell
