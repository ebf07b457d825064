// Benchmarks of the fast and the plain path, with memcpy of the page and
// Leptonica's closest equivalents as baselines measured in the same run.
//
// Names are Case/page/layout/path. Every fast case carries its ratios as
// counters (plain_x, lept_x: times faster than the plain path and than
// Leptonica; memcpy_x: times the memcpy of the page), against the medians of
// its baselines, which run first. After the run the binary prints one table
// of medians and ratios, all from this run. --size-sweep runs the class 4
// pipeline and ImageType on text pages of growing size instead, for the plot.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_pages.h"
#include "classify/classifier.h"
#include "classify/run_stat.h"
#include "common/corrections.h"
#include "fast/driver.h"
#include "fast/run_stat.h"
#include "interface/preprocess.h"
#if defined(KVPRE32_HAVE_LEPTONICA)
#include "leptonica_baseline.h"
#endif

namespace kvpre::bench {
namespace {

struct Page {
    BenchPage page;
#if defined(KVPRE32_HAVE_LEPTONICA)
    LeptonicaPage *lept = nullptr;
#endif
};

std::vector<std::unique_ptr<Page>> pages;

std::vector<Region> &Layout(Page &p, bool grid) {
    return grid ? p.page.grid : p.page.whole;
}

// Seconds spent in the timed work of the benchmark running now, kept by the
// loops below so that the fast cases can state their ratios as counters.
double workSeconds = 0;

using Clock = std::chrono::steady_clock;

// Runs work on a fresh copy of the page each iteration; the copy is not timed.
template <typename Work>
void InPlace(benchmark::State &state, Page &p, Work work) {
    for (auto _ : state) {
        state.PauseTiming();
        p.page.Restore();
        state.ResumeTiming();
        const auto start = Clock::now();
        benchmark::DoNotOptimize(work());
        benchmark::ClobberMemory();
        workSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    p.page.Restore();
}

template <typename Work>
void Loop(benchmark::State &state, Work work) {
    const auto start = Clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(work());
    workSeconds += std::chrono::duration<double>(Clock::now() - start).count();
}

void SetBytes(benchmark::State &state, const Page &p) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(p.page.pristine.size()));
}

// The steps of the classes on their own, one region.
enum class Family { Dilate3, Erode3, Speck2, Speck3 };

Step FamilyStep(Family family) {
    switch (family) {
        case Family::Dilate3:
            return {StepKind::Dilate, 3};
        case Family::Erode3:
            return {StepKind::Erode, 3};
        case Family::Speck2:
            return {StepKind::Speck, 2};
        default:
            return {StepKind::Speck, 3};
    }
}

const char *FamilyName(Family family) {
    switch (family) {
        case Family::Dilate3:
            return "Dilate3x2";
        case Family::Erode3:
            return "Erode3x2";
        case Family::Speck2:
            return "Speck2";
        default:
            return "Speck3";
    }
}

class Collector;
Collector *collector = nullptr;
void SetRatios(benchmark::State &state, const std::string &name, double fastMs);

// The fast cases are registered after every baseline, so that when one runs
// the medians of its baselines in this run are known and its ratios can be
// stated as counters: plain_x and lept_x (times faster than the plain path
// and than Leptonica) and memcpy_x (times the memcpy of the page).
std::vector<std::pair<std::string, std::function<void(benchmark::State &)>>> fastCases;

void RegisterNow(const std::string &name, std::function<void(benchmark::State &)> body) {
    benchmark::RegisterBenchmark(name.c_str(), body)->Unit(benchmark::kMillisecond)->UseRealTime();
}

void Register(const std::string &name, std::function<void(benchmark::State &)> body) {
    const std::string suffix = "/fast";
    if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return RegisterNow(name, body);
    fastCases.emplace_back(name, [name, body](benchmark::State &state) {
        workSeconds = 0;
        body(state);
        if (state.iterations() > 0)
            SetRatios(state, name, 1e3 * workSeconds / static_cast<double>(state.iterations()));
    });
}

void RegisterPage(Page &p, bool withGrid, bool withFamilies) {
    const std::string page = p.page.name;
    Register("Memcpy/" + page + "/whole/memcpy", [&p](benchmark::State &state) {
        for (auto _ : state) {
            std::memcpy(p.page.pixels.data(), p.page.pristine.data(), p.page.pristine.size());
            benchmark::ClobberMemory();
        }
        SetBytes(state, p);
    });
    for (bool grid : {false, true}) {
        if (grid && !withGrid) continue;
        const std::string layout = grid ? "/grid600" : "/whole";
        Register("ImageType/" + page + layout + "/fast", [&p, grid](benchmark::State &state) {
            PageImage *image = p.page.Use(Layout(p, grid));
            Loop(state, [&] { return ClassifyPageFast(*image); });
            SetBytes(state, p);
        });
        Register("ImageType/" + page + layout + "/plain", [&p, grid](benchmark::State &state) {
            PageImage *image = p.page.Use(Layout(p, grid));
            for (auto _ : state) benchmark::DoNotOptimize(ClassifyPage(*image));
            SetBytes(state, p);
        });
        for (int type : {0, 1, 3, 4}) {
            const std::string name = "Class" + std::to_string(type) + "/" + page + layout;
            Register(name + "/fast", [&p, grid, type](benchmark::State &state) {
                PageImage *image = p.page.Use(Layout(p, grid));
                InPlace(state, p, [&] { return PreProcessPageFast(*image, type); });
                SetBytes(state, p);
            });
            Register(name + "/plain", [&p, grid, type](benchmark::State &state) {
                PageImage *image = p.page.Use(Layout(p, grid));
                InPlace(state, p, [&] { return PreProcessPage(*image, type); });
                SetBytes(state, p);
            });
        }
    }
#if defined(KVPRE32_HAVE_LEPTONICA)
    Register("ImageType/" + page + "/whole/leptonica", [&p](benchmark::State &state) {
        for (auto _ : state) {
            benchmark::DoNotOptimize(LeptHorizontalRuns(p.lept));
            benchmark::DoNotOptimize(LeptVerticalRuns(p.lept));
        }
    });
    for (int type : {0, 1, 3, 4}) {
        const std::string name = "Class" + std::to_string(type) + "/" + page + "/whole";
        Register(name + "/leptonica", [&p, type](benchmark::State &state) {
            for (auto _ : state) benchmark::DoNotOptimize(LeptClass(p.lept, type, false));
        });
        Register(name + "/leptonica_dwa", [&p, type](benchmark::State &state) {
            for (auto _ : state) benchmark::DoNotOptimize(LeptClass(p.lept, type, true));
        });
    }
#endif
    if (!withFamilies) return;
    // The operation families on their own, one region.
    Register("HorizontalRuns/" + page + "/whole/fast", [&p](benchmark::State &state) {
        PageImage *image = p.page.Use(p.page.whole);
        Loop(state, [&] { return HorizontalRunHistogramFast(*image, p.page.whole[0]); });
    });
    Register("HorizontalRuns/" + page + "/whole/plain", [&p](benchmark::State &state) {
        PageImage *image = p.page.Use(p.page.whole);
        for (auto _ : state) benchmark::DoNotOptimize(HorizontalRunHistogram(*image, p.page.whole[0]));
    });
    Register("VerticalRuns/" + page + "/whole/fast", [&p](benchmark::State &state) {
        PageImage *image = p.page.Use(p.page.whole);
        Loop(state, [&] { return VerticalRunHistogramFast(*image, p.page.whole[0]); });
    });
    Register("VerticalRuns/" + page + "/whole/plain", [&p](benchmark::State &state) {
        PageImage *image = p.page.Use(p.page.whole);
        for (auto _ : state) benchmark::DoNotOptimize(VerticalRunHistogram(*image, p.page.whole[0]));
    });
#if defined(KVPRE32_HAVE_LEPTONICA)
    Register("HorizontalRuns/" + page + "/whole/leptonica", [&p](benchmark::State &state) {
        for (auto _ : state) benchmark::DoNotOptimize(LeptHorizontalRuns(p.lept));
    });
    Register("VerticalRuns/" + page + "/whole/leptonica", [&p](benchmark::State &state) {
        for (auto _ : state) benchmark::DoNotOptimize(LeptVerticalRuns(p.lept));
    });
#endif
    for (Family family : {Family::Dilate3, Family::Erode3, Family::Speck2, Family::Speck3}) {
        const std::string name = std::string(FamilyName(family)) + "/" + page + "/whole";
        Register(name + "/fast", [&p, family](benchmark::State &state) {
            PageImage *image = p.page.Use(p.page.whole);
            const Correction steps = Chain(FamilyStep(family));
            InPlace(state, p, [&] { return PreProcessPageFast(*image, steps); });
        });
        Register(name + "/plain", [&p, family](benchmark::State &state) {
            PageImage *image = p.page.Use(p.page.whole);
            const Correction steps = Chain(FamilyStep(family));
            InPlace(state, p, [&] { return PreProcessPage(*image, steps); });
        });
#if defined(KVPRE32_HAVE_LEPTONICA)
        if (family == Family::Dilate3 || family == Family::Erode3) {
            const bool dilate = family == Family::Dilate3;
            Register(name + "/leptonica", [&p, dilate](benchmark::State &state) {
                for (auto _ : state)
                    benchmark::DoNotOptimize(dilate ? LeptDilate(p.lept, 3, false)
                                                    : LeptErode(p.lept, 3, false));
            });
            Register(name + "/leptonica_dwa", [&p, dilate](benchmark::State &state) {
                for (auto _ : state)
                    benchmark::DoNotOptimize(dilate ? LeptDilate(p.lept, 3, true)
                                                    : LeptErode(p.lept, 3, true));
            });
        } else {
            const int r = family == Family::Speck2 ? 2 : 3;
            Register(name + "/leptonica", [&p, r](benchmark::State &state) {
                for (auto _ : state) benchmark::DoNotOptimize(LeptSpeck(p.lept, r));
            });
        }
#endif
    }
}

// Medians (or single runs) of real time per iteration in ms, by name.
class Collector : public benchmark::ConsoleReporter {
  public:
    Collector() : ConsoleReporter(OO_Tabular) {}
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const std::string name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                times[name] = run.GetAdjustedRealTime();
            else if (run.run_type == Run::RT_Iteration && !times.count(name))
                times[name] = run.GetAdjustedRealTime();
        }
    }
};

double Lookup(const std::map<std::string, double> &times, const std::string &name) {
    auto it = times.find(name);
    return it == times.end() ? 0.0 : it->second;
}

// The baselines of a case: the plain path, the faster Leptonica variant (on
// the whole page, also for the grid), and memcpy of the page, in ms.
struct Baselines {
    double plain = 0;
    double lept = 0;
    double memcpyTime = 0;
};

Baselines BaselinesOf(const std::map<std::string, double> &times, const std::string &base) {
    Baselines b;
    b.plain = Lookup(times, base + "/plain");
    std::string leptBase = base;
    const auto grid = leptBase.find("/grid600");
    if (grid != std::string::npos) leptBase.replace(grid, 8, "/whole");
    b.lept = Lookup(times, leptBase + "/leptonica");
    const double dwa = Lookup(times, leptBase + "/leptonica_dwa");
    if (dwa > 0 && (b.lept <= 0 || dwa < b.lept)) b.lept = dwa;
    const auto slash = base.find('/');
    const auto pageEnd = base.find('/', slash + 1);
    b.memcpyTime = Lookup(times, "Memcpy/" + base.substr(slash + 1, pageEnd - slash - 1) + "/whole/memcpy");
    return b;
}

void SetRatios(benchmark::State &state, const std::string &name, double fastMs) {
    if (!collector || fastMs <= 0) return;
    const Baselines b = BaselinesOf(collector->times, name.substr(0, name.size() - 5));
    if (b.plain > 0) state.counters["plain_x"] = b.plain / fastMs;
    if (b.lept > 0) state.counters["lept_x"] = b.lept / fastMs;
    if (b.memcpyTime > 0) state.counters["memcpy_x"] = fastMs / b.memcpyTime;
}

std::string Ratio(double a, double b) {
    if (a <= 0 || b <= 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", a / b);
    return text;
}

void PrintTable(const std::map<std::string, double> &times) {
    // Rows: every case/page/layout that has a fast time.
    std::printf("\n%-34s %10s %10s %10s %9s %9s %9s\n", "case/page/layout", "fast ms", "plain ms", "lept ms",
                "plain/fast", "lept/fast", "fast/memcpy");
    for (const auto &[name, fastTime] : times) {
        const std::string suffix = "/fast";
        if (name.size() < suffix.size() ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string base = name.substr(0, name.size() - suffix.size());
        // Leptonica works on the whole page: the grid rows compare with it too.
        const Baselines b = BaselinesOf(times, base);
        const double plain = b.plain, lept = b.lept, memcpyTime = b.memcpyTime;
        std::printf("%-34s %10.3f %10.3f %10.3f %9s %9s %9s\n", base.c_str(), fastTime, plain, lept,
                    Ratio(plain, fastTime).c_str(), Ratio(lept, fastTime).c_str(),
                    Ratio(fastTime, memcpyTime).c_str());
    }
    // Scaling: 600 dpi against 300 dpi, and the grid against one region.
    std::printf("\n%-34s %12s %12s\n", "fast path, case", "600/300 dpi", "grid/whole");
    for (const char *work : {"ImageType", "Class0", "Class1", "Class3", "Class4"}) {
        const std::string w = work;
        const double t300 = Lookup(times, w + "/text300/whole/fast");
        const double t600 = Lookup(times, w + "/text600/whole/fast");
        const double g300 = Lookup(times, w + "/text300/grid600/fast");
        std::printf("%-34s %12s %12s\n", (w + " (text)").c_str(), Ratio(t600, t300).c_str(),
                    Ratio(g300, t300).c_str());
    }
}

}  // namespace
}  // namespace kvpre::bench

int main(int argc, char **argv) {
    using namespace kvpre::bench;
    bool sweep = false;
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--size-sweep") == 0)
            sweep = true;
        else
            args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    auto add = [](BenchPage page) {
        auto p = std::make_unique<Page>();
        p->page = std::move(page);
#if defined(KVPRE32_HAVE_LEPTONICA)
        p->lept = MakeLeptonicaPage(p->page);
#endif
        pages.push_back(std::move(p));
        return pages.back().get();
    };
    if (sweep) {
        // A6, A5, A4, A3 at 300 dpi and A4 at 600 dpi.
        const int sizes[][3] = {
            {1240, 1748, 300}, {1748, 2480, 300}, {2480, 3508, 300}, {3508, 4960, 300}, {4960, 7016, 600}};
        for (const auto &size : sizes)
            RegisterPage(*add(TextPageOfSize(size[0], size[1], size[2])), false, false);
    } else {
        RegisterPage(*add(TextPage(300)), true, true);
        RegisterPage(*add(TextPage(600)), true, false);
        RegisterPage(*add(RandomPage(0.02, 2)), false, false);
        RegisterPage(*add(RandomPage(0.10, 10)), true, false);
        RegisterPage(*add(RandomPage(0.40, 40)), false, false);
    }
    for (const auto &p : pages)
        std::printf("page %s: %d x %d, ink %.1f %%\n", p->page.name.c_str(), p->page.width, p->page.height,
                    100 * p->page.Ink());
    for (const auto &[name, body] : fastCases) RegisterNow(name, body);
    Collector reporter;
    collector = &reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (!sweep) PrintTable(reporter.times);
#if defined(KVPRE32_HAVE_LEPTONICA)
    for (auto &p : pages) FreeLeptonicaPage(p->lept);
#endif
    benchmark::Shutdown();
    return 0;
}
