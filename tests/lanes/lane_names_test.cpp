// -debug's settings: every lane's name reads back as that lane, the settings change only what
// they name, and a setting that is not one of them is refused with its own text.
#include "lanes/lane_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace Vell;

namespace {

// The round trip below covers just the lanes listed here, so a lane added to LaneId goes untested
// until it gets a row.
const LaneId ALL[] = {LaneId::FilePool,
                      LaneId::SpanRewrite,
                      LaneId::LiteralStream,
                      LaneId::LiteralPieces,
                      LaneId::RegexRuledOut,
                      LaneId::RegexPiecesStream,
                      LaneId::RegexPiecesOverwrite,
                      LaneId::ConvPieces,
                      LaneId::ByteLiteral,
                      LaneId::WholeSpliced,
                      LaneId::WholeSplit,
                      LaneId::WholeText};

} // namespace

TEST(Lanes, EveryNameReadsBackAsItsLane) {
    std::set<std::string> seen;
    for (LaneId lane : ALL) {
        const std::string name = LaneName(lane);
        ASSERT_FALSE(name.empty());
        // The second of insert's results is false for a name already in the set, so two lanes that
        // share a name fail here.
        EXPECT_TRUE(seen.insert(name).second) << name;
        const auto found = FindLane(nbuffer(name.c_str()));
        ASSERT_TRUE(found) << name;
        EXPECT_EQ(*found, lane) << name;
    }
    EXPECT_FALSE(FindLane(nbuffer("Whole-Text")));
    EXPECT_FALSE(FindLane(nbuffer("")));
}

TEST(Lanes, SettingsSetWhatTheyName) {
    LaneControl c;
    nbuffer bad;
    // An empty value is accepted and leaves the defaults: no lane forced, and cores at 0.
    ASSERT_TRUE(ParseLaneSettings(nbuffer(""), c, bad));
    EXPECT_FALSE(c.forced);
    const LaneLimits defaults;
    EXPECT_EQ(c.limits.piece_bytes, defaults.piece_bytes);
    EXPECT_EQ(c.limits.cores, 0u);

    ASSERT_TRUE(ParseLaneSettings(nbuffer("lane=conv-pieces,pieces=3,threads=5"), c, bad));
    ASSERT_TRUE(c.forced);
    EXPECT_EQ(*c.forced, LaneId::ConvPieces);
    // One pieces= value sets all four piece sizes. It also drops both thresholds to 1, so inputs
    // of a few bytes can take the threaded path.
    for (uint32_t piece :
         {c.limits.piece_bytes, c.limits.split_piece, c.limits.literal_piece, c.limits.span_piece})
        EXPECT_EQ(piece, 3u);
    EXPECT_EQ(c.limits.pieces_from, 1u);
    EXPECT_EQ(c.limits.split_from, 1u);
    EXPECT_EQ(c.limits.cores, 5u);
}

// The number must be whole, above zero and, for threads, below 65. An empty item between two
// commas is refused too, and after a good item just the bad one is reported.
TEST(Lanes, RefusesWhatItDoesNotKnow) {
    const struct {
        const char* value;
        const char* bad;
    } cases[] = {
        {"lane=fast", "lane=fast"},
        {"pieces=0", "pieces=0"},
        {"pieces=-1", "pieces=-1"},
        {"pieces=", "pieces="},
        {"pieces=4x", "pieces=4x"},
        {"threads=0", "threads=0"},
        {"threads=65", "threads=65"},
        {"threads=99999999999", "threads=99999999999"},
        {"lane", "lane"},
        {"pieces=3,,threads=2", ""},
        {"pieces=3,speed=2", "speed=2"},
    };
    for (const auto& t : cases) {
        LaneControl c;
        // Filled beforehand because one row expects an empty text: without it, a parser that never
        // wrote to bad would pass that row.
        nbuffer bad("unset");
        EXPECT_FALSE(ParseLaneSettings(nbuffer(t.value), c, bad)) << t.value;
        EXPECT_EQ(std::string(bad.c_str(), bad.size()), t.bad) << t.value;
    }
}
