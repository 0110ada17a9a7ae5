// COpenFile holding a found name to what its listing saw: a name swapped for a link or for
// another file in between opens nothing, and the file behind it is left as it was.
#include "fs/open_file.h"

#include "scratch.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace Vell;
using namespace fs_test;

namespace {

class OpenListed : public Scratch {};

std::optional<FileIdentity> seen_at(const std::string& name, bool link) {
    struct stat st;
    if (stat(name.c_str(), &st) != 0)
        return std::nullopt;
    return FileIdentity::Of(st, link);
}

TEST_F(OpenListed, OpensOnlyTheFileTheListingSaw) {
    struct Case {
        const char* what;
        bool listed_as_link; // x.txt is a link to own.txt when listed, else a file
        bool missing;        // x.txt does not exist when listed
        std::function<void()> change;
        bool follow;
        bool opens;
        const char* read;
    };
    auto to_other = [] {
        unlink("x.txt");
        ASSERT_EQ(symlink("other.txt", "x.txt"), 0);
    };
    const Case cases[] = {
        {"file kept", false, false, [] {}, false, true, "mine"},
        {"file swapped for a link", false, false, to_other, false, false, ""},
        {"file renamed over", false, false, [] { ASSERT_EQ(rename("spare.txt", "x.txt"), 0); },
         false, false, ""},
        {"missing name made a link", false, true, to_other, false, false, ""},
        {"link kept", true, false, [] {}, true, true, "own"},
        {"link retargeted", true, false, to_other, true, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink("x.txt");
        file("other.txt", "secret");
        file("own.txt", "own");
        file("spare.txt", "spare");
        if (c.listed_as_link)
            ASSERT_EQ(symlink("own.txt", "x.txt"), 0);
        else if (!c.missing)
            file("x.txt", "mine");
        const std::optional<FileIdentity> listed = seen_at("x.txt", c.listed_as_link);
        c.change();
        COpenFile f;
        ASSERT_EQ(f.Open(nb("x.txt"), true, false, c.follow, listed ? &*listed : nullptr), c.opens);
        if (c.opens) {
            bbuffer bytes;
            f.Read(bytes);
            EXPECT_EQ(str(bytes), c.read);
        }
        EXPECT_EQ(content("other.txt"), "secret");
    }
}

TEST_F(OpenListed, ANamedFileFollowsItsLink) {
    file("other.txt", "secret");
    ASSERT_EQ(symlink("other.txt", "x.txt"), 0);
    COpenFile f;
    ASSERT_TRUE(f.Open(nb("x.txt"), true, false));
    bbuffer bytes;
    f.Read(bytes);
    EXPECT_EQ(str(bytes), "secret");
}

} // namespace
