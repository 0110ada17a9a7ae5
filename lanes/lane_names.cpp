// The lanes' names and -debug's settings.
#include "lanes/lane_names.h"

namespace Vell {

namespace {

struct LaneRow {
    LaneId lane;
    const char* name;
};

// LaneName and FindLane both scan this table, so a LaneId without a row prints as an empty name
// and cannot be forced.
const LaneRow LANES[] = {
    {LaneId::FilePool, "file-pool"},
    {LaneId::SpanRewrite, "span-rewrite"},
    {LaneId::LiteralStream, "literal-stream"},
    {LaneId::LiteralPieces, "literal-pieces"},
    {LaneId::PipePieces, "pipe-pieces"},
    {LaneId::RegexRuledOut, "regex-ruled-out"},
    {LaneId::RegexPiecesStream, "regex-pieces-stream"},
    {LaneId::RegexPiecesOverwrite, "regex-pieces-overwrite"},
    {LaneId::ConvPieces, "conv-pieces"},
    {LaneId::ByteLiteral, "byte-literal"},
    {LaneId::WholeSpliced, "whole-spliced"},
    {LaneId::WholeSplit, "whole-split"},
    {LaneId::WholeText, "whole-text"},
};

// A decimal number from `least` to `most`.
bool read_number(const nbuffer& s, uint32_t least, uint32_t most, uint32_t& n) {
    // Nine digits stay below 10^9, so v cannot wrap in 32 bits; leading zeros count towards the
    // nine.
    if (s.empty() || s.size() > 9)
        return false;
    uint32_t v = 0;
    for (uint32_t i = 0; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + uint32_t(s[i] - '0');
    }
    if (v < least || v > most)
        return false;
    // Written only on success: "threads=65" fails and leaves the cores as they were.
    n = v;
    return true;
}

bool apply(const nbuffer& setting, LaneControl& control) {
    // The first '=' splits the setting; a later one stays in the value.
    const uint32_t eq = setting.find('=');
    if (eq == npos)
        return false;
    const nbuffer key = setting.substr(0, eq), value = setting.substr(eq + 1);
    if (key == wrap("lane")) {
        // Assigned before the check, so an unknown name also clears a lane forced earlier.
        control.forced = FindLane(value);
        return bool(control.forced);
    }
    uint32_t n = 0;
    if (key == wrap("pieces")) {
        if (!read_number(value, 1, 1u << 30, n))
            return false;
        LaneLimits& l = control.limits;
        // With "pieces=16" the four piece sizes become 16 and both thresholds 1, while span_needle
        // keeps its value.
        l.piece_bytes = l.split_piece = l.literal_piece = l.span_piece = n;
        l.pieces_from = l.split_from = 1;
        return true;
    }
    if (key == wrap("threads"))
        return read_number(value, 1, 64, control.limits.cores);
    return false;
}

} // namespace

const char* LaneName(LaneId lane) {
    for (const LaneRow& row : LANES)
        if (row.lane == lane)
            return row.name;
    return "";
}

std::optional<LaneId> FindLane(const nbuffer& name) {
    for (const LaneRow& row : LANES)
        if (name == wrap(row.name))
            return row.lane;
    return std::nullopt;
}

// Settings apply from left to right, so a repeated one overrides the earlier, and those before a
// bad one stay in `control`.
bool ParseLaneSettings(const nbuffer& value, LaneControl& control, nbuffer& bad) {
    // For "pieces=4,threads=2" the settings start at 0 and 9. A trailing comma ends the loop, but
    // an empty setting between two commas reaches apply, which refuses it for want of '='.
    for (uint32_t at = 0; at < value.size();) {
        uint32_t end = value.find(',', at);
        if (end == npos)
            end = value.size();
        const nbuffer setting = value.substr(at, end - at);
        if (!apply(setting, control)) {
            bad = nbuffer(setting.data(), setting.size()); // a copy: `value` may go first
            return false;
        }
        at = end + 1;
    }
    return true;
}

} // namespace Vell
