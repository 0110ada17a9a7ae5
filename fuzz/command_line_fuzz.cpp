// Fuzzes the command line: the switch parser (CommandLine) under varied prefix, suffix and
// start settings, and the entry point's evaluation of the switches up to the pipeline, each
// against a model written from the switch grammar and the order of evaluation.
//
// The pipeline itself is replaced here: this file defines Vell::Run, so the linker never
// takes the library's (it is the only symbol of its object file), and the entry point hands
// its filled RunOptions to the check below instead of touching files or standard input.
// Standard output (help screen, listings, refusal) goes to /dev/null.
//
// Input: a settings byte for the generic parse, then the arguments separated by 0 bytes.
#include "fuzz/fuzz_input.h"
#include "fuzz/models.h"

#include "driver/command_line.h"
#include "driver/entry.h"
#include "driver/pipeline.h"
#include "driver/run_options.h"
#include "driver/switch_names.h"
#include "runtime/exceptions.h"
#include "textconv/textconv.h"

#include <tcl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iconv.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Vell;

namespace {

// Cuts the input into arguments and uses them twice. check_parser compares CommandLine with
// model_parse under varied settings; check_main calls Main and compares its exit code and the
// options it passes on with what the model derives. Run, as defined here, leaves those options in
// captured, which check_main clears before each call so that it can tell whether Run was reached.
// The expected exit codes are tested in the order in which Main must decide, and a decided case
// returns at once. LLVMFuzzerInitialize has to come first, since it makes the folder that recovery
// runs enter.
constexpr int run_called = 77; // what the replaced pipeline returns

std::optional<RunOptions> captured;

std::string str(const nbuffer& b) {
    // The size is passed along, so 0 units inside the content are kept and compared.
    return std::string(b.c_str(), b.size());
}
std::u16string str(const wbuffer& b) {
    return std::u16string(b.c_str(), b.size());
}

// --- the switch grammar ---

// Names fold ASCII letters only, whatever the locale.
signed char fold(char c) {
    return static_cast<signed char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

bool equals_nocase_model(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

// -j's number: 0 for an empty value, the decimal number from 1 to 2^32 - 1, else -1.
int64_t jobs_of(const std::string& value) {
    if (value.empty())
        return 0;
    int64_t n = 0;
    for (char c : value) {
        // The limit is tested before the next digit is added, which keeps n far below the range of
        // int64_t however long the value is. "007" gives 7, while "0" and "4294967296" give -1.
        if (c < '0' || c > '9' || n > 0xFFFFFFFFll)
            return -1;
        n = n * 10 + (c - '0');
    }
    return n >= 1 && n <= 0xFFFFFFFFll ? n : -1;
}

// -debug's value: settings "lane=NAME", "pieces=N" (1 to 2^30) and "threads=N" (1 to 64), each
// ended by a comma or the end.
bool debug_settings_valid(const std::string& value) {
    static const char* const lanes[] = {
        "file-pool",   "span-rewrite",    "literal-stream",      "literal-pieces",
        "pipe-pieces", "regex-ruled-out", "regex-pieces-stream", "regex-pieces-overwrite",
        "conv-pieces", "byte-literal",    "whole-spliced",       "whole-split",
        "whole-text"};
    for (size_t at = 0; at < value.size();) {
        size_t end = value.find(',', at);
        if (end == std::string::npos)
            end = value.size();
        const std::string setting = value.substr(at, end - at);
        at = end + 1;
        const size_t eq = setting.find('=');
        if (eq == std::string::npos)
            return false;
        const std::string key = setting.substr(0, eq), v = setting.substr(eq + 1);
        if (key == "lane") {
            bool known = false;
            for (const char* lane : lanes)
                known = known || v == lane;
            if (!known)
                return false;
            continue;
        }
        if (key != "pieces" && key != "threads")
            return false;
        if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const long n = std::stol(v);
        if (n < 1 || n > (key == "pieces" ? 1l << 30 : 64l))
            return false;
    }
    return true;
}

struct Arg {
    std::string raw, name, value;
    bool is_switch = false;
    bool ends_switches = false; // the "--" that makes the rest file patterns
};

struct Parsed {
    std::vector<Arg> args;
    // Index of the first argument that may be a switch. Those before it, such as the program name,
    // are left out of the lookups and of arguments().
    uint32_t first = 0;

    uint32_t find(const std::string& name, uint32_t n, bool exact) const {
        if (name.empty())
            return npos;
        for (uint32_t i = first; i < args.size(); ++i)
            if (args[i].is_switch &&
                (exact ? args[i].name == name : equals_nocase_model(args[i].name, name)) &&
                n-- == 0)
                return i;
        return npos;
    }
    bool has(const std::string& name) const { return find(name, 0, false) != npos; }
    std::string value(const std::string& name) const {
        uint32_t i = find(name, 0, false);
        return i == npos ? std::string() : args[i].value;
    }
    uint32_t switches() const {
        uint32_t n = 0;
        for (const Arg& a : args)
            n += a.is_switch;
        return n;
    }
    uint32_t argument_count() const { return uint32_t(arguments().size()); }
    std::vector<std::string> arguments() const {
        std::vector<std::string> out;
        for (uint32_t i = first; i < args.size(); ++i)
            if (!args[i].is_switch && !args[i].ends_switches)
                out.push_back(args[i].raw);
        return out;
    }
};

Parsed model_parse(const std::vector<std::string>& raw, const std::string& prefixes,
                   const std::string& suffixes, uint32_t first, const char* const* slash_names) {
    Parsed p;
    p.first = first;
    bool ended = false;
    for (uint32_t i = 0; i < raw.size(); ++i) {
        Arg a;
        a.raw = raw[i];
        if (i >= first && !ended && a.raw == "--" && prefixes.find('-') != std::string::npos) {
            a.ends_switches = ended = true;
        } else if (i >= first && !ended && !a.raw.empty() &&
                   prefixes.find(a.raw[0]) != std::string::npos) {
            std::string rest = a.raw.substr(1);
            size_t end = rest.find_first_of(suffixes);
            std::string name = rest.substr(0, end);
            bool known = true;
            if (a.raw[0] == '/' && slash_names) {
                known = false;
                for (const char* const* s = slash_names; *s; ++s)
                    known = known || equals_nocase_model(name, *s);
            }
            if (known) {
                a.is_switch = true;
                a.name = name;
                if (end != std::string::npos)
                    a.value = rest.substr(end + 1);
            }
        }
        p.args.push_back(a);
    }
    return p;
}

void check_parser(const std::vector<std::string>& raw, uint8_t settings) {
    static const char* const prefix_sets[] = {"-/", "-", "/", "+-", ""};
    static const char* const suffix_sets[] = {":=", ":", "=", "", ":=/"};
    std::string prefixes = prefix_sets[settings % 5];
    std::string suffixes = suffix_sets[(settings / 5) % 5];
    uint32_t first = (settings / 25) % 4;
    const char* const* slash = (settings / 100) % 2 ? SWITCH_NAMES : nullptr;

    std::vector<const char*> argv;
    for (const std::string& s : raw)
        argv.push_back(s.c_str());
    CommandLine cl(int(argv.size()), argv.data(), prefixes.c_str(), suffixes.c_str(), first, slash);
    if (raw.empty()) {
        FUZZ_CHECK(cl.Entries().empty());
        FUZZ_CHECK(!cl.Parse(0, argv.data()));
        return;
    }
    Parsed m = model_parse(raw, prefixes, suffixes, first, slash);
    const auto& entries = cl.Entries();
    FUZZ_CHECK(entries.size() == raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        FUZZ_CHECK(str(entries[i].raw) == m.args[i].raw);
        FUZZ_CHECK(str(entries[i].name) == m.args[i].name);
        FUZZ_CHECK(str(entries[i].value) == m.args[i].value);
    }
    FUZZ_CHECK(cl.GetArgumentCount() == m.argument_count());
    std::vector<std::string> patterns = m.arguments();
    for (uint32_t n = 0; n < m.argument_count() + 2; ++n)
        FUZZ_CHECK(str(cl.GetArgument(n)) ==
                   (n < m.argument_count() && n < patterns.size() ? patterns[n] : std::string()));
    // Every name on the line, in its own and in swapped case, and the table's names.
    std::vector<std::string> names;
    for (const Arg& a : m.args) {
        names.push_back(a.name);
        std::string swapped = a.name;
        for (char& c : swapped)
            c = char(std::isupper(static_cast<unsigned char>(c))
                         ? std::tolower(c)
                         : std::toupper(static_cast<unsigned char>(c)));
        names.push_back(swapped);
    }
    for (const char* const* s = SWITCH_NAMES; *s; ++s)
        names.push_back(*s);
    for (const std::string& name : names) {
        nbuffer b(name.c_str(), uint32_t(name.size()));
        for (uint32_t n = 0; n < 3; ++n) {
            FUZZ_CHECK(cl.FindSwitch(b, n) == m.find(name, n, false));
            FUZZ_CHECK(cl.FindSwitchExact(b, n) == m.find(name, n, true));
        }
        FUZZ_CHECK(cl.HasSwitch(b) == m.has(name));
        FUZZ_CHECK(str(cl.GetValue(b)) == m.value(name));
    }
    FUZZ_CHECK(cl.Parse(int(argv.size()), argv.data()) == !prefixes.empty());
}

// --- the entry point's evaluation ---

bool utf16_name(const std::string& n, bool big_endian_only) {
    static const char* const all[] = {"UTF-16",  "CP1200",   "UTF-16LE", "UCS-2",
                                      "UCS-2LE", "UTF-16BE", "UCS-2BE",  "CP1201"};
    // Depends on the order of the table: the big-endian names are the last three, at 5 to 7. Plain
    // "UTF-16" is therefore wide but not big-endian.
    for (size_t i = big_endian_only ? 5 : 0; i < 8; ++i)
        if (equals_nocase_model(n, all[i]))
            return true;
    return false;
}

// Whether glibc's iconv converts the name from and to UTF-16LE, as qln opens it; a name with
// no letter or digit before its first "/" would be the locale's encoding there, and is not one.
bool iconv_knows(const std::string& n) {
    const std::string head = n.substr(0, n.find('/'));
    if (std::none_of(head.begin(), head.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        }))
        return false;
    bool both = true;
    for (const auto& [to, from] : {std::pair(std::string("UTF-16LE//IGNORE"), n),
                                   std::pair(n + "//IGNORE", std::string("UTF-16LE"))}) {
        iconv_t d = iconv_open(to.c_str(), from.c_str());
        both = both && d != iconv_t(-1);
        if (d != iconv_t(-1))
            iconv_close(d);
    }
    return both;
}

// A name of the registry's enumeration (ignoring case), "CP" and anything after it, or a name
// iconv knows.
bool known_encoding(const std::string& n) {
    if (n.size() >= 2 && equals_nocase_model(n.substr(0, 2), "CP"))
        return true;
    EnumCursor cursor;
    nbuffer name;
    EncInfo info;
    bool found = false;
    while (TTextConv::EnumEnc(cursor, name, info))
        found = found || equals_nocase_model(str(name), n);
    return found || iconv_knows(n);
}

std::u16string mapped(std::u16string s, bool upper) {
    // Maps one unit at a time, so the text keeps its length.
    for (char16_t& u : s)
        u = char16_t(upper ? Tcl_UniCharToUpper(u) : Tcl_UniCharToLower(u));
    return s;
}

// An empty folder of the fuzzer's own (made at start, removed at exit), made current for one
// recovery run: such a run searches the current folder for journals. libFuzzer's own paths
// stay relative to where it started.
std::string empty_folder;

class CEmptyFolder {
public:
    explicit CEmptyFolder(bool enter) {
        if (!enter)
            return;
        // The old folder is kept as an open descriptor, so the destructor can go back with fchdir
        // without needing its path. A failure here aborts, because the recovery run would
        // otherwise search the wrong folder.
        back = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (back < 0 || chdir(empty_folder.c_str()) != 0)
            std::abort();
    }
    ~CEmptyFolder() {
        if (back >= 0 && (fchdir(back) != 0 || close(back) != 0))
            std::abort();
    }

private:
    int back = -1;
};

void check_main(const std::vector<std::string>& raw) {
    std::vector<const char*> argv{"qln"};
    for (const std::string& s : raw)
        argv.push_back(s.c_str());
    std::vector<std::string> all{"qln"};
    all.insert(all.end(), raw.begin(), raw.end());
    Parsed m = model_parse(all, "-/", ":=", 1, SWITCH_NAMES);
    // A recovery run searches its folders for journals: one that could reach past the empty
    // folder the fuzzer works in (an absolute name, "..") would search the machine's own.
    if (m.has("recover"))
        for (const std::string& a : m.arguments())
            if (a.empty() || a[0] == '/' || a.find("..") != std::string::npos)
                return;

    captured.reset();
    int code;
    {
        CEmptyFolder here(m.has("recover"));
        code = Main(int(argv.size()), argv.data());
    }
    FUZZ_CHECK((code == run_called) == captured.has_value());

    for (Arg& a : m.args)
        for (const auto& form : LONG_FORMS)
            if (a.is_switch && equals_nocase_model(a.name, form[0]))
                a.name = form[1];
    // A switch that names nothing known ends the run before anything else; "-" alone does not.
    for (uint32_t i = 1; i < m.args.size(); ++i) {
        const Arg& a = m.args[i];
        bool known = false;
        for (const char* const* s = SWITCH_NAMES; *s; ++s)
            known = known || equals_nocase_model(a.name, *s);
        if (a.is_switch && a.raw.size() > 1 && !known) {
            FUZZ_CHECK(code == -1);
            return;
        }
    }

    if (m.has("listenc") || m.has("listcmp") || m.has("-version") || m.has("-help")) {
        FUZZ_CHECK(code == 0);
        return;
    }
    // Texts taken from files depend on what the files hold; encoding lists (-encin's, and the
    // refusal of one for -encout) are not modelled here.
    if (m.has("ff") || m.has("tf") || m.value("encin").find(',') != std::string::npos ||
        m.value("encout").find(',') != std::string::npos)
        return;
    // A recovery run (never in a preview) puts back what journals it finds, and only that:
    // here, in an empty folder, there is nothing to put back.
    if (m.has("recover") && !m.has("preview")) {
        FUZZ_CHECK(code == 1 || code == -1);
        return;
    }
    std::optional<std::string> encarg;
    if (m.has("encarg")) {
        encarg = fuzz::model_trim(m.value("encarg"));
        if (utf16_name(*encarg, false)) {
            FUZZ_CHECK(code == -1);
            return;
        }
    }
    static const char* const finds[] = {"f", "fic", "r", "ric", "rnnl", "rnnlic", "any"};
    std::string find;
    for (const char* f : finds)
        if (find.empty() && m.has(f))
            find = f;
    std::string repl;
    for (const char* r : {"t", "tu", "tl"})
        if (repl.empty() && m.has(r))
            repl = r;
    bool regex = find.size() && find[0] == 'r';

    // The values decoded as the entry point must decode them; an incomplete multibyte
    // sequence stops an iconv converter (libiconvExp code 4), which ends the run with -1.
    counted_ptr<TTextConv> conv =
        encarg ? TTextConv::Create(nbuffer(encarg->c_str())) : TTextConv::GetSysConv();
    std::u16string find_text, replacement;
    try {
        if (!find.empty() && find != "any") {
            std::string v = m.value(find);
            find_text = str(conv->MBtoWC(nbuffer(v.c_str(), uint32_t(v.size()))));
            if (regex)
                find_text = fuzz::model_aliases(find_text);
        }
        if (!repl.empty()) {
            std::string v = m.value(repl);
            replacement = str(conv->MBtoWC(nbuffer(v.c_str(), uint32_t(v.size()))));
            if (regex)
                replacement = fuzz::model_aliases(replacement);
            if (repl != "t")
                replacement = mapped(replacement, repl == "tu");
        }
    } catch (const libiconvExp& e) {
        FUZZ_CHECK(e.GetCode() == 4);
        FUZZ_CHECK(code == -1);
        return;
    }

    bool help = m.has("h") || m.find("?", 0, true) != npos || find.empty() ||
                (find != "any" && (repl.empty() || find_text.empty()));
    if (help) {
        // A find or replace switch without its ":" and with a pattern after it gets the hint
        // instead, unless the help screen was asked for.
        bool hint = false;
        for (uint32_t i = 1; i + 1 < m.args.size(); ++i) {
            const Arg& a = m.args[i];
            bool text = false;
            for (const char* t : {"f", "fic", "r", "ric", "rnnl", "rnnlic", "t", "tu", "tl"})
                text = text || equals_nocase_model(a.name, t);
            hint = hint || (a.is_switch && text && a.raw.size() == a.name.size() + 1 &&
                            !m.args[i + 1].is_switch);
        }
        bool asked = m.has("h") || m.find("?", 0, true) != npos;
        FUZZ_CHECK(code == (hint && !asked ? -1 : 1));
        return;
    }
    if (!m.has("force"))
        for (const char* sw : {"encarg", "encin", "encout"})
            if (m.has(sw) && !known_encoding(fuzz::model_trim(m.value(sw)))) {
                FUZZ_CHECK(code == -1);
                return;
            }
    const int64_t jobs = m.has("j") ? jobs_of(fuzz::model_trim(m.value("j"))) : 0;
    if (jobs < 0) {
        FUZZ_CHECK(code == -1);
        return;
    }
    if (m.has("debug") && !debug_settings_valid(fuzz::model_trim(m.value("debug")))) {
        FUZZ_CHECK(code == -1);
        return;
    }
    FUZZ_CHECK(code == run_called);
    const RunOptions& o = *captured;
    FUZZ_CHECK(o.jobs == uint32_t(jobs));
    FUZZ_CHECK(o.lanes.trace == m.has("debug"));
    static const FindMode modes[] = {FindMode::Literal, FindMode::LiteralNoCase, FindMode::Regex,
                                     FindMode::Regex,   FindMode::Regex,         FindMode::Regex,
                                     FindMode::Any};
    for (size_t i = 0; i < 7; ++i)
        if (find == finds[i])
            FUZZ_CHECK(o.mode == modes[i]);
    FUZZ_CHECK(o.regex_ignore_case == (find == "ric" || find == "rnnlic"));
    FUZZ_CHECK(o.regex_ignore_newline == (find == "rnnl" || find == "rnnlic"));
    FUZZ_CHECK(str(o.find_text) == find_text);
    FUZZ_CHECK(o.replace_given == !repl.empty());
    FUZZ_CHECK(str(o.replacement) == replacement);
    FUZZ_CHECK(o.expand == !m.has("noexp"));
    FUZZ_CHECK(o.include_subfolders == m.has("s"));
    // -files and -files0 in command-line order; a list stands for files, not standard input.
    std::vector<std::pair<std::string, bool>> lists;
    for (uint32_t i = m.first; i < m.args.size(); ++i) {
        const Arg& a = m.args[i];
        bool lines = a.is_switch && equals_nocase_model(a.name, "files");
        if (lines || (a.is_switch && equals_nocase_model(a.name, "files0")))
            lists.emplace_back(a.value, !lines);
    }
    FUZZ_CHECK(o.file_lists.size() == lists.size());
    for (size_t i = 0; i < lists.size() && i < o.file_lists.size(); ++i) {
        FUZZ_CHECK(str(o.file_lists[i].name) == lists[i].first);
        FUZZ_CHECK(o.file_lists[i].nul_separated == lists[i].second);
    }
    FUZZ_CHECK(o.use_stdio == (m.has("stdio") || (m.argument_count() == 0 && lists.empty())));
    FUZZ_CHECK(o.include_binary == m.has("binary"));
    FUZZ_CHECK(o.preview == m.has("preview"));
    FUZZ_CHECK(o.sync == m.has("sync"));
    FUZZ_CHECK(o.backup == m.has("bak"));
    const std::string suffix = m.value("bak");
    FUZZ_CHECK(str(o.backup_suffix) == (suffix.empty() ? std::string("~") : suffix));
    FUZZ_CHECK(o.to_stdout == m.has("stdout"));
    FUZZ_CHECK(o.show_file_counts == m.has("frc"));
    FUZZ_CHECK(o.show_total == m.has("trc"));
    FUZZ_CHECK(o.force == m.has("force"));
    FUZZ_CHECK(o.unisign == m.has("unisign"));
    FUZZ_CHECK(o.argument_converter && o.input_converter && o.output_converter);

    std::string in_enc =
        m.has("encin") ? fuzz::model_trim(m.value("encin")) : str(TTextConv::GetDefaultEnc());
    bool in_wide = m.has("encin") && utf16_name(in_enc, false);
    bool in_be = in_wide && utf16_name(in_enc, true);
    FUZZ_CHECK(str(o.input_encoding) == in_enc);
    FUZZ_CHECK(o.input_wide == in_wide);
    FUZZ_CHECK(o.input_big_endian == in_be);
    std::string out_enc = m.has("encout") ? fuzz::model_trim(m.value("encout")) : in_enc;
    bool out_wide = m.has("encout") ? utf16_name(out_enc, false) : in_wide;
    bool out_be = m.has("encout") ? out_wide && utf16_name(out_enc, true) : in_be;
    FUZZ_CHECK(str(o.output_encoding) == out_enc);
    FUZZ_CHECK(o.output_wide == out_wide);
    FUZZ_CHECK(o.output_big_endian == out_be);
    bool own_output = m.has("encout") && !out_wide;
    FUZZ_CHECK((o.output_converter.get() == o.input_converter.get()) == !own_output);

    std::vector<std::string> patterns = m.arguments();
    FUZZ_CHECK(o.file_patterns.size() == patterns.size());
    for (size_t i = 0; i < patterns.size(); ++i)
        FUZZ_CHECK(str(o.file_patterns[i]) == patterns[i]);
}

} // namespace

namespace Vell {

int Run(const RunOptions& options, const CommandLine&) {
    // Copied, so that check_main can still read the options after Main has returned.
    captured = options;
    return run_called;
}

} // namespace Vell

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char folder[] = "/tmp/qln-fuzz-cl-XXXXXX";
    if (!mkdtemp(folder))
        std::abort();
    empty_folder = folder;
    // rmdir removes the folder only while it is empty. empty_folder was constructed before this
    // registration, so the handler runs before the string is destroyed.
    std::atexit([] { rmdir(empty_folder.c_str()); });
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        // Standard output now refers to /dev/null, and closing the extra descriptor leaves it
        // open. If the open fails, output simply stays where it was.
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    uint8_t settings = in.byte();
    std::string rest = in.rest_narrow();
    std::vector<std::string> args;
    if (!rest.empty()) {
        size_t b = 0;
        // At most 40 arguments of up to 256 bytes each are kept. A 0 byte at the end of the input
        // adds an empty last argument: "a" and a 0 byte give "a" and "".
        while (args.size() < 40) {
            size_t e = rest.find('\0', b);
            args.push_back(rest.substr(b, std::min<size_t>(e, rest.size()) - b).substr(0, 256));
            if (e == std::string::npos)
                break;
            b = e + 1;
        }
    }
    check_parser(args, settings);
    check_main(args);
    return 0;
}
