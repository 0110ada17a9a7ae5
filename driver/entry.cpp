// Entry point: locale, switches, listings, help, run options, then the pipeline, all inside
// the three top-level error handlers.
#include "driver/entry.h"

#include "driver/command_line.h"
#include "driver/help.h"
#include "driver/interrupt.h"
#include "driver/listings.h"
#include "driver/pipeline.h"
#include "driver/recover.h"
#include "driver/run_options.h"
#include "driver/switch_mistakes.h"
#include "driver/switch_names.h"
#include "driver/version.h"
#include "fs/dir.h"
#include "fs/std_streams.h"
#include "runtime/exceptions.h"
#include "search/case_map.h"
#include "search/preprocess.h"
#include "textconv/encoding_names.h"

#include <clocale>
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <string_view>

namespace Vell {

namespace {

// Switches that print a listing or a text and end the run, in the order they are looked for.
// --version and --help: the switch names "-version" and "-help" after the "-" prefix.
struct Printout {
    const char* name;
    void (*print)();
};
const Printout PRINTOUTS[] = {{"listenc", PrintEncodingList},
                              {"listcmp", PrintCompatibilityList},
                              {"-version", PrintVersion},
                              {"-help", PrintLongHelp}};

nbuffer trimmed(nbuffer value) {
    trim_right(value);
    trim_left(value);
    return value;
}

// The first present switch of `names` (in order of precedence), or null.
const char* first_present(const CommandLine& cl, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (cl.HasSwitch(wrap(n)))
            return n;
    return nullptr;
}

bool is_name(const char* a, const char* b) {
    return std::string_view(a) == b;
}

// A text that -ff or -tf (`from`) takes from a file in place of the value of `sw`: the file's
// bytes as they are, decoded as an argument is. The switch itself then has no value; one given
// as well is refused, as the two would compete. False after the fatal report.
bool text_of(const CommandLine& cl, const RunOptions& o, const char* sw, const char* from,
             wbuffer& text) {
    if (!cl.HasSwitch(wrap(from))) {
        text = o.argument_converter->MBtoWC(cl.GetValue(wrap(sw)));
        return true;
    }
    if (!cl.GetValue(wrap(sw)).empty()) {
        nbuffer m("[FATAL ERROR] -");
        m.append(sw);
        m.append(" takes no text of its own with -");
        m.append(from);
        m.append(":FILE\n");
        std::fwrite(m.c_str(), 1, m.size(), stderr);
        std::fflush(stderr);
        return false;
    }
    bbuffer bytes;
    CDir::ReadFile(cl.GetValue(wrap(from)), bytes);
    text = o.argument_converter->MBtoWC(as_text(bytes));
    return true;
}

// False after the fatal report.
bool decide_find(const CommandLine& cl, RunOptions& o) {
    const char* sw = first_present(cl, {"f", "fic", "r", "ric", "rnnl", "rnnlic", "any"});
    if (!sw && cl.HasSwitch(wrap("ff")))
        sw = "f";
    if (!sw)
        return true;
    if (is_name(sw, "any")) {
        o.mode = FindMode::Any;
        return true;
    }
    if (!text_of(cl, o, sw, "ff", o.find_text))
        return false;
    if (is_name(sw, "f") || is_name(sw, "fic")) {
        o.mode = is_name(sw, "f") ? FindMode::Literal : FindMode::LiteralNoCase;
        return true;
    }
    o.mode = FindMode::Regex;
    o.regex_ignore_case = is_name(sw, "ric") || is_name(sw, "rnnlic");
    o.regex_ignore_newline = is_name(sw, "rnnl") || is_name(sw, "rnnlic");
    expand_aliases(o.find_text);
    return true;
}

// False after the fatal report.
bool decide_replacement(const CommandLine& cl, RunOptions& o) {
    const char* sw = first_present(cl, {"t", "tu", "tl"});
    if (!sw && cl.HasSwitch(wrap("tf")))
        sw = "t";
    if (!sw)
        return true;
    o.replace_given = true;
    if (!text_of(cl, o, sw, "tf", o.replacement))
        return false;
    if (o.mode == FindMode::Regex)
        expand_aliases(o.replacement);
    if (is_name(sw, "tu"))
        make_upper(o.replacement);
    else if (is_name(sw, "tl"))
        make_lower(o.replacement);
    return true;
}

bool explicit_help(const CommandLine& cl) {
    return cl.HasSwitch(wrap("h")) || cl.FindSwitchExact(wrap("?")) != npos;
}

bool help_due(const CommandLine& cl, const RunOptions& o) {
    if (explicit_help(cl))
        return true;
    if (o.mode == FindMode::None)
        return true;
    if (o.mode != FindMode::Any && (!o.replace_given || o.find_text.empty()))
        return true;
    return false;
}

// The names of -encin's value, each trimmed: "UTF-8, CP932" gives UTF-8 and CP932.
std::vector<nbuffer> listed_names(const nbuffer& value) {
    std::vector<nbuffer> names;
    uint32_t from = 0;
    while (true) {
        const uint32_t comma = value.find(',', from);
        const uint32_t end = comma == npos ? value.size() : comma;
        names.push_back(trimmed(nbuffer(value.data() + from, end - from)));
        if (comma == npos)
            return names;
        from = comma + 1;
    }
}

// The first of the -encarg, -encin and -encout names that is neither registered nor a "CP"
// name. Such a name, a typo as a rule, would get the plain byte converter and quietly turn the
// text into garbage or make every search outside ASCII fail.
std::optional<nbuffer> unknown_encoding(const CommandLine& cl) {
    for (const char* sw : {"encarg", "encin", "encout"}) {
        if (!cl.HasSwitch(wrap(sw)))
            continue;
        const nbuffer value = cl.GetValue(wrap(sw));
        for (const nbuffer& name :
             is_name(sw, "encin") ? listed_names(value) : std::vector<nbuffer>{trimmed(value)})
            if (!IsKnownEncodingName(name))
                return name;
    }
    return std::nullopt;
}

// Inputs may be read in one of several encodings, but every output goes out in one.
bool refuse_output_list(const CommandLine& cl) {
    const nbuffer value = cl.GetValue(wrap("encout"));
    if (value.find(',', 0) == npos)
        return false;
    nbuffer m("[FATAL ERROR] -encout takes one encoding name: ");
    m.append(value);
    m.push_back('\n');
    std::fwrite(m.c_str(), 1, m.size(), stderr);
    std::fflush(stderr);
    return true;
}

int refuse_unknown_encoding(const nbuffer& name) {
    nbuffer m("[FATAL ERROR] unknown text encoding: ");
    m.append(name);
    m.append(" (qln -listenc lists the names)\n");
    std::fwrite(m.c_str(), 1, m.size(), stderr);
    std::fflush(stderr);
    return -1;
}

// -j:N, a decimal number from 1 on; -j alone keeps the default (one thread per core). False
// after the fatal report for any other value.
bool decide_jobs(const CommandLine& cl, RunOptions& o) {
    if (!cl.HasSwitch(wrap("j")))
        return true;
    const nbuffer value = trimmed(cl.GetValue(wrap("j")));
    uint64_t n = 0;
    for (uint32_t i = 0; i < value.size() && n <= 0xFFFFFFFFu; ++i) {
        if (value[i] < '0' || value[i] > '9') {
            n = 0;
            break;
        }
        n = n * 10 + uint32_t(value[i] - '0');
    }
    if (value.empty() || (n >= 1 && n <= 0xFFFFFFFFu)) {
        o.jobs = uint32_t(n);
        return true;
    }
    nbuffer m("[FATAL ERROR] invalid number of threads: ");
    m.append(value);
    m.push_back('\n');
    std::fwrite(m.c_str(), 1, m.size(), stderr);
    std::fflush(stderr);
    return false;
}

// -debug[:SETTINGS]: the lane of every input on standard error, and what the lanes may be
// told. False after the fatal report for a setting it does not know.
bool decide_debug(const CommandLine& cl, RunOptions& o) {
    if (!cl.HasSwitch(wrap("debug")))
        return true;
    o.lanes.trace = true;
    nbuffer bad;
    if (ParseLaneSettings(trimmed(cl.GetValue(wrap("debug"))), o.lanes, bad))
        return true;
    nbuffer m("[FATAL ERROR] invalid debug setting: ");
    m.append(bad);
    m.push_back('\n');
    std::fwrite(m.c_str(), 1, m.size(), stderr);
    std::fflush(stderr);
    return false;
}

// -files:LIST and -files0:LIST, in command-line order; -binary.
void decide_file_lists(const CommandLine& cl, RunOptions& o) {
    const std::vector<CommandLineEntry>& entries = cl.Entries();
    for (uint32_t i = 1; i < entries.size(); ++i) {
        const nbuffer& name = entries[i].name;
        bool lines = equals_nocase(name, wrap("files"));
        if (lines || equals_nocase(name, wrap("files0")))
            o.file_lists.push_back(FileListSource{entries[i].value, !lines});
    }
    o.include_binary = cl.HasSwitch(wrap("binary"));
}

// -ignore; -exclude:GLOB, every one in command-line order.
void decide_walk_filter(const CommandLine& cl, RunOptions& o) {
    o.ignore_files = cl.HasSwitch(wrap("ignore"));
    for (uint32_t n = 0; cl.FindSwitch(wrap("exclude"), n) != npos; ++n) {
        nbuffer glob = cl.GetValue(wrap("exclude"), n);
        if (!glob.empty())
            o.excludes.push_back(glob);
    }
}

InputEncoding input_encoding(const nbuffer& name) {
    InputEncoding e;
    e.name = name;
    if (IsUtf16Name(name)) {
        e.wide = true;
        e.big_endian = IsUtf16BigEndianName(name);
    } else {
        e.converter = TTextConv::Create(name);
    }
    return e;
}

void decide_encodings(const CommandLine& cl, RunOptions& o) {
    o.input_converter = TTextConv::GetSysConv();
    o.input_encoding = TTextConv::GetDefaultEnc();
    if (cl.HasSwitch(wrap("encin"))) {
        const std::vector<nbuffer> names = listed_names(cl.GetValue(wrap("encin")));
        InputEncoding first = input_encoding(names[0]);
        o.input_encoding = first.name;
        o.input_wide = first.wide;
        o.input_big_endian = first.big_endian;
        if (!first.wide)
            o.input_converter = first.converter;
        for (size_t i = 1; i < names.size(); ++i)
            o.later_encodings.push_back(input_encoding(names[i]));
    }
    o.output_converter = o.input_converter;
    o.output_wide = o.input_wide;
    o.output_big_endian = o.input_big_endian;
    o.output_encoding = nbuffer(o.input_encoding.c_str(), o.input_encoding.size());
    o.output_given = cl.HasSwitch(wrap("encout"));
    if (o.output_given) {
        o.output_encoding = trimmed(cl.GetValue(wrap("encout")));
        o.output_wide = IsUtf16Name(o.output_encoding);
        o.output_big_endian = o.output_wide && IsUtf16BigEndianName(o.output_encoding);
        if (!o.output_wide)
            o.output_converter = TTextConv::Create(o.output_encoding);
    }
}

int run(int argc, const char* const* argv) {
    std::setlocale(LC_ALL, "");
    CommandLine cl(argc, argv, "-/", ":=", 1, SWITCH_NAMES);
    for (const auto& form : LONG_FORMS)
        cl.RenameSwitch(wrap(form[0]), wrap(form[1]));
    if (ReportUnknownSwitch(cl))
        return -1;
    for (const Printout& p : PRINTOUTS)
        if (cl.HasSwitch(wrap(p.name))) {
            p.print();
            return 0;
        }

    RunOptions o;
    o.include_subfolders = cl.HasSwitch(wrap("s"));
    o.sync = cl.HasSwitch(wrap("sync"));
    for (uint32_t i = 0; i < cl.GetArgumentCount(); ++i)
        o.file_patterns.push_back(cl.GetArgument(i));
    // Putting originals back writes files, which a preview never does.
    if (cl.HasSwitch(wrap("recover")) && !cl.HasSwitch(wrap("preview")))
        return RunRecover(o);
    o.backup = cl.HasSwitch(wrap("bak"));
    o.backup_suffix = cl.GetValue(wrap("bak"));
    if (o.backup_suffix.empty())
        o.backup_suffix = nbuffer("~");
    o.argument_converter = TTextConv::GetSysConv();
    if (cl.HasSwitch(wrap("encarg"))) {
        nbuffer name = trimmed(cl.GetValue(wrap("encarg")));
        if (IsUtf16Name(name)) {
            std::fputs("[FATAL ERROR] due to system's limite, wide char is not support for the "
                       "argument.\n",
                       stdout);
            std::fflush(stdout);
            return -1;
        }
        o.argument_converter = TTextConv::Create(name);
    }
    if (!decide_find(cl, o))
        return -1;
    o.expand = !cl.HasSwitch(wrap("noexp"));
    if (!decide_replacement(cl, o))
        return -1;
    if (help_due(cl, o)) {
        if (!explicit_help(cl) && ReportTextAfterSpace(cl))
            return -1;
        PrintHelp();
        return 1;
    }
    if (refuse_output_list(cl))
        return -1;
    // -force keeps the plain byte converter for such a name: a byte-for-byte mode on purpose.
    if (!cl.HasSwitch(wrap("force")))
        if (std::optional<nbuffer> name = unknown_encoding(cl))
            return refuse_unknown_encoding(*name);
    decide_file_lists(cl, o);
    decide_walk_filter(cl, o);
    o.use_stdio =
        cl.HasSwitch(wrap("stdio")) || (cl.GetArgumentCount() == 0 && o.file_lists.empty());
    o.to_stdout = cl.HasSwitch(wrap("stdout"));
    o.show_file_counts = cl.HasSwitch(wrap("frc"));
    o.show_total = cl.HasSwitch(wrap("trc"));
    decide_encodings(cl, o);
    o.force = cl.HasSwitch(wrap("force"));
    o.unisign = cl.HasSwitch(wrap("unisign"));
    o.preview = cl.HasSwitch(wrap("preview"));
    o.words = cl.HasSwitch(wrap("word"));
    if (!decide_jobs(cl, o) || !decide_debug(cl, o))
        return -1;
    return Run(o);
}

} // namespace

int Main(int argc, const char* const* argv) {
    // A closed output pipe and a file-size limit are reported as write errors (and the file
    // is put back) instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    InstallInterruptHandlers();
    try {
        int status = run(argc, argv);
        FinishStandardOutput();
        return status;
    } catch (const vlExp& e) {
        if (StandardOutputClosed())
            return -1;
        nbuffer text = e.GetText();
        std::fputs("[FATAL ERROR] Vell runtime lib error: ", stderr);
        std::fwrite(text.c_str(), 1, text.size(), stderr);
        std::fputs("\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[FATAL ERROR] vc runtime lib error: %s\n", e.what());
        std::fflush(stderr);
    } catch (...) {
        std::fputs("[FATAL ERROR] unknown system error\n", stderr);
        std::fflush(stderr);
    }
    return -1;
}

} // namespace Vell
