// RunOptions: everything the switches decide, filled by the entry point, read by the pipeline.
#pragma once

#include "driver/file_lists.h"
#include "lanes/job.h"
#include "runtime/buffer.h"

#include <vector>

namespace Vell {

// One encoding inputs may be read in: a UTF-16 name is read as units, any other through its
// converter.
struct InputEncoding {
    nbuffer name;
    bool wide = false;
    bool big_endian = false;
    ConvHandle converter;
};

// The switches the lanes read are the job's (JobOptions); these are the run's own.
struct RunOptions : JobOptions {
    bool include_subfolders = false;
    bool use_stdio = false;
    bool to_stdout = false;
    bool show_file_counts = false;
    bool show_total = false;
    bool preview = false; // show what would change instead of writing anything
    ConvHandle argument_converter;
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

    // -ignore: walks skip what the ignore files leave out; -exclude:GLOB, each one given.
    bool ignore_files = false;
    std::vector<nbuffer> excludes;
};

} // namespace Vell
