// The switch names qln knows and the long forms that stand for them: the one table that the
// command line, the unknown-switch check and the command-line fuzzer's model all read.
#pragma once

namespace Vell {

// Every switch qln knows, ending in nullptr; any other name is refused, and an argument opening
// with "/" is a switch only after one of these names (else it is an absolute path).
extern const char* const SWITCH_NAMES[];

// The long forms Linux users type, each read as the switch it stands for (so known too).
extern const char* const LONG_FORMS[5][2];

} // namespace Vell
