// The help screens: the help text, written byte for byte, and for --help a row after it for
// each of the later switches. The manual page has the full reference.
//
// The two Chinese example lines are stored as GBK bytes, whatever the locale.
#include "driver/help.h"

#include <cstdio>
#include <string>

namespace Vell {

namespace {

// Two screens go to standard output from fixed text: the short one is this array alone, the long
// one adds a heading, a row for each entry of the switch table and a closing note. Row layout is
// computed when a row is written, while this text is already laid out by hand. No state is kept
// between calls, and each screen ends with a flush. Editing needs care with escapes: a printed
// backslash is written twice, and a \x escape swallows every hex digit after it, so a letter from
// a to f or a digit must not directly follow one.
const char HELP_TEXT[] =
    "\n"
    "===============================================================================\n"
    "    Quillon Ver 2.3.5.0312 - qln, find and replace for Linux\n"
    "    Sources and manual: the qln source tree (README.md, man/qln.1)\n"
    "===============================================================================\n"
    "Find string in files or pipe, and replace it to another string With Multi-\n"
    "charset encoding support.\n"
    "\n"
    "USAGE: qln [filePattern1 filePattern2 ...] {FindOption:StringToFind}\n"
    "           {ReplaceOption:StringToReplacement} [OtherOptions]\n"
    "\n"
    "===============================================================================\n"
    "FIND OPTIONs:\n"
    "  -f:      - find\n"
    "  -fic:    - find ignore case\n"
    "  -r:      - regular expresion find\n"
    "  -ric:    - regular expresion find ignore case\n"
    "  -rnnl:   - regular expresion find ignore newline\n"
    "  -rnnlic: - regular expresion find ignore newline ignore case\n"
    "  -any     - match anything in file, usually use to performing text encoding\n"
    "             convertion\n"
    "\n"
    "===============================================================================\n"
    "REPLACE OPTIONs:\n"
    "  -t:      - change the match to\"StringToReplacement\"\n"
    "  -tu:     - make the \"StringToReplacement\" upper case, and change the match\n"
    "             to it.\n"
    "  -tl:     - make the \"StringToReplacement\" lower case, and change the match\n"
    "             to it.\n"
    "  -h -?    - Is screen\n"
    "  NOTE: If find option you specified is a regular expresion method, the replace\n"
    "        option will support sub expressions (\\0-\\9) as well.\n"
    "\n"
    "===============================================================================\n"
    "CHARSET ENCODING OPTIONs:\n"
    "  -encin:  - specify charset encoding for the input text (file or pipe).\n"
    "               DEFAULT: use current system's default codepage.\n"
    "  -encout: - specify charset encoding for the output text.\n"
    "               DEFAULT: same as \"-encin\".\n"
    "  -encarg: - specify charset encoding of the find and replace options.\n"
    "               DEFAULT: current system's default codepage.\n"
    "  -unisign - if the output encoding is unicode (i.e. UCS-2, UTF-8/16, etc.),\n"
    "             then add BOM signature to the file.\n"
    "  -listenc - list all accepted charset encoding names.\n"
    "  -listcmp - list all compatible encoding convertion combination.\n"
    "  -force   - enforce the text encoding convertion specified by \"-encin\" and\n"
    "             \"-encout\", even if it is not compatible.\n"
    "\n"
    "===============================================================================\n"
    "OTHER OPTIONs:\n"
    "  -s       - include sub folders\n"
    "  -exp     - enable the memory expand algorithm, will double the memory usage,\n"
    "             but MUCH quick in many case. Now Default.\n"
    "  -noexp   - disable the memory expension algorithm, see also: -exp.\n"
    "  -stdio   - get input from standard input device (keyboard and pipe),\n"
    "             and put the results to standard output device.\n"
    "             default when file pattern is omitted.\n"
    "  -stdout  - get input from file(s) as normally, but put the results to\n"
    "             standard output device.\n"
    "  -frc     - show File Replacements Count\n"
    "  -trc     - show Total Replacements Count\n"
    "\n"
    "===============================================================================\n"
    "POSIX and perl style Regular Expression:\n"
    "\n"
    "  - \"find - replace\" fully support POSIX.2 Extended and Perl style Regular\n"
    "     Expresion. Here is a list of they character classes:\n"
    "       POSIX           perl       Description\n"
    "       --------------------------------------------------------------------\n"
    "       [:alnum:]                  letters and digits\n"
    "       [:alpha:]       \\a         letters\n"
    "       [:lower:]       \\l         lowercase letters\n"
    "       [:upper:]       \\u         uppercase letters\n"
    "       [:blank:]                  space and tab characters\n"
    "       [:space:]       \\s         whitespace characters\n"
    "       [:cntrl:]                  control characters\n"
    "       [:digit:]       \\d         decimal digits\n"
    "       [:xdigit:]      \\x         hexadecimal digits\n"
    "       [:graph:]                  printable characters excluding space\n"
    "       [:print:]       \\p         printable characters including space\n"
    "       [:punct:]                  punctuation characters\n"
    "\n"
    "  - And here a some special char classes in perl:\n"
    "       perl   POSIX equivalent  Description\n"
    "       --------------------------------------------------------------------\n"
    "       \\o     [0-7]             octal digit\n"
    "       \\O     [^0-7]            non-octal digit\n"
    "       \\w     [[:alnum:]_]      word character\n"
    "       \\W     [^[:alnum:]_]     non-word character\n"
    "       \\A     [^[:alpha:]]      non-alphabetic character\n"
    "       \\L     [^[:lower:]]      non-lowercase character\n"
    "       \\U     [^[:upper:]]      non-uppercase character\n"
    "       \\S     [^[:space:]]      non-whitespace character\n"
    "       \\D     [^[:digit:]]      non-digit\n"
    "       \\X     [^[:xdigit:]]     non-hex digit\n"
    "       \\P     [^[:print:]]      non-printable characters\n"
    "       \\<     [^[:alpha:]_]     begin of word\n"
    "       \\>     [^[:alnum:]_]     end of word\n"
    "\n"
    "  - note: posix char class must working in the square brackets. contrary,\n"
    "          perl's must stay outside of the brackets.\n"
    "\n"
    "  - And several alias has been created to help input some special char:\n"
    "       perl style    POSIX style     Description\n"
    "       -----------------------------------------------------------------------\n"
    "       \\\"            [:dq:]          double quotation\n"
    "       \\'            [:sq:]          single quotation\n"
    "       \\t            [:tb:]          table\n"
    "       \\n            [:nl:]          new line (0x0A)\n"
    "       \\r            [:rt:]          return (0x0D)\n"
    "       \\b            [:bs:]          backspace\n"
    "\n"
    "    NOTE: the posix style alias also available on /t, /tu and /tl when using\n"
    "          the regex (\"/r\" and \"/ric\") match.\n"
    "\n"
    "===============================================================================\n"
    "TCL 8.2 Compatibal ARE expression:\n"
    "\n"
    "  - Use '***:' prefix with -r:, -ric:, -rnnl: or -rnnlic: to enable Advanced\n"
    "    Regular Expression mode. The ARE mode have more powerful expression then\n"
    "    POSIX BRE and ERE rule. And it has it's own char classes. More info at:\n"
    "    Tcl's re_syntax manual page (man 3tcl re_syntax or man n re_syntax).\n"
    "\n"
    "===============================================================================\n"
    "RETURN CODE:\n"
    "  -1  - error occured when performing replacement.\n"
    "   0  - replacement has been done successfully.\n"
    "   1  - nothing to replace (pattern not found).\n"
    "\n"
    "===============================================================================\n"
    "SWITCH PREFIX and SUFFIX:\n"
    "  * All switchs (options) are case-insensitive (i.e: \"-fic:\" or \"-FIC:\")\n"
    "  * Switch Prefix can be either \"-\" or \"/\" (i.e: \"/s\" or \"-s\")\n"
    "  * Switch Suffix can be either \":\" or \"=\" (i.e: \"/f:\", \"/f=\", \"-f:\" or \"-f=\")\n"
    "\n"
    "===============================================================================\n"
    "EXAMPLEs:\n"
    "  qln *.txt *.htm -f:teh -t:the\n"
    "  qln *.txt -fic:\"My Dir\" -tu:\"%ROOTDIR%\"\n"
    "  qln *.cpp *.h -r:\"***:(#define.*?)MY_DEF\" /t:\"\\1HER_DEF\"\n"
    "  type server.log | qln /r:\"Connected.*218.79\" /t:\"**Attack** \\0\"\n"
    "  type server.log | qln /r:\"^(Smith|James).*\\n\" /t\n"
    "  unzip -l *.zip | qln /r:\"^(.{22}:\\d\\d\\s*|(A|  \\a| -|.*files$).*\\n)\" /t\n"
    "  qln *.txt /s /any /encin:gbk /encout:utf-8\n"
    "  qln *.log /any /encin:ucs-2 /encout:gbk /stdout | OtherApp.exe ...\n"
    "  qln *.txt *.htm -r:\"\xD5\xC5(\\a+/>)\" -t:\"\xC0\xEE\\1\"\n"
    "  qln *.txt *.htm -r:\"[\xC4\xE3\xCE\xD2\xCB\xFB\xCB\xFD\xCB\xFC]\xC3\xC7\" "
    "-t:\"\xC5\xF3\xD3\xD1\xC3\xC7\"\n";

// The switches of --help after the help screen: one row each, the text's later lines after
// line feeds.
struct SwitchRow {
    // Printed as it stands after an indent of two spaces. It can be at most 14 characters long,
    // since the indent and the name share the 16 columns before the dash. The longest names now,
    // such as "-exclude:GLOB", have 13.
    const char* name;
    // Nothing wraps this text, so a line feed goes wherever a new line is wanted. It holds no
    // indent for the later lines and no line feed at its end; write_row supplies both, and a final
    // one here would leave an extra line of blanks.
    const char* text;
};
// Rows are printed in this order. The table is only text: the switches themselves are recognised
// elsewhere, so a row added here describes a switch without making it work, and a changed switch
// needs its row changed by hand. "-encin" appears although the main help text has it too, because
// this row covers its form with several encodings.
const SwitchRow LINUX_SWITCHES[] = {
    {"-word", "-f, -fic and regular expressions match whole words only"},
    {"-ff:FILE", "the find text is FILE's content, exactly as written"},
    {"-tf:FILE", "the replacement is FILE's content, exactly as written"},
    {"-encin:A,B", "read each input in the first encoding that decodes it,\n"
                   "and write it back in that one"},
    {"-preview", "write nothing; show what would change as a unified diff\n"
                 "(also --preview and --dry-run)"},
    {"-bak[:SUFFIX]", "keep each original beside its file, named with SUFFIX\n"
                      "added (default \"~\"; also --bak[=SUFFIX])"},
    {"-files:LIST", "also take the files named in LIST, one a line\n"
                    "(\"-\": standard input)"},
    {"-files0:LIST", "as -files, the names separated by NUL bytes\n"
                     "(also --files0=LIST)"},
    {"-binary", "also process found files that hold NUL bytes"},
    {"-ignore", "walks skip what git's ignore files leave out"},
    {"-exclude:GLOB", "walks skip the files and folders GLOB matches (a name,\n"
                      "or a path from here with \"/\"; may be repeated)"},
    {"-recover", "put back the originals that interrupted rewrites left"},
    {"-sync", "flush each step of a rewrite to the device"},
    {"-j[:N]", "work on N files at a time (default: one per core;\n"
               "also --jobs=N)"},
    {"-debug[:SET]", "say on standard error how each input is processed\n"
                     "(SET forces and shrinks that: see the manual)"},
    {"--version", "print the versions of qln and of its libraries"},
    {"--", "end of the switches: what follows is file patterns"},
};

// Where a row's text starts, and so its later lines.
constexpr size_t TEXT_COLUMN = 18;

// Builds the whole row in one string and writes it in one go. It expects the output to be at the
// start of a line, and leaves it there for the next row. Flushing is left to PrintLongHelp.
void write_row(const SwitchRow& row) {
    // The name must become a std::string first: a literal and a char pointer cannot be added.
    std::string out = "  " + std::string(row.name);
    // Pads with blanks to 16 characters, two short of the text column because "- " fills those.
    // For "-word" the string has 2 + 5 = 7 characters and gets 9 blanks. resize also cuts, so a
    // name over 14 characters would lose its end without any error.
    out.resize(TEXT_COLUMN - 2, ' ');
    // Brings the string to exactly TEXT_COLUMN characters, so the first line of text starts where
    // the later ones are indented to.
    out += "- ";
    // Stops at the terminating NUL; an empty text would still give a row with the name and the
    // dash.
    for (const char* p = row.text; *p; ++p) {
        out += *p;
        // The line feed is already copied, so the blanks open the new line. In the "-encin:A,B"
        // row, "and write it back in that one" thus starts after 18 blanks, right under "read".
        if (*p == '\n')
            out.append(TEXT_COLUMN, ' ');
    }
    // Ends the last line of the row, as the table's texts carry no line feed there.
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
}

} // namespace

// Serves both an explicit request for help and a command line without a complete operation; run
// returns 1 after either.
void PrintHelp() {
    // sizeof counts the bytes only because HELP_TEXT is an array; for a pointer it would give the
    // pointer's size. The 1 taken off is the terminating NUL. The text contains percent signs, as
    // in "%ROOTDIR%", so it must not be passed as a printf format.
    std::fwrite(HELP_TEXT, 1, sizeof HELP_TEXT - 1, stdout);
    std::fflush(stdout);
}

// Reached through the table of printouts in run, so it has to take no arguments and return
// nothing. It runs before any encoding switch is looked at, so those do not affect the bytes
// printed, and run then returns 0.
void PrintLongHelp() {
    // The same bytes as PrintHelp writes, but with the flush left until the whole screen is done.
    std::fwrite(HELP_TEXT, 1, sizeof HELP_TEXT - 1, stdout);
    // The help text ends with a line feed, so the first one here makes a blank line before the
    // ruler. fputs adds none of its own; the one after the heading puts the first row at the start
    // of a line.
    std::fputs("\n"
               "===============================================================================\n"
               "LINUX OPTIONs:\n",
               stdout);
    // The loop takes its bounds from the array, so a new row needs no count to be updated.
    for (const SwitchRow& row : LINUX_SWITCHES)
        write_row(row);
    // The note matches the order in run, where unknown switches are reported before anything else
    // is acted on. That covers --help as well: together with an unknown switch it ends in that
    // report and not in this screen.
    std::fputs("  NOTE: an unknown switch ends the run before any file is touched.\n"
               "        More in the manual: man qln.\n",
               stdout);
    // One flush covers the help text, the heading, the rows and the note.
    std::fflush(stdout);
}

} // namespace Vell
