// The Tcl library's first load, raced by several compiling threads.
#include "search/regex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Vell;

namespace {

// Compiles on several threads at once as a process's first regex work, so that they race
// for the library's first load; exits 0 when every compile worked.
void compile_on_threads_first() {
    constexpr int threads = 8;
    std::atomic<int> compiled{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            while (!go.load())
                std::this_thread::yield();
            const std::u16string pattern = u"a(b+)c";
            std::unique_ptr<CCompiledPattern> p(CCompiledPattern::Compile(
                pattern.data(), uint32_t(pattern.size()), REGEX_EXTENDED, false));
            if (p && p->sub_count() == 1)
                ++compiled;
        });
    go = true;
    for (std::thread& t : pool)
        t.join();
    std::exit(compiled.load() == threads ? 0 : 1);
}

TEST(TclLibrary, ConcurrentFirstCompilesLoadOnce) {
    // A fresh process of this test alone, where nothing has loaded the library yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(compile_on_threads_first(), ::testing::ExitedWithCode(0), "");
}

} // namespace
