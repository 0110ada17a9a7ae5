// CommandLine: the split into switches and patterns, lookups, and the "/" rule.
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <string>

using namespace Vell;

namespace {
// Parses literal argument arrays with CommandLine and checks which entries become switches, with
// or without values, and which become patterns. The three tests use the same switch characters,
// value separators and list of names, and pass the argument count by hand, so it must match the
// array. Buffers become std::string before they are compared.
std::string str(const nbuffer& b) {
    return std::string(b.c_str(), b.size());
}
// The constructor gets no count for this list: the null entry ends it.
const char* const NAMES[] = {"s", "f", "t", "?", nullptr};
} // namespace

TEST(CommandLine, SplitsSwitchesAndPatterns) {
    const char* argv[] = {"qln", "-f:a=b", "/s", "*.txt", "", "-T=x:y", "-", "/usr/x", "-f:2"};
    CommandLine cl(9, argv, "-/", ":=", 1, NAMES);
    EXPECT_EQ(str(cl.GetValue(wrap("F"))), "a=b");
    EXPECT_EQ(str(cl.GetValue(wrap("f"), 1)), "2");
    EXPECT_EQ(str(cl.GetValue(wrap("t"))), "x:y");
    EXPECT_TRUE(cl.HasSwitch(wrap("S")));
    EXPECT_EQ(str(cl.GetValue(wrap("s"))), "");
    // The result is an index into argv, program name included, so "/s" is 2. FindSwitchExact minds
    // case and finds no "S".
    EXPECT_EQ(cl.FindSwitch(wrap("s")), 2u);
    EXPECT_EQ(cl.FindSwitchExact(wrap("S")), npos);
    EXPECT_EQ(cl.FindSwitch(nbuffer()), npos);
    ASSERT_EQ(cl.GetArgumentCount(), 3u);
    EXPECT_EQ(str(cl.GetArgument(0)), "*.txt");
    EXPECT_EQ(str(cl.GetArgument(1)), "");
    EXPECT_EQ(str(cl.GetArgument(2)), "/usr/x");
    EXPECT_EQ(str(cl.GetArgument(3)), "");
}

TEST(CommandLine, NothingToParse) {
    const char* argv[] = {"qln"};
    CommandLine cl(1, argv, "-/", ":=", 1, NAMES);
    EXPECT_EQ(cl.GetArgumentCount(), 0u);
    EXPECT_FALSE(cl.HasSwitch(wrap("f")));
    EXPECT_FALSE(cl.Parse(0, argv));
}

TEST(CommandLine, UnknownNamesLongFormsAndTheEndOfSwitches) {
    const char* argv[] = {"qln", "-", "-S", "--long=v", "/nope", "-zz:1", "--", "-f:x", "--"};
    CommandLine cl(9, argv, "-/", ":=", 1, NAMES);
    // "-" alone is left to the caller; "/nope" is a path, not a switch
    EXPECT_EQ(cl.FindUnknownSwitch(), 3u);
    cl.RenameSwitch(wrap("-LONG"), wrap("t"));
    EXPECT_EQ(str(cl.GetValue(wrap("t"))), "v");
    // With "long" renamed to a listed name, the search passes "/nope" at 4 and stops at "-zz:1".
    EXPECT_EQ(cl.FindUnknownSwitch(), 5u);
    // after "--" everything is a pattern, a second "--" too
    EXPECT_FALSE(cl.HasSwitch(wrap("f")));
    ASSERT_EQ(cl.GetArgumentCount(), 3u);
    EXPECT_EQ(str(cl.GetArgument(0)), "/nope");
    EXPECT_EQ(str(cl.GetArgument(1)), "-f:x");
    EXPECT_EQ(str(cl.GetArgument(2)), "--");
    EXPECT_FALSE(cl.IsSwitch(6));
    EXPECT_TRUE(cl.IsSwitch(1));
}
