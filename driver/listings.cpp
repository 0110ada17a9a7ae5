// -listenc and -listcmp: the registry and the compatibility groups in their column layouts.
#include "driver/listings.h"

#include "textconv/textconv.h"

#include "runtime/text.h"

#include <cstdio>

namespace Vell {

namespace {

// Both listings gather their whole text in one buffer from the entries that TTextConv enumerates
// through a cursor, then write it in one go. Columns are measured from the offset at which a field
// began, so that offset has to be taken before the field is appended.
const char RULE[] =
    "==============================================================================="
    "\n";
constexpr uint32_t NAME_WIDTH = 20;
constexpr uint32_t CODEPAGE_WIDTH = 11;
constexpr uint32_t COLUMN_WIDTH = 40;

// Blanks after `text` (already appended from `start`) up to `width` characters.
void pad(nbuffer& out, uint32_t start, uint32_t width) {
    // Text already at or over the width gets no blanks: a 45-character name in a 40-wide column is
    // neither cut nor set apart from what follows.
    while (out.size() - start < width)
        out.push_back(' ');
}

void write(const nbuffer& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void append_column(nbuffer& out, const nbuffer& name) {
    const uint32_t start = out.size();
    out += name;
    pad(out, start, COLUMN_WIDTH);
}

void append_group(nbuffer& out, const CompatGroup& group) {
    out += "\n-- ";
    out += group.name;
    out += " --\nFrom                                    To\n";
    out += RULE;
    const nbuffer any("<ANY>");
    const nbuffer blanks(COLUMN_WIDTH, ' ');
    // Each name is paired with itself, and `to` is not consulted.
    if (group.mutual) {
        for (const nbuffer& name : group.from) {
            append_column(out, name);
            out += name;
            out += '\n';
        }
        return;
    }
    if (group.from.empty() && group.to.empty())
        return;
    if (group.from.empty()) {
        bool first = true;
        for (const nbuffer& name : group.to) {
            if (first)
                append_column(out, any);
            else
                out += blanks;
            first = false;
            out += name;
            out += '\n';
        }
        return;
    }
    if (group.to.empty()) {
        bool first = true;
        for (const nbuffer& name : group.from) {
            // Only the first row carries "<ANY>"; later names need no padding, as nothing follows
            // them.
            if (first) {
                append_column(out, name);
                out += any;
            } else {
                out += name;
            }
            first = false;
            out += '\n';
        }
        return;
    }
    auto from = group.from.begin();
    auto to = group.to.begin();
    // The longer set decides the number of rows: three From names and one To name give three rows,
    // the last two with To left empty. When From runs out first, blanks hold its column.
    while (from != group.from.end() || to != group.to.end()) {
        if (from != group.from.end())
            append_column(out, *from++);
        else
            out += blanks;
        if (to != group.to.end())
            out += *to++;
        out += '\n';
    }
}

} // namespace

void PrintEncodingList() {
    nbuffer out("\nName                Codepage   Description\n");
    out += RULE;
    EnumCursor cursor;
    nbuffer name;
    EncInfo info;
    while (TTextConv::EnumEnc(cursor, name, info)) {
        uint32_t start = out.size();
        out += name;
        // A name of exactly 20 also breaks the line, since no blank would part it from "CP".
        // Moving `start` past the newline makes pad fill all 20 columns of the new line.
        if (name.size() >= NAME_WIDTH) {
            out += '\n';
            start = out.size();
        }
        pad(out, start, NAME_WIDTH);
        // "CP" counts towards the width: CP1200 takes 6 of the 11 columns and gets 5 blanks.
        start = out.size();
        out += "CP";
        AppendUInt(out, uint32_t(info.codepage));
        pad(out, start, CODEPAGE_WIDTH);
        out += info.description;
        out += '\n';
    }
    write(out);
}

void PrintCompatibilityList() {
    nbuffer out;
    EnumCursor cursor;
    CompatGroup group;
    while (TTextConv::EnumCompat(cursor, group))
        append_group(out, group);
    write(out);
}

} // namespace Vell
