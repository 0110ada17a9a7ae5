// Command-line mistakes that end the run before any input is touched: a switch qln does not
// know (a typo would otherwise be ignored and the files rewritten anyway), and a find or
// replace switch whose text was given as the next argument, as other tools take it.
#pragma once

#include "driver/command_line.h"

namespace Vell {

// When a switch names none of the known ones, writes "[FATAL ERROR] unknown switch: ARG (qln
// -h lists the switches)" to standard error and returns true.
bool ReportUnknownSwitch(const CommandLine& cl);

// When a find or replace switch stands without its ":" and a file pattern follows it, writes
// "-f takes its text after a colon: -f:TEXT" (the switch as typed) to standard error and
// returns true. Asked only when the operation is incomplete, so `-f:x -t a.txt` still runs.
bool ReportTextAfterSpace(const CommandLine& cl);

} // namespace Vell
