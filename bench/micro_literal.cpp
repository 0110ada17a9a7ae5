// Micro benchmarks of the literal scan and the two rebuilding forms on a 50 MB text of words.
// Throughput is reported per byte of input text (two bytes per unit).
#include "search/literal.h"

#include <benchmark/benchmark.h>

#include <random>

using namespace Vell;

namespace {

// 25 million units of lower-case words and spaces; "teh" once in about a thousand words.
const wbuffer& text() {
    static const wbuffer t = [] {
        const char16_t* words[] = {u"the",  u"quick", u"brown", u"fox",     u"jumps", u"over",
                                   u"lazy", u"dog",   u"and",   u"several", u"other", u"words"};
        std::mt19937 rng(7);
        wbuffer b;
        b.reserve(25000001);
        while (b.size() < 25000000 - 16) {
            b.append(rng() % 1000 == 0 ? u"teh" : words[rng() % 12]);
            b.push_back(u' ');
        }
        return b;
    }();
    return t;
}

wbuffer W(const char16_t* s) {
    return wbuffer(s);
}

void bytes(benchmark::State& state) {
    state.SetBytesProcessed(int64_t(state.iterations()) * text().size() * 2);
}

// Pure scans: nothing is found, so the in-place form only searches.
void BM_ScanExact(benchmark::State& state) {
    wbuffer t = text();
    for (auto _ : state)
        benchmark::DoNotOptimize(replace_all(t, W(u"zqx"), W(u"y"), 0, true));
    bytes(state);
}
void BM_ScanNocase(benchmark::State& state) {
    const wbuffer& t = text();
    for (auto _ : state)
        benchmark::DoNotOptimize(find_nocase(t, W(u"ZQX"), 0));
    bytes(state);
}

void BM_ExpandSparse(benchmark::State& state) {
    wbuffer out;
    for (auto _ : state)
        benchmark::DoNotOptimize(replace_all_into(text(), out, W(u"teh"), W(u"the"), 0));
    bytes(state);
}
void BM_ExpandNocaseSparse(benchmark::State& state) {
    wbuffer out;
    for (auto _ : state)
        benchmark::DoNotOptimize(replace_all_nocase_into(text(), out, W(u"TEH"), W(u"the"), 0));
    bytes(state);
}
void BM_ExpandDense(benchmark::State& state) {
    wbuffer out;
    for (auto _ : state)
        benchmark::DoNotOptimize(replace_all_into(text(), out, W(u"o"), W(u"00"), 0));
    bytes(state);
}

// In place on a private copy (made outside the timing) so that the one-buffer path runs.
template <bool Nocase>
void in_place(benchmark::State& state, const char16_t* n, const char16_t* r) {
    for (auto _ : state) {
        state.PauseTiming();
        wbuffer t = text();
        t.reserve(t.size() + 1); // a private block
        state.ResumeTiming();
        benchmark::DoNotOptimize(Nocase ? replace_all_nocase(t, W(n), W(r), 0, true)
                                        : replace_all(t, W(n), W(r), 0, true));
    }
    bytes(state);
}
void BM_InPlaceSparseSame(benchmark::State& state) {
    in_place<false>(state, u"teh", u"the");
}
void BM_InPlaceDenseShrink(benchmark::State& state) {
    in_place<false>(state, u"o", u"");
}
void BM_InPlaceDenseGrow(benchmark::State& state) {
    in_place<false>(state, u"o", u"00");
}
void BM_InPlaceNocaseDenseGrow(benchmark::State& state) {
    in_place<true>(state, u"O", u"00");
}

} // namespace

BENCHMARK(BM_ScanExact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanNocase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpandSparse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpandNocaseSparse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpandDense)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InPlaceSparseSame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InPlaceDenseShrink)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InPlaceDenseGrow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InPlaceNocaseDenseGrow)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
