// RunOptions: everything the switches decide, filled by the entry point, read by the pipeline.
#pragma once

#include "driver/file_lists.h"
#include "lanes/lane_names.h"
#include "runtime/buffer.h"
#include "runtime/counted_ptr.h"
#include "textconv/textconv.h"

#include <vector>

namespace Vell {

enum class FindMode { None = 0, Literal = 1, LiteralNoCase = 2, Regex = 3, Any = 4 };

using ConvHandle = counted_ptr<TTextConv>;

// One encoding inputs may be read in: a UTF-16 name is read as units, any other through its
// converter.
struct InputEncoding {
    nbuffer name;
    bool wide = false;
    bool big_endian = false;
    ConvHandle converter;
};

struct RunOptions {
    FindMode mode = FindMode::None;
    bool regex_ignore_case = false;
    bool regex_ignore_newline = false;
    wbuffer find_text;
    bool replace_given = false;
    wbuffer replacement;
    bool expand = true;
    bool include_subfolders = false;
    bool use_stdio = false;
    bool to_stdout = false;
    bool show_file_counts = false;
    bool show_total = false;
    bool force = false;
    bool unisign = false;
    bool preview = false; // show what would change instead of writing anything
    ConvHandle argument_converter;
    nbuffer input_encoding;
    bool input_wide = false;
    bool input_big_endian = false;
    ConvHandle input_converter;
    nbuffer output_encoding;
    bool output_wide = false;
    bool output_big_endian = false;
    ConvHandle output_converter;
    // -encin's names after the first, in order: an input that the first does not decode
    // strictly is read in the first of these that does.
    std::vector<InputEncoding> later_encodings;
    bool output_given = false; // -encout: inputs are written in it, whichever name read them
    std::vector<nbuffer> file_patterns;
    std::vector<FileListSource> file_lists; // -files and -files0, in command-line order
    bool include_binary = false;            // -binary: found files with NUL bytes count too
    bool sync = false;     // -sync: every rewrite step reaches the device before the next
    bool backup = false;   // -bak[:SUFFIX]: originals kept as path + backup_suffix
    nbuffer backup_suffix; // "~" unless given
    bool words = false;    // -word: a match counts only where it stands as a whole word
    uint32_t jobs = 0;     // -j:N: at most N threads over the files; 0: one per online core

    // -ignore: walks skip what the ignore files leave out; -exclude:GLOB, each one given.
    bool ignore_files = false;
    std::vector<nbuffer> excludes;
    LaneControl lanes; // -debug
};

} // namespace Vell
