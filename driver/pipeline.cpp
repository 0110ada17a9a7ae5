// The run over the inputs and their reports. Each input goes the first lane that takes it, in
// this order: a same-length literal rewritten at its spans, a literal streamed to standard
// output, a pattern that cannot match, UTF-8 regex pieces, conversion pieces, a literal on the
// whole bytes, and the whole text (spliced into the input's bytes where encoding it again would
// not give them back; its regex rebuild cut at line feeds over threads when large). Every lane
// gives the whole text's bytes and reports; -debug names the lane and may allow one alone.
// A file is rewritten only when something was replaced (or in -any). Inputs run one after
// another, or, for files rewritten in place, on a pool of threads whose reports are written in
// input order, as the serial run writes them.
#include "driver/pipeline.h"

#include "driver/input_report.h"
#include "driver/inputs.h"
#include "driver/interrupt.h"
#include "driver/preview.h"
#include "driver/progress.h"
#include "driver/recover.h"
#include "driver/reports.h"
#include "driver/shown_names.h"
#include "fs/dir.h"
#include "fs/journal.h"
#include "fs/open_file.h"
#include "fs/std_streams.h"
#include "lanes/byte_pieces.h"
#include "lanes/conv_pieces.h"
#include "lanes/job.h"
#include "lanes/lane_names.h"
#include "lanes/literal_shortcut.h"
#include "lanes/match_bytes.h"
#include "lanes/pipe_pieces.h"
#include "runtime/exceptions.h"
#include "runtime/ordered_pool.h"
#include "runtime/text.h"
#include "search/byte_edits.h"
#include "search/literal.h"
#include "search/rebuild.h"
#include "search/rebuild_split.h"
#include "search/regex.h"
#include "textconv/splice.h"
#include "textconv/utf8_check.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <sched.h>
#include <unistd.h>
#include <vector>

namespace Vell {

namespace {

constexpr char16_t BOM = 0xFEFF;
const uint8_t UTF8_SIGNATURE[] = {0xEF, 0xBB, 0xBF};

// Room for the output of `total` input bytes as a first piece of about `piece` bytes that
// made `made` foretells it, at most twice the input.
uint32_t foretold_room(uint64_t made, uint64_t piece, uint64_t total) {
    const uint64_t estimate = made * total / std::max<uint64_t>(piece, 1);
    return uint32_t(
        std::min<uint64_t>({estimate + estimate / 16 + 64, 2 * total + 64, UINT32_MAX / 2}));
}

bool has_surrogate(const wbuffer& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char16_t u) { return u >= 0xD800 && u <= 0xDFFF; });
}

// The options of a pipeline that reads inputs in one of -encin's later names: written back in
// that name too, unless -encout names the output.
RunOptions later_options(const RunOptions& o, const InputEncoding& e) {
    RunOptions later = o;
    later.later_encodings.clear();
    later.input_encoding = e.name;
    later.input_wide = e.wide;
    later.input_big_endian = e.big_endian;
    if (!e.wide)
        later.input_converter = e.converter;
    if (!o.output_given) {
        later.output_encoding = e.name;
        later.output_wide = e.wide;
        later.output_big_endian = e.big_endian;
        later.output_converter = later.input_converter;
    }
    return later;
}

class Pipeline {
public:
    // A `worker` works on files for a run over several threads: it writes nothing itself and
    // starts no rewrite once an interrupt has come, or once an input before its own (of those
    // in `first_failed`, the lowest index) has ended the run. `owner`: the pipeline whose inputs
    // this one takes when they are read in one of -encin's later names.
    explicit Pipeline(const RunOptions& o, bool worker = false,
                      const std::atomic<uint32_t>* first_failed = nullptr,
                      Pipeline* owner = nullptr)
        : o(o), job(o, Output{o.use_stdio || o.to_stdout, o.preview}, worker),
          shortcut(job.Literal()), rewrite{o.sync, o.backup, o.backup_suffix},
          preview(o.preview ? std::make_optional<CPreview>() : std::nullopt), worker(worker),
          first_failed(first_failed), owner(owner) {
        if (preview && o.mode == FindMode::Literal)
            prepare_byte_preview();
        for (const InputEncoding& e : o.later_encodings) {
            later_runs.push_back(std::make_unique<RunOptions>(later_options(o, e)));
            later.push_back(
                std::make_unique<Pipeline>(*later_runs.back(), worker, first_failed, this));
            later_read_binary = later_read_binary || !BinaryFilesSkipped(*later_runs.back());
        }
    }

    int Run(const CommandLine& command_line);
    // The pattern for a worker's own thread; the run has already reported a bad one.
    void CompileForWorker();
    // Input `index` of the run, its reports into `report`.
    void Process(const Input& in, CInputReport& report, uint32_t index = 0);

private:
    friend class CParallelRun;
    bool refuse_lossy_conversion();
    bool compile_regex();
    void share_pattern();
    bool list_inputs(std::vector<Input>& inputs, const CommandLine& command_line);
    void process(const Input& in);
    bool holds_no_match(const Input& in, const bbuffer& bytes) const;
    Pipeline& reader_of(const Input& in, const bbuffer& bytes);
    bool reads(const Input& in, const bbuffer& bytes) const;
    void take(const Input& in, COpenFile& file, bbuffer& bytes);
    void process_or_report(const Input& in);
    uint32_t thread_count(size_t inputs) const;
    uint32_t allowed_threads() const;
    uint32_t split_threads(const wbuffer& text) const;
    uint32_t split_threads(uint32_t size) const;
    void run_parallel(const std::vector<Input>& inputs, uint32_t threads);
    void account(CInputReport& report);
    void hint_encodings() const;
    bool must_stop_now() const;
    // Whether `lane` may take an input: any, unless -debug allows one alone.
    bool allows(LaneId lane) const { return !o.lanes.forced || *o.lanes.forced == lane; }
    void announce(const Input& in, LaneId lane);
    uint32_t whole_split_threads(const wbuffer& text) const;

    bool rewrites_files() const { return !(o.use_stdio || o.to_stdout || o.preview); }
    bool read(const Input& in, COpenFile& file, bbuffer& bytes, bool opened,
              std::unique_ptr<CFileMap>& map);
    bool skipped_as_binary(const Input& in, const bbuffer& bytes) const;
    bool decode(const Input& in, bbuffer& bytes, wbuffer& text, bool try_strict, bool& valid);
    static bool strip_mark(wbuffer& text);
    bool same_encoding() const;
    uint32_t replace(wbuffer& text, TextEdits* edits);
    bool splice(const nbuffer& original, const wbuffer& decoded, bool marked, const wbuffer& text,
                const TextEdits& edits, bool with_signature, bbuffer& out);
    bool encode(const Input& in, const wbuffer& text, bool with_signature, bbuffer& out);
    bool utf8_signature_due(bool with_signature) const;
    bool takes_pieces(const bbuffer& bytes, bool want_four_byte, bool& four_byte) const;
    bool stream_literal(const Input& in, const bbuffer& bytes);
    bool stream_pipe(const Input& in);
    bool regex_streams_pieces() const;
    bool rebuild_in_pieces(const Input& in, COpenFile& file, bbuffer& bytes, bool marked);
    bool convert_in_pieces(const Input& in, COpenFile& file, const bbuffer& bytes);
    void deliver(const Input& in, COpenFile& file, bbuffer& out, uint32_t count, bool marked);
    void send(const Input& in, COpenFile& file, const bbuffer& out, uint32_t count);
    bool write_file(const Input& in, COpenFile& file, const bbuffer& out);
    template <class Write> bool write_with(const Input& in, const Write& rewrite_file);
    bool rewrite_streamed(const Input& in, COpenFile& file, bool& opened);
    bool open_file(const Input& in, COpenFile& file);
    void report_cut(const Input& in);
    void report_file(const Input& in, uint32_t count);
    void show_preview(const Input& in, const wbuffer& before, const wbuffer& after,
                      const TextEdits& spans, uint32_t count);
    void prepare_byte_preview();
    bool preview_bytes(const Input& in, const bbuffer& bytes);
    static nbuffer label_of(const Input& in);
    nbuffer read_as() const;

    void report_error(const char* what, const Input& in, const vlExp& e);
    void report_changed(const Input& in);
    void clear_progress();
    static void refuse_journaled(const Input& in);

    const RunOptions& o;
    Job job;
    const CLiteralShortcut& shortcut;
    const RewriteOptions rewrite;
    const std::optional<CPreview> preview;
    std::optional<CProgress> progress; // made once the inputs are known
    const bool worker;
    const std::atomic<uint32_t>* const first_failed;
    Pipeline* const owner;
    // One pipeline for each of -encin's later names, in order, with their options.
    std::vector<std::unique_ptr<RunOptions>> later_runs;
    std::vector<std::unique_ptr<Pipeline>> later;
    bool later_read_binary = false; // one of them reads NUL bytes as text
    // Made with the pattern.
    std::optional<CMatchBytes> match_bytes;
    CInputReport* report = nullptr; // the current input's
    uint32_t index = 0;             // and its place in the run
    // -f's needle and replacement as UTF-8 bytes, for previewing what the byte lane rebuilds.
    bbuffer needle_bytes;
    uint32_t replacement_bytes = 0;
    RegexHandle& regex = job.regex;
    // Standard input read ahead by stream_pipe, when it ended before the pieces would begin.
    std::optional<bbuffer> pipe_head;
    uint32_t total = 0;
    bool any_replaced = false;
    bool any_error = false;
    bool any_undecoded = false;
};

bool starts_with_signature(const bbuffer& bytes) {
    return bytes.size() >= sizeof UTF8_SIGNATURE &&
           std::equal(UTF8_SIGNATURE, UTF8_SIGNATURE + sizeof UTF8_SIGNATURE, bytes.data());
}

void write_text(const nbuffer& s) {
    std::fwrite(s.c_str(), 1, s.size(), stdout);
}

// Every name of -encin is checked against the output it is written in.
bool Pipeline::refuse_lossy_conversion() {
    if (o.force)
        return false;
    const RunOptions* lossy =
        TTextConv::IsCompatible(o.input_encoding, o.output_encoding) ? nullptr : &o;
    for (size_t i = 0; i < later_runs.size() && !lossy; ++i)
        if (!TTextConv::IsCompatible(later_runs[i]->input_encoding, later_runs[i]->output_encoding))
            lossy = later_runs[i].get();
    if (!lossy)
        return false;
    nbuffer m("\n## Incompatible text encoding convertion detected: encoding from \"");
    m.append(lossy->input_encoding);
    m.append("\" to \"");
    m.append(lossy->output_encoding);
    m.append("\" will lost infomation and should not be used. use: \"qln -listcmp\" for a list "
             "of the compatible convertion combinations. or use \"-force\" to enforce the "
             "convertion.\n");
    write_text(m);
    std::fflush(stdout);
    return true;
}

// A pattern that does not compile would match nothing, which reads as "not found": the run
// ends here instead, before any input is read.
bool Pipeline::compile_regex() {
    nbuffer error;
    regex = compile_pattern(o.find_text, o.regex_ignore_case, !o.regex_ignore_newline, true, true,
                            error);
    if (regex)
        return true;
    nbuffer m("[FATAL ERROR] invalid regular expression: ");
    m.append(error);
    m.push_back('\n');
    std::fwrite(m.c_str(), 1, m.size(), stderr);
    return false;
}

bool Pipeline::list_inputs(std::vector<Input>& inputs, const CommandLine&) {
    bool incomplete = false;
    const bool listed = ListInputs(o, inputs, allowed_threads(), incomplete);
    any_error = any_error || incomplete;
    return listed;
}

// Takes the progress line off the terminal before standard output is written.
void Pipeline::clear_progress() {
    if (owner)
        owner->clear_progress();
    else if (progress)
        progress->EraseForOutput();
}

// The file at the input's name is not the one the run saw there (another writer, or a swap).
void Pipeline::report_changed(const Input& in) {
    nbuffer m("[ERROR] file changed while being processed: ");
    m.append(ShownName(in.path, stderr));
    m.push_back('\n');
    report->Err(m);
    report->failed = true;
}

void Pipeline::report_error(const char* what, const Input& in, const vlExp& e) {
    report->Err(FailureReport(what, in.is_stdin() ? nullptr : &in.path, e));
    report->failed = true;
}

// Opens the input's file (reported when it no longer is the file the run saw): false when the
// input ends here. Failures are thrown.
bool Pipeline::open_file(const Input& in, COpenFile& file) {
    if (preview)
        refuse_journaled(in);
    {
        // Putting back an original left by an interrupted run is a rewrite too.
        CInterruptDeferral defer;
        if (must_stop_now())
            return false;
        // A found name opens only as the file its listing saw, never through a new link.
        const bool follow = !in.found || (in.listed && in.listed->link);
        if (!file.Open(in.folder, in.entry, in.path, rewrites_files(), o.sync, follow,
                       in.listed ? &*in.listed : nullptr, in.journal_unlisted)) {
            report_changed(in);
            return false;
        }
    }
    if (file.Recovery() == JournalFinding::Recovered)
        report->Err(RecoveredLine(in.path));
    return true;
}

// `opened`: the file is open already. A large file that nothing rewrites is mapped into `map`
// instead of read into fresh memory, which the system would first have to clear.
bool Pipeline::read(const Input& in, COpenFile& file, bbuffer& bytes, bool opened,
                    std::unique_ptr<CFileMap>& map) {
    try {
        if (in.is_stdin()) {
            bytes = pipe_head ? std::move(*pipe_head) : TakeStandardInput();
            return true;
        }
        if (!opened && !open_file(in, file))
            return false;
        if (!rewrites_files() && MayMapNamedInput(file.Seen()))
            map = file.Map();
        if (map)
            bytes = map->View();
        else
            file.Read(bytes);
        report->bytes_read = bytes.size();
        return true;
    } catch (const vlExp& e) {
        if (in.is_stdin())
            throw;
        report_error("[ERROR] failed reading", in, e);
        return false;
    }
}

// Putting an original back from its journal writes the file, which a preview never does: such a
// file is reported instead and left for the next real run (or -recover).
void Pipeline::refuse_journaled(const Input& in) {
    const nbuffer journal = FindJournal(in.folder, in.entry, in.path);
    if (journal.empty())
        return;
    nbuffer m("Pipeline::read - a journal of an interrupted rewrite is beside the file\n");
    AppendLine(m, "  file name    = ", in.path);
    m.append("  journal name = ");
    m.append(journal);
    throw fileExp(7, m);
}

// True (silently) for a found file holding a NUL byte, unless -binary or an encoding in which
// NUL bytes are ordinary text: such a file is data, not text to rewrite.
bool Pipeline::skipped_as_binary(const Input& in, const bbuffer& bytes) const {
    if (!in.found || !BinaryFilesSkipped(o))
        return false;
    return !bytes.empty() && std::memchr(bytes.data(), 0, bytes.size()) != nullptr;
}

// `valid`: the input decoded without a substitution; under -force `try_strict` finds that out
// first.
bool Pipeline::decode(const Input& in, bbuffer& bytes, wbuffer& text, bool try_strict,
                      bool& valid) {
    valid = true;
    if (o.input_wide) {
        text = as_wide(bytes);
        bytes.release(); // the text must be the block's only owner before swapping in place
        if (o.input_big_endian)
            text.swap_bytes();
        return true;
    }
    try {
        nbuffer narrow = as_text(bytes);
        bytes.release();
        valid = !o.force;
        if (o.force && try_strict) {
            try {
                text = o.input_converter->MBtoWCStrict(narrow);
                valid = true;
                return true;
            } catch (const decodeExp&) {
            }
        }
        text =
            o.force ? o.input_converter->MBtoWC(narrow) : o.input_converter->MBtoWCStrict(narrow);
        return true;
    } catch (const decodeExp& e) {
        report_error("[ERROR] failed decoding", in, e);
        report->undecoded = true;
        return false;
    }
}

bool Pipeline::strip_mark(wbuffer& text) {
    if (text.empty() || text[0] != BOM)
        return false;
    text.erase(0, 1);
    return true;
}

// A find-and-replace run that writes the input's own encoding: the input's bytes outside the
// matches, and its byte-order mark, are kept.
bool Pipeline::same_encoding() const {
    return o.mode != FindMode::Any && o.input_wide == o.output_wide &&
           equals_nocase(o.input_encoding, o.output_encoding);
}

// The literal forms find the same occurrences in place and expanding, so a run that wants the
// edits takes the expanding one.
uint32_t Pipeline::replace(wbuffer& text, TextEdits* edits) {
    uint32_t count = 0;
    wbuffer rebuilt;
    switch (o.mode) {
    case FindMode::Literal:
        if (o.words) {
            count = replace_words_into(text, rebuilt, o.find_text, o.replacement, false, edits);
            break;
        }
        if (!o.expand && !edits)
            return replace_all(text, o.find_text, o.replacement, 0, true);
        count = replace_all_into(text, rebuilt, o.find_text, o.replacement, 0, edits);
        break;
    case FindMode::LiteralNoCase:
        if (o.words) {
            count = replace_words_into(text, rebuilt, o.find_text, o.replacement, true, edits);
            break;
        }
        if (!o.expand && !edits)
            return replace_all_nocase(text, o.find_text, o.replacement, 0, true);
        count = replace_all_nocase_into(text, rebuilt, o.find_text, o.replacement, 0, edits);
        break;
    case FindMode::Regex:
        if (const uint32_t threads = whole_split_threads(text); threads > 1) {
            const PatternSource source{o.find_text, o.regex_ignore_case, !o.regex_ignore_newline};
            // A few pieces per thread even out lines that take the engine longer.
            const uint32_t piece =
                std::max<uint32_t>(text.size() / (threads * 4), o.lanes.limits.split_piece);
            return regex_replace_split(text, source, o.replacement, !o.expand, threads, piece,
                                       edits);
        }
        if (!o.expand)
            return regex_replace_all(text, regex, o.replacement, false, false, true, edits,
                                     o.words);
        count = regex_replace_all_into(text, rebuilt, regex, o.replacement, false, false, true,
                                       edits, o.words);
        break;
    case FindMode::Any:
        if (!o.replace_given)
            return 0;
        text = o.replacement;
        return 1;
    case FindMode::None:
        return 0;
    }
    text = std::move(rebuilt);
    return count;
}

// The input's bytes with only the edits encoded anew; false when that cannot be done.
bool Pipeline::splice(const nbuffer& original, const wbuffer& decoded, bool marked,
                      const wbuffer& text, const TextEdits& edits, bool with_signature,
                      bbuffer& out) {
    nbuffer spliced;
    if (edits.empty()) {
        spliced = original;
    } else {
        const SpliceRequest request{original,
                                    decoded,
                                    marked ? 1u : 0u,
                                    text,
                                    edits,
                                    *o.input_converter,
                                    *o.output_converter,
                                    o.output_encoding,
                                    !o.force};
        if (!SpliceEncode(request, spliced))
            return false;
    }
    out = as_bytes(spliced);
    if (!marked && utf8_signature_due(with_signature))
        out.insert(0, bbuffer(UTF8_SIGNATURE, sizeof UTF8_SIGNATURE));
    return true;
}

bool Pipeline::encode(const Input& in, const wbuffer& text, bool with_signature, bbuffer& out) {
    if (o.output_wide) {
        wbuffer units;
        if (with_signature) {
            units.reserve(text.size() + 2);
            units.push_back(BOM);
            units.append(text);
        } else {
            units = text;
        }
        if (o.output_big_endian)
            units.swap_bytes();
        out = as_bytes(units);
        return true;
    }
    try {
        nbuffer narrow =
            o.force ? o.output_converter->WCtoMB(text) : o.output_converter->WCtoMBStrict(text);
        if (utf8_signature_due(with_signature)) {
            out = bbuffer(UTF8_SIGNATURE, sizeof UTF8_SIGNATURE);
            out.append(as_bytes(narrow));
        } else {
            out = as_bytes(narrow);
        }
        return true;
    } catch (const encodeExp& e) {
        report_error("[ERROR] failed encoding", in, e);
        return false;
    }
}

bool Pipeline::utf8_signature_due(bool with_signature) const {
    return with_signature && equals_nocase(o.output_encoding, wrap("utf-8"));
}

bool Pipeline::write_file(const Input& in, COpenFile& file, const bbuffer& out) {
    return write_with(in, [&] { return file.Rewrite(out, rewrite); });
}

// `rewrite_file` rewrites the input's file, false when another writer changed it meanwhile.
template <class Write> bool Pipeline::write_with(const Input& in, const Write& rewrite_file) {
    try {
        // From here an interrupt waits until this input is done, its report written.
        report->finishing.emplace();
        if (must_stop_now()) {
            report->finishing.reset();
            return false;
        }
        const bool written = rewrite_file();
        if (!written)
            report_changed(in);
        return written;
    } catch (const vlExp& e) {
        report_error("[ERROR] can't write to", in, e);
        return false;
    }
}

void Pipeline::report_file(const Input& in, uint32_t count) {
    if (!o.show_file_counts || count == 0)
        return;
    nbuffer m("\n## ");
    AppendUInt(m, count);
    m.append(" replacements in ");
    m.append(read_as());
    m.append("file: ");
    m.append(ShownName(in.path, stdout));
    m.push_back('\n');
    report->Out(m);
}

void Pipeline::prepare_byte_preview() {
    try {
        needle_bytes = as_bytes(o.input_converter->WCtoMBStrict(o.find_text));
        replacement_bytes = o.output_converter->WCtoMBStrict(o.replacement).size();
    } catch (const vlExp&) {
        needle_bytes.release(); // the byte lane cannot take this needle either
    }
}

// The preview of an input that the UTF-8 byte lane takes, as the real run would go through it:
// the diff comes from the bytes, with no wide text at all. False, with nothing done, when the
// lane does not take the input (or its byte edits do not count what it replaced).
bool Pipeline::preview_bytes(const Input& in, const bbuffer& bytes) {
    if (needle_bytes.empty())
        return false;
    bbuffer after(bytes); // shared: the lane rebuilds into a block of its own
    uint32_t count = 0;
    if (!shortcut.Replace(after, count))
        return false;
    // The lane drops a leading signature, as the decoded path drops the mark.
    const uint32_t mark =
        bytes.size() >= sizeof UTF8_SIGNATURE &&
                std::memcmp(bytes.data(), UTF8_SIGNATURE, sizeof UTF8_SIGNATURE) == 0
            ? uint32_t(sizeof UTF8_SIGNATURE)
            : 0;
    const bbuffer before = wrap(bytes.data() + mark, bytes.size() - mark);
    const TextEdits edits = literal_byte_edits(before, needle_bytes, replacement_bytes, count);
    if (edits.size() != count)
        return false;
    announce(in, LaneId::ByteLiteral);
    if (count)
        report->replaced = true;
    const bool filter = o.use_stdio || o.to_stdout;
    if (count) {
        clear_progress();
        preview->ShowDiff(label_of(in), before, after, edits, *o.input_converter, read_as());
    }
    if (!filter)
        report_file(in, count);
    report->count += count;
    return true;
}

// Reports name the encoding an input was read in when it is not -encin's first: "CP932 ".
nbuffer Pipeline::read_as() const {
    if (!owner)
        return nbuffer();
    nbuffer name(o.input_encoding.data(), o.input_encoding.size());
    name.push_back(' ');
    return name;
}

nbuffer Pipeline::label_of(const Input& in) {
    return in.is_stdin() ? nbuffer("(standard input)") : ShownName(in.path, stdout);
}

// What a preview shows in place of writing an input the run would change.
void Pipeline::show_preview(const Input& in, const wbuffer& before, const wbuffer& after,
                            const TextEdits& edits, uint32_t count) {
    const nbuffer label = label_of(in);
    clear_progress();
    if (o.mode == FindMode::Any)
        CPreview::ShowConversion(label, o.input_encoding, o.output_encoding);
    else if (count)
        preview->ShowDiff(label, before, after, edits, read_as());
}

// The end of process for a text that the UTF-8 literal lane rebuilt, already encoded. The lane
// drops the input's mark (`marked`); the same encoding out writes it again.
void Pipeline::deliver(const Input& in, COpenFile& file, bbuffer& out, uint32_t count,
                       bool marked) {
    const bool to_stdout = o.use_stdio || o.to_stdout;
    if (marked || (!to_stdout && count && utf8_signature_due(o.unisign)))
        out.insert(0, bbuffer(UTF8_SIGNATURE, sizeof UTF8_SIGNATURE));
    send(in, file, out, count);
}

// The end of process for an input already encoded, with its mark or signature.
void Pipeline::send(const Input& in, COpenFile& file, const bbuffer& out, uint32_t count) {
    if (count)
        report->replaced = true;
    if (o.use_stdio || o.to_stdout) {
        clear_progress();
        WriteStandardOutput(out);
        report->count += count;
        return;
    }
    if (count == 0)
        return;
    if (!write_file(in, file, out))
        return;
    report_file(in, count);
    report->count += count;
}

// To standard output, the literal lane's result goes out in blocks as it is made: neither the
// input (perhaps mapped) is copied nor the output held whole.
bool Pipeline::stream_literal(const Input& in, const bbuffer& bytes) {
    if (!(o.use_stdio || o.to_stdout))
        return false;
    const uint32_t threads = allows(LaneId::LiteralPieces) ? split_threads(bytes.size()) : 1;
    const LaneId lane =
        shortcut.Pools(bytes, threads) ? LaneId::LiteralPieces : LaneId::LiteralStream;
    if (!allows(lane))
        return false;
    uint32_t count = 0;
    bool begun = false;
    const auto out = [&](const uint8_t* p, uint32_t n) {
        if (!begun) {
            announce(in, lane);
            clear_progress();
        }
        begun = true;
        WriteStandardOutput(p, n);
    };
    if (!shortcut.Stream(bytes, count, out, threads))
        return false;
    if (!begun)
        announce(in, lane);
    if (count)
        report->replaced = true;
    report->count += count;
    return true;
}

// Standard input that arrives through a pipe, to standard output, in the literal lane or in
// the regex pieces' (cut after line feeds): rebuilt a piece at a time as it comes, its text
// written once the input has ended well. -force decodes undecodable bytes instead, -fic with a
// character that folds into the needle is the whole text's, and later -encin names take an
// input the first does not decode, so these go the ordinary way, as does an input that ends
// within the first pieces (from pipe_head).
bool Pipeline::stream_pipe(const Input& in) {
    const bool literal = shortcut.TakesPieces();
    if (!in.is_stdin() || !later.empty() || preview || !(o.use_stdio || o.to_stdout) || o.force ||
        !allows(LaneId::PipePieces) || !(literal || regex_streams_pieces()) ||
        !StandardInputStreams())
        return false;
    const PatternSource source{o.find_text, o.regex_ignore_case, !o.regex_ignore_newline};
    // A regex's chunk is as large as a file whose rebuild is shared over threads.
    const uint32_t chunk = literal
                               ? o.lanes.limits.pieces_from
                               : std::max(o.lanes.limits.pieces_from, o.lanes.limits.split_from);
    // Each chunk's threads compile the pattern anew, so a chunk is shared by a few only.
    const uint32_t threads = literal ? 1 : std::min(allowed_threads(), 4u);
    // Only a regex rebuild can fail to encode, and its error names a unit of the whole text.
    PipePiecesJob job{o.lanes.limits.pieces_from, chunk, nullptr, nullptr, !literal, nullptr};
    job.begin = [&] {
        announce(in, LaneId::PipePieces);
        clear_progress();
    };
    job.cut = [&](const uint8_t* p, uint32_t held) {
        if (literal)
            return shortcut.PieceEnd(p, held);
        const void* feed = memrchr(p, '\n', held);
        return feed ? uint32_t(static_cast<const uint8_t*>(feed) - p) + 1 : 0;
    };
    const auto undecodable = [&](const bbuffer& piece, uint64_t at) {
        try {
            o.input_converter->MBtoWCStrict(as_text(piece));
        } catch (const decodeExp& e) {
            throw FromInputStart(e, "byte offset", at);
        }
    };
    job.rebuild = [&](const bbuffer& piece, uint64_t at, uint64_t units, const PieceEmitter& emit) {
        // A leading mark is not text: it goes out first, as the whole input's lanes write it.
        const bool marked = at == 0 && starts_with_signature(piece);
        if (literal) {
            const uint32_t skip = marked ? 3 : 0;
            emit(piece.data(), skip);
            const uint32_t n = shortcut.StreamPiece(piece.substr(skip), emit);
            if (n == npos)
                undecodable(piece.substr(skip), at + skip);
            return n;
        }
        const Utf8Check check = CheckUtf8(piece, threads, true);
        if (!check.valid)
            undecodable(piece, at);
        BytePiecesJob pieces{regex,
                             source,
                             o.replacement,
                             !o.expand,
                             *o.input_converter,
                             *o.output_converter,
                             threads,
                             o.lanes.limits.piece_bytes};
        // Where a match might split a surrogate pair, the piece is rebuilt whole first, so that
        // none of it goes out when it does not encode.
        if (!check.four_byte) {
            pieces.stream = emit;
            bbuffer view = piece; // left as it is
            return RebuildUtf8Pieces(view, marked, false, pieces);
        }
        bbuffer own(piece.data(), piece.size());
        try {
            const uint32_t n = RebuildUtf8Pieces(own, marked, false, pieces);
            emit(own.data(), own.size());
            return n;
        } catch (const encodeExp& e) {
            throw FromInputStart(e, "position", units);
        }
    };
    uint32_t count = 0;
    bbuffer head;
    try {
        if (!StreamPipePieces(job, head, count)) {
            pipe_head = std::move(head);
            return false;
        }
    } catch (const decodeExp& e) {
        report_error("[ERROR] failed decoding", in, e);
        report->undecoded = true;
        return true;
    } catch (const encodeExp& e) {
        // Only a replacement can leave a unit that does not encode.
        report->replaced = true;
        report_error("[ERROR] failed encoding", in, e);
        return true;
    }
    if (count)
        report->replaced = true;
    report->count += count;
    return true;
}

// The regex pieces' conditions that do not depend on the input's bytes, for a rebuild that is
// written as it is made.
bool Pipeline::regex_streams_pieces() const {
    return !preview && o.mode == FindMode::Regex && !o.force && same_encoding() && !o.input_wide &&
           regex_splits_at_lines(regex) && o.input_converter->IsStrictUtf8() &&
           o.output_converter->IsStrictUtf8() && TTextConv::KeepsBytes(o.output_encoding) &&
           !has_surrogate(o.replacement);
}

// A large UTF-8 input in the regex mode whose matches stay inside lines, written back as
// UTF-8 without -force: decoding it and encoding it again gives back its very bytes, so the
// pieces give exactly what the whole text gives.
// `four_byte` tells whether the input has a byte from 0xF0 on, where `want_four_byte` asks.
bool Pipeline::takes_pieces(const bbuffer& bytes, bool want_four_byte, bool& four_byte) const {
    if (!(!preview && o.mode == FindMode::Regex && !o.words && !o.force && same_encoding() &&
          !o.input_wide && bytes.size() >= o.lanes.limits.pieces_from &&
          regex_splits_at_lines(regex) && o.input_converter->IsStrictUtf8() &&
          o.output_converter->IsStrictUtf8() && TTextConv::KeepsBytes(o.output_encoding)))
        return false;
    const Utf8Check check = CheckUtf8(bytes, split_threads(bytes.size()), want_four_byte);
    four_byte = check.four_byte;
    return check.valid;
}

// The regex rebuild of such an input without its whole text in wide form; false, with nothing
// done, for any other input.
bool Pipeline::rebuild_in_pieces(const Input& in, COpenFile& file, bbuffer& bytes, bool marked) {
    if (!allows(LaneId::RegexPiecesStream) && !allows(LaneId::RegexPiecesOverwrite))
        return false;
    const bool to_stdout = o.use_stdio || o.to_stdout;
    bool four_byte = false;
    if (!takes_pieces(bytes, to_stdout, four_byte))
        return false;
    const PatternSource source{o.find_text, o.regex_ignore_case, !o.regex_ignore_newline};
    BytePiecesJob job{regex,
                      source,
                      o.replacement,
                      !o.expand,
                      *o.input_converter,
                      *o.output_converter,
                      split_threads(bytes.size()),
                      o.lanes.limits.piece_bytes};
    // Where the rebuilt text surely encodes, it goes straight to standard output: the input is
    // then never copied (a mapped one is only read) and no output block is made.
    const bool stream = allows(LaneId::RegexPiecesStream) && to_stdout && !four_byte &&
                        !has_surrogate(o.replacement);
    if (!stream && !allows(LaneId::RegexPiecesOverwrite))
        return false;
    announce(in, stream ? LaneId::RegexPiecesStream : LaneId::RegexPiecesOverwrite);
    if (stream) {
        clear_progress();
        job.stream = [](const uint8_t* p, uint32_t n) { WriteStandardOutput(p, n); };
    }
    uint32_t count = 0;
    try {
        count = RebuildUtf8Pieces(bytes, marked,
                                  !marked && !to_stdout && utf8_signature_due(o.unisign), job);
    } catch (const encodeExp& e) {
        // Only a replacement can leave a unit that does not encode.
        report->replaced = true;
        report_error("[ERROR] failed encoding", in, e);
        return true;
    }
    if (stream) {
        if (count)
            report->replaced = true;
        report->count += count;
        return true;
    }
    send(in, file, bytes, count);
    return true;
}

// A large input converted to another encoding, both without state, a piece at a time; false,
// with nothing done, where that does not apply or a piece fails: the whole text then gives
// the run's result and report as it always did.
bool Pipeline::convert_in_pieces(const Input& in, COpenFile& file, const bbuffer& bytes) {
    if (preview || !allows(LaneId::ConvPieces) || o.mode != FindMode::Any || o.replace_given ||
        o.input_wide || bytes.size() < o.lanes.limits.pieces_from ||
        !ConvertsInPieces(o.input_encoding, o.output_encoding, o.output_wide, *o.output_converter))
        return false;
    const bool to_stdout = o.use_stdio || o.to_stdout;
    const bool with_signature = !to_stdout && o.unisign;
    static const uint8_t LE_MARK[] = {0xFF, 0xFE}, BE_MARK[] = {0xFE, 0xFF};
    bbuffer lead;
    if (o.output_wide && with_signature)
        lead = bbuffer(o.output_big_endian ? BE_MARK : LE_MARK, 2);
    else if (!o.output_wide && utf8_signature_due(with_signature))
        lead = bbuffer(UTF8_SIGNATURE, sizeof UTF8_SIGNATURE);
    const ConvPiecesJob job{*o.input_converter,
                            *o.output_converter,
                            o.force,
                            o.output_wide,
                            o.output_big_endian,
                            lead,
                            o.lanes.limits.piece_bytes};
    // Large inputs have their pieces converted side by side, each once: to standard output
    // they are written in order (strictly, unless the bytes are vouched for, once all have
    // converted), never joined; a file is rewritten from one block, dropped on a refusal.
    const uint32_t threads = split_threads(bytes.size());
    bbuffer out;
    if (threads > 1) {
        bool begun = false;
        uint32_t blocks = 0;
        try {
            const bool done = ConvertPiecesOnPool(
                bytes, job, threads,
                [&](const uint8_t* p, uint32_t n) {
                    if (!to_stdout) {
                        // Room for the whole output as the first piece after the lead
                        // foretells it, so the block is not grown and copied again and again.
                        if (blocks++ == 1)
                            out.reserve(foretold_room(n, job.piece_bytes, bytes.size()));
                        out.append(p, n);
                        return;
                    }
                    if (!begun) {
                        announce(in, LaneId::ConvPieces);
                        clear_progress();
                    }
                    begun = true;
                    WriteStandardOutput(p, n);
                },
                !to_stdout);
            if (!done || to_stdout) {
                if (done && to_stdout && !begun)
                    announce(in, LaneId::ConvPieces);
                return done;
            }
        } catch (const decodeExp& e) {
            // A refusal comes back as false before anything is written, unless the pieces
            // stream: then only an input changed since it was scanned, or a converter that
            // fails of itself, comes here.
            report_error("[ERROR] failed decoding", in, e);
            report->undecoded = true;
            return true;
        } catch (const encodeExp& e) {
            report_error("[ERROR] failed encoding", in, e);
            return true;
        }
    } else if (!ConvertPieces(bytes, job, out)) {
        return false;
    }
    announce(in, LaneId::ConvPieces);
    if (to_stdout) {
        clear_progress();
        WriteStandardOutput(out);
    } else {
        write_file(in, file, out);
    }
    return true;
}

// A file the UTF-8 literal lane takes, whose replacement keeps the length and whose size no
// signature changes: read a piece at a time and rewritten at its occurrences alone, never held
// whole. False where that does not apply, with `opened` set when the file was opened.
bool Pipeline::rewrite_streamed(const Input& in, COpenFile& file, bool& opened) {
    if (in.is_stdin() || !rewrites_files() || !shortcut.MayStream())
        return false;
    std::vector<uint32_t> starts;
    try {
        if (!open_file(in, file))
            return true;
        opened = true;
        bool marked = false;
        const auto verdict = shortcut.StreamSpans(
            file.Size(),
            [&](uint64_t at, uint8_t* dest, uint64_t count) {
                return file.ReadPiece(at, dest, count);
            },
            in.found && BinaryFilesSkipped(o), starts, marked);
        if (verdict == CLiteralShortcut::Verdict::Declined ||
            (!marked && utf8_signature_due(o.unisign)))
            return false;
        report->bytes_read = file.Size();
        if (verdict == CLiteralShortcut::Verdict::Binary)
            return true;
        announce(in, LaneId::SpanRewrite);
        if (starts.empty())
            return true;
    } catch (const vlExp& e) {
        report_error("[ERROR] failed reading", in, e);
        return true;
    }
    const uint32_t count = uint32_t(starts.size());
    report->replaced = true;
    if (!write_with(in, [&] { return file.RewriteSpans(starts, shortcut.Replacement(), rewrite); }))
        return true;
    report_file(in, count);
    report->count += count;
    return true;
}

void Pipeline::process(const Input& in) {
    // A journal is never an input: the run that meets its file puts the original back.
    if (!in.is_stdin() && IsJournalOfAFile(in.path))
        return;
    std::unique_ptr<CFileMap> map; // outlives the bytes it lends
    bbuffer bytes;
    COpenFile file;
    bool opened = false;
    // The lane streams only what the first name reads, and so never a file with a NUL byte.
    if (!preview && !later_read_binary && allows(LaneId::SpanRewrite) &&
        rewrite_streamed(in, file, opened))
        return;
    if (stream_pipe(in))
        return;
    if (!read(in, file, bytes, opened, map))
        return;
    std::optional<CWatchedInput> watched;
    if (map)
        watched.emplace(*map, in.path);
    if (holds_no_match(in, bytes))
        return;
    Pipeline& by = reader_of(in, bytes);
    by.report = report;
    by.index = index;
    // What was found in a file cut short is not what the file holds: the input ends with the
    // read error, whatever the work met on the bytes that were no longer the file's.
    try {
        by.take(in, file, bytes);
    } catch (const vlExp&) {
        if (&by != this)
            by.report = nullptr;
        if (!map || !map->Cut())
            throw;
        report_cut(in);
        return;
    }
    if (&by != this)
        by.report = nullptr;
    if (map && map->Cut())
        report_cut(in);
}

void Pipeline::report_cut(const Input& in) {
    try {
        ThrowInputCut(in.path);
    } catch (const vlExp& e) {
        report_error("[ERROR] failed reading", in, e);
    }
}

// A found file that cannot hold a match in any of the names it might be read in, where the
// run would leave such a file untouched anyway: it is not decoded at all, so one that does not
// decode costs no error.
bool Pipeline::holds_no_match(const Input& in, const bbuffer& bytes) const {
    if (!in.found || !match_bytes || o.mode == FindMode::Any ||
        (!preview && (o.use_stdio || o.to_stdout)) || !match_bytes->RulesOut(bytes))
        return false;
    for (const std::unique_ptr<Pipeline>& p : later)
        if (!p->match_bytes || !p->match_bytes->RulesOut(bytes))
            return false;
    return true;
}

// The pipeline of the first of -encin's names that reads the input: one that decodes it
// strictly, and for a found file one that does not skip it as binary. None: the first name,
// which reports the failure (or, under -force, substitutes).
Pipeline& Pipeline::reader_of(const Input& in, const bbuffer& bytes) {
    if (later.empty() || reads(in, bytes))
        return *this;
    for (const std::unique_ptr<Pipeline>& p : later)
        if (p->reads(in, bytes))
            return *p;
    return *this;
}

bool Pipeline::reads(const Input& in, const bbuffer& bytes) const {
    if (skipped_as_binary(in, bytes))
        return false;
    if (o.input_wide)
        return true;
    const nbuffer narrow = as_text(bytes);
    if (o.input_converter->IsStrictUtf8() && TTextConv::IsValidUtf8(narrow))
        return true;
    try {
        o.input_converter->MBtoWCStrict(narrow);
        return true;
    } catch (const decodeExp&) {
        return false;
    }
}

// The rest of process, for an input read in this pipeline's input encoding.
void Pipeline::take(const Input& in, COpenFile& file, bbuffer& bytes) {
    if (skipped_as_binary(in, bytes))
        return;
    wbuffer text;
    // A borrowed input (a mapped file) may change while it is read. The lanes up to the pieces
    // read each byte once, or, the pieces, from copies of their own; the rest of the work
    // measures the bytes before it uses them, so it takes a private copy.
    const bool lane_marked = starts_with_signature(bytes);
    if (!preview && stream_literal(in, bytes))
        return;
    if (!preview && allows(LaneId::RegexRuledOut) && shortcut.RuledOut(bytes, regex)) {
        announce(in, LaneId::RegexRuledOut);
        deliver(in, file, bytes, 0, lane_marked);
        return;
    }
    if (rebuild_in_pieces(in, file, bytes, lane_marked) || convert_in_pieces(in, file, bytes))
        return;
    if (bytes.is_borrowing())
        bytes.reserve(bytes.size());
    uint32_t count = 0;
    if (allows(LaneId::ByteLiteral) &&
        (preview ? preview_bytes(in, bytes) : shortcut.Replace(bytes, count))) {
        if (!preview) {
            announce(in, LaneId::ByteLiteral);
            deliver(in, file, bytes, count, lane_marked);
        }
        return;
    }
    // Where decoding and encoding again gives back the very bytes, the whole text is encoded;
    // elsewhere the replacements are spliced into the input's bytes.
    const bool keep = same_encoding();
    const bool keeps_bytes = TTextConv::KeepsBytes(o.output_encoding);
    const bool may_splice = keep && !o.input_wide && (!keeps_bytes || o.force);
    nbuffer original = may_splice ? as_text(bytes) : nbuffer(); // shares the block
    // Units end before an odd last byte; a replacement run still writes it back untouched.
    const bool odd_tail = keep && o.input_wide && bytes.size() % 2 != 0;
    const uint8_t tail = odd_tail ? bytes[bytes.size() - 1] : 0;
    bool valid = true;
    if (!decode(in, bytes, text, keep && keeps_bytes, valid))
        return;
    if (text.empty()) {
        announce(in, LaneId::WholeText);
        return;
    }
    const bool splicing = may_splice && !(valid && keeps_bytes);
    if (!splicing)
        original.release();
    const wbuffer decoded = splicing ? text : wbuffer(); // shares the block
    const bool marked = strip_mark(text);
    announce(in, o.mode == FindMode::Regex && whole_split_threads(text) > 1 ? LaneId::WholeSplit
                 : splicing                                                 ? LaneId::WholeSpliced
                                                                            : LaneId::WholeText);
    TextEdits edits;
    const wbuffer before = preview ? text : wbuffer(); // shares the block
    count = replace(text, preview || splicing ? &edits : nullptr);
    if (count)
        report->replaced = true;

    const bool to_stdout = o.use_stdio || o.to_stdout;
    if (!to_stdout && count == 0 && o.mode != FindMode::Any)
        return;
    // The same encoding in and out writes the mark again, wherever the bytes come from.
    const bool with_signature = !to_stdout && o.unisign;
    bbuffer out;
    if (!splicing || !splice(original, decoded, marked, text, edits, with_signature, out)) {
        const bool remark = keep && marked;
        wbuffer units = text;
        if (remark) {
            units.reserve(text.size() + 2);
            units.insert(0, wbuffer(&BOM, 1));
        }
        if (!encode(in, units, with_signature && !remark, out))
            return;
        if (odd_tail)
            out.push_back(tail);
    }
    if (preview) {
        show_preview(in, before, text, edits, count);
    } else {
        text.release();
        if (to_stdout) {
            clear_progress();
            WriteStandardOutput(out);
        } else if (!write_file(in, file, out)) {
            return;
        }
    }
    if (!to_stdout)
        report_file(in, count);
    report->count += count;
}

// A result too large for the buffers, or memory running out, ends only this input.
void Pipeline::process_or_report(const Input& in) {
    try {
        process(in);
    } catch (const std::bad_alloc& e) {
        report_error("[ERROR] out of memory processing", in, vlExp(0, nbuffer(e.what())));
    }
}

void Pipeline::Process(const Input& in, CInputReport& r, uint32_t i) {
    report = &r;
    index = i;
    process_or_report(in);
    report = nullptr;
}

// Only a worker stops short: a serial run finishes the input it is on, as it always did, and
// never reaches the inputs after one that ended the run.
bool Pipeline::must_stop_now() const {
    return worker && (InterruptRequested() || (first_failed && first_failed->load() < index));
}

// With -debug, the lane that takes the input, on standard error among its other reports.
void Pipeline::announce(const Input& in, LaneId lane) {
    if (!o.lanes.trace)
        return;
    nbuffer m = label_of(in);
    m.append(": lane ");
    m.append(LaneName(lane));
    m.push_back('\n');
    report->Err(m);
}

void Pipeline::account(CInputReport& r) {
    total += r.count;
    any_replaced = any_replaced || r.replaced;
    any_error = any_error || r.failed;
    any_undecoded = any_undecoded || r.undecoded;
    progress->Read(r.bytes_read);
}

// The threads for the files: one unless files are rewritten in place (standard output and a
// preview take one input's text after another), at most -j, one per core and one per file.
uint32_t Pipeline::thread_count(size_t inputs) const {
    if (!rewrites_files() || inputs < 2 || !allows(LaneId::FilePool))
        return 1;
    const uint32_t n = allowed_threads();
    return inputs < n ? uint32_t(inputs) : n;
}

uint32_t Pipeline::allowed_threads() const {
    return job.AllowedThreads();
}

// The threads for one input's regex rebuild: one unless the text is large, the run is not
// already spread over files, and every match of the pattern is non-empty and inside one line,
// so that pieces cut at line feeds rebuild to exactly the whole text's result.
uint32_t Pipeline::split_threads(const wbuffer& text) const {
    return job.RegexSplitThreads(text.size());
}

// As split_threads, for the whole text's own rebuild.
uint32_t Pipeline::whole_split_threads(const wbuffer& text) const {
    return allows(LaneId::WholeSplit) ? split_threads(text) : 1;
}

uint32_t Pipeline::split_threads(uint32_t size) const {
    return job.SplitThreads(size);
}

// A worker's own converters: an iconv converter serialises its conversions, so sharing one
// would leave one thread converting at a time.
RunOptions worker_options(const RunOptions& o) {
    RunOptions w = WithOwnConverters(o);
    for (InputEncoding& e : w.later_encodings)
        if (e.converter)
            e.converter = ConvHandle(e.converter->Clone());
    return w;
}

// The files of a run over several threads. Each worker has its own pipeline (converters, and a
// pattern compiled on its own thread, as the regex engine's objects belong to one thread);
// the reports are kept per input and written, with the totals, in input order.
class CParallelRun : public TOrderedWork {
public:
    CParallelRun(Pipeline& run, const std::vector<Input>& inputs, uint32_t threads)
        : run(run), inputs(inputs), reports(inputs.size()), pipelines(threads) {
        for (uint32_t w = 0; w < threads; ++w)
            options.push_back(worker_options(run.o));
    }

    void StartWorker(uint32_t w) override {
        pipelines[w] = std::make_unique<Pipeline>(options[w], true, &first_failed);
        pipelines[w]->CompileForWorker();
    }
    // With no worker (none could be made), the run's own pipeline takes the inputs on its own
    // thread as a serial run does: its pattern is made already, so running out of memory is
    // one input's error.
    void StartAlone() override {}
    void Do(uint32_t w, uint32_t i) override {
        try {
            (pipelines[w] ? *pipelines[w] : run).Process(inputs[i], reports[i], i);
        } catch (...) {
            uint32_t seen = first_failed.load();
            while (i < seen && !first_failed.compare_exchange_weak(seen, i)) {
            }
            throw;
        }
    }
    void EndWorker(uint32_t w) override { pipelines[w].reset(); }
    void Deliver(uint32_t i) override {
        run.progress->Begin(inputs[i].path);
        reports[i].Write(*run.progress);
        run.account(reports[i]);
        run.progress->End();
        reports[i].finishing.reset();
    }
    bool StopRequested() override { return InterruptRequested(); }

private:
    Pipeline& run;
    const std::vector<Input>& inputs;
    std::vector<CInputReport> reports;
    std::vector<RunOptions> options;
    std::vector<std::unique_ptr<Pipeline>> pipelines;
    std::atomic<uint32_t> first_failed{UINT32_MAX};
};

void Pipeline::run_parallel(const std::vector<Input>& inputs, uint32_t threads) {
    CParallelRun work(*this, inputs, threads);
    COrderedPool::Run(work, uint32_t(inputs.size()), threads);
}

void Pipeline::CompileForWorker() {
    if (o.mode == FindMode::Regex) {
        nbuffer error;
        regex = compile_pattern(o.find_text, o.regex_ignore_case, !o.regex_ignore_newline, true,
                                true, error);
    }
    share_pattern();
}

// The pattern, once compiled, serves the pipelines of -encin's later names too, and gives each
// name the bytes that a file must hold to hold a match.
void Pipeline::share_pattern() {
    match_bytes.emplace(o, regex);
    for (const std::unique_ptr<Pipeline>& p : later) {
        p->regex = regex;
        p->share_pattern();
    }
}

int Pipeline::Run(const CommandLine& command_line) {
    if (o.mode == FindMode::None) {
        std::fputs("[FATAL ERROR] unknown func!\n", stderr);
        return -1;
    }
    if (refuse_lossy_conversion())
        return -1;
    if (o.mode == FindMode::Regex && !compile_regex())
        return -1;
    share_pattern();
    std::vector<Input> inputs;
    if (!list_inputs(inputs, command_line))
        return -1;
    progress.emplace(!o.use_stdio, uint32_t(inputs.size()));
    if (uint32_t threads = thread_count(inputs.size()); threads > 1) {
        if (o.lanes.trace)
            WriteReport(nbuffer("(run): lane file-pool\n"));
        run_parallel(inputs, threads);
    } else {
        for (const Input& in : inputs) {
            progress->Begin(in.path);
            CInputReport report(&*progress);
            Process(in, report);
            account(report);
            progress->End();
            report.finishing.reset();
            if (InterruptRequested())
                break;
        }
    }
    if (InterruptRequested()) {
        progress.reset();
        ReportInterrupted();
        return -1;
    }
    progress.reset();
    if (o.show_total && total != 0) {
        nbuffer m("\n## total replaced ");
        AppendUInt(m, total);
        m.append(" matchs\n");
        write_text(m);
    }
    if (any_undecoded)
        hint_encodings();
    if (any_error)
        return -1;
    return any_replaced ? 0 : 1;
}

// After inputs that did not decode: how to read them, in one line.
void Pipeline::hint_encodings() const {
    nbuffer m("[HINT] for input in another encoding, name it after the first (-encin:");
    m.append(o.input_encoding);
    for (const InputEncoding& e : o.later_encodings) {
        m.push_back(',');
        m.append(e.name);
    }
    m.append(",NAME), or decode with substitutes (-force)\n");
    WriteReport(m);
}

} // namespace

int Run(const RunOptions& options, const CommandLine& command_line) {
    return Pipeline(options).Run(command_line);
}

} // namespace Vell
