// CDllLoader against a library the test build makes itself, and the failure messages.
#include "runtime/dll_loader.h"

#include "runtime/exceptions.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <string>

using namespace Vell;

namespace {

using AnswerFn = int (*)();

} // namespace

TEST(DllLoader, LoadsTheLibraryAndFindsItsFunction) {
    CDllLoader lib(VELL_TESTLIB_DIR, VELL_TESTLIB_NAME, "so");
    // The cast is unchecked: AnswerFn has to match the real signature of the exported function.
    auto answer = reinterpret_cast<AnswerFn>(lib.GetProc("vell_testlib_answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
}

TEST(DllLoader, MissingExportThrowsCode3AndTheLibraryStaysLoaded) {
    CDllLoader lib(VELL_TESTLIB_DIR, VELL_TESTLIB_NAME, "so");
    try {
        lib.GetProc("vell_testlib_missing");
        FAIL() << "no exception";
    } catch (const dlllExp& e) {
        EXPECT_EQ(e.GetCode(), 3u);
        std::string text = str(e.GetText());
        const std::string head = "CDllLoader::GetProc - error get the address of specific proc\n"
                                 "  proc name      = vell_testlib_missing\n"
                                 "  sys error code = ";
        // rfind with start 0 can match only at the very beginning, so this is a prefix test. The
        // number after the head is left out of the comparison.
        EXPECT_EQ(text.rfind(head, 0), 0u) << text;
        size_t desc = text.find("\n  sys error desc = ");
        ASSERT_NE(desc, std::string::npos) << text;
        // Searching from desc on makes sure the loader's message stands in the description, not
        // only in the name line above.
        EXPECT_NE(text.find("undefined symbol: vell_testlib_missing", desc), std::string::npos)
            << text;
        EXPECT_NE(text.back(), '\n');
    }
    // The failed lookup must leave the library open: an address asked for afterwards still has to
    // be callable.
    auto answer = reinterpret_cast<AnswerFn>(lib.GetProc("vell_testlib_answer"));
    EXPECT_EQ(answer(), 42);
}

TEST(DllLoader, LoadFailureShowsThePathAndItsBytes) {
    // path is base, name and extension joined, with a dot only when there is an extension; hex is
    // the same path byte by byte in uppercase, so the i of iconv.dll gives 69 and the dot 2E.
    struct Case {
        const char *base, *name, *ext, *path, *hex;
    } cases[] = {
        {"iconv", "", "dll", "iconv.dll", "69636F6E762E646C6C"},
        {"lib/", "conv", "", "lib/conv", "6C69622F636F6E76"},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        if (!*c.path) {
            // An empty path names the program itself on this system: that loads.
            EXPECT_NO_THROW(CDllLoader(c.base, c.name, c.ext));
            continue;
        }
        try {
            CDllLoader lib(c.base, c.name, c.ext);
            // ADD_FAILURE does not leave the test, so the remaining rows still run.
            ADD_FAILURE() << "loaded";
        } catch (const dlllExp& e) {
            // Code 1 is a failed load, while a missing export gives 3.
            EXPECT_EQ(e.GetCode(), 1u);
            std::string text = str(e.GetText());
            std::string head = std::string("CDllLoader::CDllLoader - error loading dynamic "
                                           "library\n"
                                           "  dll path       = ") +
                               c.path + "\n  path hex code  = " + c.hex + "\n  sys error code = ";
            EXPECT_EQ(text.rfind(head, 0), 0u) << text;
            size_t desc = text.find("\n  sys error desc = ");
            ASSERT_NE(desc, std::string::npos) << text;
            EXPECT_NE(text.find(std::string(c.path) + ": cannot open shared object file", desc),
                      std::string::npos)
                << text;
        }
    }
}
