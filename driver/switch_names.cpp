// The switch names qln knows and their long forms.
#include "driver/switch_names.h"

namespace Vell {

// Names stand without their one-character prefix, so --help is listed as "-help". The nullptr must
// stay last, as readers of the extern array have no other end mark.
const char* const SWITCH_NAMES[] = {
    "listenc",  "listcmp", "encarg", "f",     "fic",    "r",       "ric",     "rnnl", "rnnlic",
    "any",      "noexp",   "t",      "tu",    "tl",     "h",       "?",       "s",    "stdio",
    "stdout",   "frc",     "trc",    "encin", "encout", "force",   "unisign", "exp",  "preview",
    "-version", "-help",   "binary", "files", "files0", "recover", "sync",    "bak",  "j",
    "ignore",   "exclude", "debug",  "word",  "ff",     "tf",      nullptr};

// Each second entry must also stand in SWITCH_NAMES. The 5 is repeated in the header's
// declaration, so both change together.
const char* const LONG_FORMS[5][2] = {{"-preview", "preview"},
                                      {"-dry-run", "preview"},
                                      {"-bak", "bak"},
                                      {"-files0", "files0"},
                                      {"-jobs", "j"}};

} // namespace Vell
