// The run loop over the inputs and their reports. For each input: the lanes that work on its
// file before any read, else its read (a large file that nothing rewrites mapped), the -encin
// name that reads it, then the lanes that work on its bytes; what the lane made of it becomes
// the input's report. The run gives the lanes what they need of it through their interfaces:
// the input's file and report lines, the hold on a rewrite, the sink for its output. Inputs
// run one after another, or, for files rewritten in place, on a pool of threads whose reports
// are written in input order, as the serial run writes them.
#include "driver/pipeline.h"

#include "driver/input_report.h"
#include "driver/inputs.h"
#include "driver/interrupt.h"
#include "driver/preview.h"
#include "driver/progress.h"
#include "driver/recover.h"
#include "driver/reports.h"
#include "driver/shown_names.h"
#include "fs/journal.h"
#include "fs/open_file.h"
#include "fs/std_streams.h"
#include "lanes/job.h"
#include "lanes/match_bytes.h"
#include "lanes/planner.h"
#include "runtime/exceptions.h"
#include "runtime/ordered_pool.h"
#include "runtime/text.h"
#include "search/regex.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

namespace Vell {

namespace {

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

class CInputRun;

class Pipeline {
public:
    // A `worker` works on files for a run over several threads: it writes nothing itself and
    // starts no rewrite once an interrupt has come, or once an input before its own (of those
    // in `first_failed`, the lowest index) has ended the run. `owner`: the pipeline whose inputs
    // this one takes when they are read in one of -encin's later names.
    explicit Pipeline(const RunOptions& o, bool worker = false,
                      const std::atomic<uint32_t>* first_failed = nullptr,
                      Pipeline* owner = nullptr)
        : o(o),
          job(o, Output{o.use_stdio || o.to_stdout, o.preview}, worker), rewrite{o.sync, o.backup,
                                                                                 o.backup_suffix},
          preview(o.preview ? std::make_optional<CPreview>() : std::nullopt), worker(worker),
          first_failed(first_failed), owner(owner) {
        for (const InputEncoding& e : o.later_encodings) {
            later_runs.push_back(std::make_unique<RunOptions>(later_options(o, e)));
            later.push_back(
                std::make_unique<Pipeline>(*later_runs.back(), worker, first_failed, this));
            job.later_reads_binary =
                job.later_reads_binary || !BinaryFilesSkipped(*later_runs.back());
        }
        job.later_names = !later.empty();
    }

    int Run();
    // The pattern for a worker's own thread; the run has already reported a bad one.
    void CompileForWorker();
    // Input `index` of the run, its reports into `report`.
    void Process(const Input& in, CInputReport& report, uint32_t index = 0);

private:
    friend class CParallelRun;
    friend class CInputRun;
    friend class CPreviewSink;
    bool refuse_lossy_conversion();
    bool compile_regex();
    void share_pattern();
    bool list_inputs(std::vector<Input>& inputs);
    void process(const Input& in);
    bool holds_no_match(const Input& in, const bbuffer& bytes) const;
    Pipeline& reader_of(const Input& in, InputFacts& facts);
    bool reads(const Input& in, InputFacts& facts) const;
    void take(const Input& in, CInputRun& run, InputFacts& facts);
    void process_or_report(const Input& in);
    void run_parallel(const std::vector<Input>& inputs, uint32_t threads);
    void account(CInputReport& report);
    void hint_encodings() const;
    bool must_stop_now() const;
    std::unique_ptr<TByteSink> sink_for(const Input& in, COpenFile& file, CInputRun& run);
    void finish(const Input& in, const Outcome& outcome);

    bool read(const Input& in, CInputRun& run, bbuffer& bytes, std::unique_ptr<CFileMap>& map);
    bool skipped_as_binary(const Input& in, InputFacts& facts) const;
    bool open_file(const Input& in, COpenFile& file);
    void report_cut(const Input& in);
    void report_file(const Input& in, uint32_t count);
    void show_preview(const Input& in, const wbuffer& before, const wbuffer& after,
                      const TextEdits& spans, uint32_t count);
    static nbuffer label_of(const Input& in);
    nbuffer read_as() const;

    void report_error(const char* what, const Input& in, const vlExp& e);
    void report_changed(const Input& in);
    void clear_progress();
    static void refuse_journaled(const Input& in);

    const RunOptions& o;
    Job job;
    const RewriteOptions rewrite;
    const std::optional<CPreview> preview;
    std::optional<CProgress> progress; // made once the inputs are known
    const bool worker;
    const std::atomic<uint32_t>* const first_failed;
    Pipeline* const owner;
    // One pipeline for each of -encin's later names, in order, with their options.
    std::vector<std::unique_ptr<RunOptions>> later_runs;
    std::vector<std::unique_ptr<Pipeline>> later;
    // Made with the pattern.
    std::optional<CMatchBytes> match_bytes;
    CInputReport* report = nullptr; // the current input's
    uint32_t index = 0;             // and its place in the run
    RegexHandle& regex = job.regex;
    uint32_t total = 0;
    bool any_replaced = false;
    bool any_error = false;
    bool any_undecoded = false;
};

// One input's side of the lanes: its file, opened once, its report lines, and the run's hold
// on its rewrite.
class CInputRun : public TSource, public TLaneReport, public TRewriteGuard {
public:
    CInputRun(Pipeline& run, const Input& in, COpenFile& file) : run(run), in(in), file(file) {}

    bool Open() override {
        if (!tried) {
            tried = true;
            opened = run.open_file(in, file);
        }
        return opened;
    }
    COpenFile& File() override { return file; }

    void Fail(const char* what, const vlExp& e, bool undecoded) override {
        run.report_error(what, in, e);
        if (undecoded)
            run.report->undecoded = true;
    }
    void Read(uint64_t size) override { run.report->bytes_read = size; }

    // From here an interrupt waits until this input is done, its report written.
    bool Starting() override {
        run.report->finishing.emplace();
        if (!run.must_stop_now())
            return true;
        run.report->finishing.reset();
        return false;
    }
    void Changed() override { run.report_changed(in); }
    void Failed(const vlExp& e) override { run.report_error("[ERROR] can't write to", in, e); }

protected:
    void Trace(const nbuffer& line) override { run.report->Err(line); }
    nbuffer Label() const override { return Pipeline::label_of(in); }

private:
    Pipeline& run;
    const Input& in;
    COpenFile& file;
    bool tried = false, opened = false;
};

// What a preview shows in place of writing an input the run would change.
class CPreviewSink : public TByteSink {
public:
    CPreviewSink(Pipeline& run, const Input& in) : run(run), in(in) {}

    bool Write(const bbuffer&) override { throw std::logic_error("a preview writes nothing"); }
    void ShowBytes(const bbuffer& before, const bbuffer& after, const TextEdits& edits,
                   uint32_t) override {
        run.clear_progress();
        run.preview->ShowDiff(Pipeline::label_of(in), before, after, edits, *run.o.input_converter,
                              run.read_as());
    }
    void ShowText(const wbuffer& before, const wbuffer& after, const TextEdits& edits,
                  uint32_t count) override {
        run.show_preview(in, before, after, edits, count);
    }

private:
    Pipeline& run;
    const Input& in;
};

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

bool Pipeline::list_inputs(std::vector<Input>& inputs) {
    bool incomplete = false;
    const bool listed = ListInputs(o, inputs, job.AllowedThreads(), incomplete);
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
        if (!file.Open(in.folder, in.entry, in.path, job.output.RewritesFiles(), o.sync, follow,
                       in.listed ? &*in.listed : nullptr, in.journal_unlisted)) {
            report_changed(in);
            return false;
        }
    }
    if (file.Recovery() == JournalFinding::Recovered)
        report->Err(RecoveredLine(in.path));
    return true;
}

// A large file that nothing rewrites is mapped into `map` instead of read into fresh memory,
// which the system would first have to clear.
bool Pipeline::read(const Input& in, CInputRun& run, bbuffer& bytes,
                    std::unique_ptr<CFileMap>& map) {
    try {
        if (in.is_stdin()) {
            bytes = run.head ? std::move(*run.head) : TakeStandardInput(job.Limits().map_from);
            return true;
        }
        if (!run.Open())
            return false;
        COpenFile& file = run.File();
        if (!job.output.RewritesFiles() && MayMapNamedInput(file.Seen(), job.Limits().map_from))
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
    nbuffer m("Pipeline::open_file - a journal of an interrupted rewrite is beside the file\n");
    AppendLine(m, "  file name    = ", in.path);
    m.append("  journal name = ");
    m.append(journal);
    throw fileExp(7, m);
}

// True (silently) for a found file holding a NUL byte, unless -binary or an encoding in which
// NUL bytes are ordinary text: such a file is data, not text to rewrite.
bool Pipeline::skipped_as_binary(const Input& in, InputFacts& facts) const {
    return in.found && BinaryFilesSkipped(o) && facts.HasNul();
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

// The run loop's one input: the lanes that work on its file, else its read, then the lanes
// that work on its bytes, in the pipeline of the -encin name that reads it.
void Pipeline::process(const Input& in) {
    // A journal is never an input: the run that meets its file puts the original back.
    if (!in.is_stdin() && IsJournalOfAFile(in.path))
        return;
    std::unique_ptr<CFileMap> map; // outlives the bytes it lends
    bbuffer bytes;
    COpenFile file;
    CInputRun run(*this, in, file);
    InputFacts facts(in.is_stdin() ? Origin::Stdin
                     : in.found    ? Origin::Found
                                   : Origin::Named,
                     in.found && BinaryFilesSkipped(o));
    {
        const std::unique_ptr<TByteSink> sink = sink_for(in, file, run);
        const Outcome outcome = RunLanes(false, job, facts, run, *sink, run);
        if (outcome.taken)
            return finish(in, outcome);
    }
    if (!read(in, run, bytes, map))
        return;
    facts.Read(bytes);
    std::optional<CWatchedInput> watched;
    if (map)
        watched.emplace(*map, in.path);
    if (holds_no_match(in, bytes))
        return;
    Pipeline& by = reader_of(in, facts);
    by.report = report;
    by.index = index;
    // What was found in a file cut short is not what the file holds: the input ends with the
    // read error, whatever the work met on the bytes that were no longer the file's.
    run.bytes = &bytes;
    try {
        by.take(in, run, facts);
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

// Where the input's output goes, as the run's output says.
std::unique_ptr<TByteSink> Pipeline::sink_for(const Input& in, COpenFile& file, CInputRun& run) {
    if (preview)
        return std::make_unique<CPreviewSink>(*this, in);
    if (job.output.filter)
        return std::make_unique<CStdoutSink>([this] { clear_progress(); });
    return std::make_unique<CFileSink>(file, rewrite, run);
}

// The input's report from what its lane made of it.
void Pipeline::finish(const Input& in, const Outcome& outcome) {
    if (outcome.replaced)
        report->replaced = true;
    if (!outcome.delivered)
        return;
    if (!job.output.filter)
        report_file(in, outcome.count);
    report->count += outcome.count;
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
Pipeline& Pipeline::reader_of(const Input& in, InputFacts& facts) {
    if (later.empty() || reads(in, facts))
        return *this;
    for (const std::unique_ptr<Pipeline>& p : later)
        if (p->reads(in, facts))
            return *p;
    return *this;
}

bool Pipeline::reads(const Input& in, InputFacts& facts) const {
    if (skipped_as_binary(in, facts))
        return false;
    const bbuffer& bytes = *facts.Bytes();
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
void Pipeline::take(const Input& in, CInputRun& run, InputFacts& facts) {
    if (skipped_as_binary(in, facts))
        return;
    const std::unique_ptr<TByteSink> sink = sink_for(in, run.File(), run);
    finish(in, RunLanes(true, job, facts, run, *sink, run));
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

void Pipeline::account(CInputReport& r) {
    total += r.count;
    any_replaced = any_replaced || r.replaced;
    any_error = any_error || r.failed;
    any_undecoded = any_undecoded || r.undecoded;
    progress->Read(r.bytes_read);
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

int Pipeline::Run() {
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
    if (!list_inputs(inputs))
        return -1;
    progress.emplace(!o.use_stdio, uint32_t(inputs.size()));
    if (const uint32_t threads = FileThreads(job, inputs.size(), WriteReport); threads > 1) {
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

int Run(const RunOptions& options) {
    return Pipeline(options).Run();
}

} // namespace Vell
