// The two encoding listings: -listenc (the registry) and -listcmp (the compatibility groups).
//
// Both write narrow bytes to standard output in fixed columns and fail only for lack of
// memory.
#pragma once

namespace Vell {

// The header, then one row per registry entry: name (20 columns, or a line of its own when it
// is longer), "CP" + code page (11 columns), description.
void PrintEncodingList();

// One block per compatibility group: title, header, then the From and To columns (40 columns
// wide) as the group's kind asks, "<ANY>" standing for an empty set.
void PrintCompatibilityList();

} // namespace Vell
