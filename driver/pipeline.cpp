// The per-input pipeline and its reports. Inputs run strictly one after another; a file is
// rewritten before the next one is read, and only when something was replaced (or in -any).
#include "driver/pipeline.h"

#include "driver/literal_shortcut.h"
#include "driver/std_streams.h"
#include "fs/dir.h"
#include "runtime/exceptions.h"
#include "runtime/text.h"
#include "search/literal.h"
#include "search/rebuild.h"
#include "search/regex.h"

#include <cstdio>
#include <new>
#include <vector>

namespace Vell {

namespace {

constexpr char16_t BOM = 0xFEFF;
const uint8_t UTF8_SIGNATURE[] = {0xEF, 0xBB, 0xBF};

// One input: a file (path set) or standard input (path empty).
struct Input {
    nbuffer path;
    bool is_stdin() const { return path.empty(); }
};

class Pipeline {
public:
    explicit Pipeline(const RunOptions& o) : o(o), shortcut(o) {}

    int Run(const CommandLine& command_line);

private:
    bool refuse_lossy_conversion();
    bool list_inputs(std::vector<Input>& inputs, const CommandLine& command_line);
    void process(const Input& in);
    void process_or_report(const Input& in);

    bool read(const Input& in, bbuffer& bytes);
    bool decode(const Input& in, bbuffer& bytes, wbuffer& text);
    static void strip_mark(wbuffer& text);
    uint32_t replace(wbuffer& text);
    bool encode(const Input& in, const wbuffer& text, bool with_signature, bbuffer& out);
    bool utf8_signature_due(bool with_signature) const;
    void deliver(const Input& in, bbuffer& out, uint32_t count);
    bool write_file(const Input& in, const bbuffer& out);
    void report_file(const Input& in, uint32_t count);

    void report_error(const char* what, const Input& in, const vlExp& e);

    const RunOptions& o;
    const CLiteralShortcut shortcut;
    RegexHandle regex;
    uint32_t total = 0;
    bool any_replaced = false;
    bool any_error = false;
};

void write_text(const nbuffer& s) {
    std::fwrite(s.c_str(), 1, s.size(), stdout);
}

bool Pipeline::refuse_lossy_conversion() {
    if (o.force || TTextConv::IsCompatible(o.input_encoding, o.output_encoding))
        return false;
    nbuffer m("\n## Incompatible text encoding convertion detected: encoding from \"");
    m.append(o.input_encoding);
    m.append("\" to \"");
    m.append(o.output_encoding);
    m.append("\" will lost infomation and should not be used. use: \"qln -listcmp\" for a list "
             "of the compatible convertion combinations. or use \"-force\" to enforce the "
             "convertion.\n");
    write_text(m);
    std::fflush(stdout);
    return true;
}

bool Pipeline::list_inputs(std::vector<Input>& inputs, const CommandLine&) {
    if (o.use_stdio) {
        inputs.push_back(Input{});
        return true;
    }
    std::vector<nbuffer> files;
    CDir here(wrap("."));
    for (const nbuffer& pattern : o.file_patterns)
        here.GetAllFiles(files, pattern, o.include_subfolders, true);
    if (files.empty()) {
        std::fputs("[FATAL ERROR] can't find the file(s)!\n", stderr);
        return false;
    }
    inputs.reserve(files.size());
    for (nbuffer& f : files)
        inputs.push_back(Input{f});
    return true;
}

void Pipeline::report_error(const char* what, const Input& in, const vlExp& e) {
    nbuffer m(what);
    if (in.is_stdin()) {
        m.append(" standard input\n@ ");
    } else {
        m.append(" file: ");
        m.append(in.path);
        m.append("\n@ ");
    }
    m.append(e.GetText());
    m.push_back('\n');
    std::fflush(stdout);
    std::fwrite(m.c_str(), 1, m.size(), stderr);
    any_error = true;
}

bool Pipeline::read(const Input& in, bbuffer& bytes) {
    try {
        if (in.is_stdin())
            bytes = ReadStandardInput();
        else
            CDir::ReadFile(in.path, bytes);
        return true;
    } catch (const vlExp& e) {
        if (in.is_stdin())
            throw;
        report_error("[ERROR] failed reading", in, e);
        return false;
    }
}

bool Pipeline::decode(const Input& in, bbuffer& bytes, wbuffer& text) {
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
        text =
            o.force ? o.input_converter->MBtoWC(narrow) : o.input_converter->MBtoWCStrict(narrow);
        return true;
    } catch (const decodeExp& e) {
        report_error("[ERROR] failed decoding", in, e);
        return false;
    }
}

void Pipeline::strip_mark(wbuffer& text) {
    if (!text.empty() && text[0] == BOM)
        text.erase(0, 1);
}

uint32_t Pipeline::replace(wbuffer& text) {
    uint32_t count = 0;
    wbuffer rebuilt;
    switch (o.mode) {
    case FindMode::Literal:
        if (!o.expand)
            return replace_all(text, o.find_text, o.replacement, 0, true);
        count = replace_all_into(text, rebuilt, o.find_text, o.replacement, 0);
        break;
    case FindMode::LiteralNoCase:
        if (!o.expand)
            return replace_all_nocase(text, o.find_text, o.replacement, 0, true);
        count = replace_all_nocase_into(text, rebuilt, o.find_text, o.replacement, 0);
        break;
    case FindMode::Regex:
        if (!o.expand)
            return regex_replace_all(text, regex, o.replacement, false, false, true);
        count = regex_replace_all_into(text, rebuilt, regex, o.replacement, false, false, true);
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

bool Pipeline::write_file(const Input& in, const bbuffer& out) {
    try {
        CDir::WriteFile(in.path, out, false, false);
        return true;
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
    m.append(" replacements in file: ");
    m.append(in.path);
    m.push_back('\n');
    write_text(m);
}

// The end of process for a text that the UTF-8 literal lane rebuilt, already encoded.
void Pipeline::deliver(const Input& in, bbuffer& out, uint32_t count) {
    if (count)
        any_replaced = true;
    if (o.use_stdio || o.to_stdout) {
        WriteStandardOutput(out);
        total += count;
        return;
    }
    if (count == 0)
        return;
    if (utf8_signature_due(o.unisign))
        out.insert(0, bbuffer(UTF8_SIGNATURE, sizeof UTF8_SIGNATURE));
    if (!write_file(in, out))
        return;
    report_file(in, count);
    total += count;
}

void Pipeline::process(const Input& in) {
    bbuffer bytes;
    wbuffer text;
    if (!read(in, bytes))
        return;
    uint32_t count = 0;
    if (shortcut.Replace(bytes, count))
        return deliver(in, bytes, count);
    if (!decode(in, bytes, text) || text.empty())
        return;
    strip_mark(text);
    count = replace(text);
    if (count)
        any_replaced = true;

    bbuffer out;
    if (o.use_stdio || o.to_stdout) {
        if (encode(in, text, false, out)) {
            text.release();
            WriteStandardOutput(out);
            total += count;
        }
        return;
    }
    if (count == 0 && o.mode != FindMode::Any)
        return;
    if (!encode(in, text, o.unisign, out))
        return;
    text.release();
    if (!write_file(in, out))
        return;
    report_file(in, count);
    total += count;
}

// A result too large for the buffers, or memory running out, ends only this input.
void Pipeline::process_or_report(const Input& in) {
    try {
        process(in);
    } catch (const std::bad_alloc& e) {
        report_error("[ERROR] out of memory processing", in, vlExp(0, nbuffer(e.what())));
    }
}

int Pipeline::Run(const CommandLine& command_line) {
    if (o.mode == FindMode::None) {
        std::fputs("[FATAL ERROR] unknown func!\n", stderr);
        return -1;
    }
    if (refuse_lossy_conversion())
        return -1;
    std::vector<Input> inputs;
    if (!list_inputs(inputs, command_line))
        return -1;
    if (o.mode == FindMode::Regex)
        regex =
            compile_pattern(o.find_text, o.regex_ignore_case, !o.regex_ignore_newline, true, true);
    for (const Input& in : inputs)
        process_or_report(in);
    if (o.show_total && total != 0) {
        nbuffer m("\n## total replaced ");
        AppendUInt(m, total);
        m.append(" matchs\n");
        write_text(m);
    }
    std::fflush(stdout);
    if (any_error)
        return -1;
    return any_replaced ? 0 : 1;
}

} // namespace

int Run(const RunOptions& options, const CommandLine& command_line) {
    return Pipeline(options).Run(command_line);
}

} // namespace Vell
