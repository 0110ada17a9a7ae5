// Escaping names for a terminal; whether a stream is one is asked once per stream.
#include "driver/shown_names.h"

#include <unistd.h>

namespace Vell {

namespace {

// Both answers are taken together on the first call and kept, so a descriptor redirected later is
// not noticed. Any other stream counts as no terminal, and its names go out unescaped.
bool on_terminal(std::FILE* stream) {
    static const bool out = isatty(STDOUT_FILENO) == 1;
    static const bool err = isatty(STDERR_FILENO) == 1;
    return stream == stdout ? out : stream == stderr ? err : false;
}

// Three digits even for small values, so that a digit following in the name cannot be read as part
// of the escape: ESC (0x1B) gives \033.
void append_octal(nbuffer& out, unsigned char c) {
    out.push_back('\\');
    out.push_back(char('0' + (c >> 6)));
    out.push_back(char('0' + ((c >> 3) & 7)));
    out.push_back(char('0' + (c & 7)));
}

} // namespace

nbuffer EscapedName(const nbuffer& name) {
    static const char LETTERS[] = "abtnvfr"; // for 7 to 13
    nbuffer out;
    out.reserve(name.size() + 1);
    for (uint32_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // Doubled so that a backslash in the name cannot be mistaken for the start of an escape.
        if (c == '\\') {
            out.append("\\\\");
        } else if (c >= 7 && c <= 13) {
            out.push_back('\\');
            out.push_back(LETTERS[c - 7]);
        } else if (c < 0x20 || c == 0x7F) {
            append_octal(out, c);
        } else if (c == 0xC2 && i + 1 < name.size() &&
                   static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
            // Both bytes are escaped and the second is consumed here: C2 85 gives \302\205. C2
            // before any other byte is copied as it is, since it may begin a printable character.
            append_octal(out, c);
            append_octal(out, static_cast<unsigned char>(name[++i]));
        } else {
            out.push_back(char(c));
        }
    }
    return out;
}

nbuffer ShownName(const nbuffer& name, std::FILE* stream) {
    return on_terminal(stream) ? EscapedName(name) : name;
}

nbuffer EscapedNameIn(const nbuffer& text, const nbuffer& name) {
    // An empty name would match without moving `from` forward, and the loop below would never end.
    if (name.empty())
        return text;
    const nbuffer shown = EscapedName(name);
    if (shown == name)
        return text;
    nbuffer out;
    uint32_t from = 0;
    // The search resumes after the match in the source text, so escaped output is never searched
    // again.
    for (uint32_t at; (at = text.find(name, from)) != npos; from = at + name.size()) {
        out.append(text, from, at - from);
        out.append(shown);
    }
    out.append(text, from, npos);
    return out;
}

nbuffer WithShownName(const nbuffer& text, const nbuffer& name, std::FILE* stream) {
    return on_terminal(stream) ? EscapedNameIn(text, name) : text;
}

} // namespace Vell
