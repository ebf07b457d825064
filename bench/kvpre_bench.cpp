// Benchmarks of the fast and the plain path, with memcpy of the page and
// Leptonica's equivalents as baselines measured in the same run.
//
// Names are Case/page/layout/path; the paths are fast, plain, memcpy and the
// Leptonica variants (lept_*, see leptonica_baseline.h; leptonica and
// leptonica_dwa in the operation families). Every fast case carries its
// ratios as counters against the medians of its baselines, which run first:
// plain_x and lept_x (times faster than the plain path and than the fastest
// Leptonica variant on the page as one region), memcpy_x (times the memcpy
// of the page) and layout_x (times the same page as one region), with the
// layout's region count. After the run the binary prints the tables of
// medians and ratios, all from this run. --size-sweep runs the class 4
// pipeline and ImageType on text pages of growing size instead, for the plot.
// --rounds N times the fast cases and their baselines in N shuffled rounds
// instead and prints the medians of the per-round ratios (paired_rounds.h).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
#include "paired_rounds.h"

namespace kvpre::bench {
namespace {

// The library's work as the table names it: ImageType, then the classes
// that PreProcess changes the page for.
constexpr int kWorks = 5;
const char *const kWorkNames[kWorks] = {"ImageType", "Class0", "Class1", "Class3", "Class4"};
const int kWorkClass[kWorks] = {-1, 0, 1, 3, 4};

struct Page {
    BenchPage page;
    bool plainGrid = false;  // the plain path on grid600 too
#if defined(KVPRE32_HAVE_LEPTONICA)
    LeptonicaPage *lept = nullptr;
    std::vector<int> variants[kWorks];  // the Leptonica variants that passed the check, by work
#endif
};

std::vector<std::unique_ptr<Page>> pages;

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

// Region count of each page/layout, for the counters and the table.
std::map<std::string, int> regionCounts;
std::map<std::string, double> coverages;

// The fast cases are registered after every baseline, so that when one runs
// the medians of its baselines in this run are known and its ratios can be
// stated as counters. Among the fast cases the page as one region comes
// first, so that the layouts can be stated against it.
std::vector<std::pair<std::string, std::function<void(benchmark::State &)>>> fastCases;

void RegisterNow(const std::string &name, std::function<void(benchmark::State &)> body) {
    benchmark::RegisterBenchmark(name.c_str(), body)->Unit(benchmark::kMillisecond)->UseRealTime();
}

bool EndsWith(const std::string &text, const std::string &suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool StartsWith(const std::string &text, const std::string &prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

void Register(const std::string &name, std::function<void(benchmark::State &)> body) {
    if (!EndsWith(name, "/fast")) return RegisterNow(name, body);
    fastCases.emplace_back(name, [name, body](benchmark::State &state) {
        workSeconds = 0;
        body(state);
        if (state.iterations() > 0)
            SetRatios(state, name, 1e3 * workSeconds / static_cast<double>(state.iterations()));
    });
}

#if defined(KVPRE32_HAVE_LEPTONICA)
// Pixels that differ between two versions of the page, away from its
// borders, where the library's rules (one-sided windows at the top and
// bottom, cleared columns at the ends of a span) and Leptonica's (background
// beyond the image) differ. The margin is past the reach of the longest
// pipeline, class 4: 3 + 3 + 2 + 2 + 2 columns.
std::size_t InteriorDifferences(const BenchPage &page, const std::vector<std::uint8_t> &a,
                                const std::uint8_t *b) {
    constexpr int kMargin = 16;
    std::size_t differ = 0;
    for (int y = kMargin; y < page.height - kMargin; ++y)
        for (int i = kMargin / 8; i < (page.width - kMargin) / 8; ++i) {
            const std::size_t at = static_cast<std::size_t>(y) * page.rowBytes + i;
            differ += static_cast<std::size_t>(__builtin_popcount(a[at] ^ b[at]));
        }
    return differ;
}

// Bins 1 to 99 of the ink run lengths along every row (or down every
// column), each line on its own: what Leptonica's run finding measures.
void LineRuns(const BenchPage &page, bool columns, std::uint32_t (&histogram)[100]) {
    for (std::uint32_t &bin : histogram) bin = 0;
    auto ink = [&](int x, int y) {
        return (page.pristine[static_cast<std::size_t>(y) * page.rowBytes + x / 8] & (0x80 >> (x % 8))) != 0;
    };
    const int lines = columns ? page.width : page.height, length = columns ? page.height : page.width;
    for (int l = 0; l < lines; ++l) {
        int run = 0;
        for (int i = 0; i <= length; ++i) {
            if (i < length && (columns ? ink(l, i) : ink(i, l))) {
                ++run;
                continue;
            }
            if (run > 0 && run < 100) ++histogram[run];
            run = 0;
        }
    }
}

// Keeps the Leptonica variants that do the same work as the library on
// this page: the same pixels as the fast path away from the borders for
// the classes, and the same run histograms for ImageType. Warns of the others.
void CheckLeptonica(Page &p) {
    std::uint32_t rows[100], columns[100];
    LineRuns(p.page, false, rows);
    LineRuns(p.page, true, columns);
    for (int v = 0; v < LeptRunVariants(); ++v) {
        std::uint32_t h[100], c[100];
        LeptRunHistograms(p.lept, v, h, c);
        if (std::equal(h + 1, h + 100, rows + 1) && std::equal(c + 1, c + 100, columns + 1))
            p.variants[0].push_back(v);
        else
            std::printf("warning: %s on %s: run histograms differ from the rows' and columns'; left out\n",
                        LeptRunVariantName(v), p.page.name.c_str());
    }
    for (int w = 1; w < kWorks; ++w) {
        p.page.Restore();
        PreProcessPageFast(*p.page.Use(p.page.whole), kWorkClass[w]);
        for (int v = 0; v < LeptClassVariants(); ++v) {
            if (!LeptClassVariantApplies(kWorkClass[w], v)) continue;
            const std::size_t differ =
                InteriorDifferences(p.page, LeptClassPixels(p.lept, kWorkClass[w], v), p.page.pixels.data());
            if (differ == 0)
                p.variants[w].push_back(v);
            else
                std::printf("warning: %s on %s, class %d: %zu pixels differ from the fast path; left out\n",
                            LeptClassVariantName(v), p.page.name.c_str(), kWorkClass[w], differ);
        }
    }
    p.page.Restore();
}
#endif

void RegisterPage(Page &p, bool withFamilies) {
    const std::string page = p.page.name;
    Register("Memcpy/" + page + "/whole/memcpy", [&p](benchmark::State &state) {
        for (auto _ : state) {
            std::memcpy(p.page.pixels.data(), p.page.pristine.data(), p.page.pristine.size());
            benchmark::ClobberMemory();
        }
        SetBytes(state, p);
    });
    for (Layout &layout : p.page.layouts) {
        const std::string key = page + "/" + layout.name;
        regionCounts[key] = static_cast<int>(layout.regions.size());
        coverages[key] = layout.Coverage(p.page.width, p.page.height);
        const bool plain = layout.name == "whole" || (layout.name == "grid600" && p.plainGrid);
        std::vector<Region> *regions = &layout.regions;
        Register("ImageType/" + key + "/fast", [&p, regions](benchmark::State &state) {
            PageImage *image = p.page.Use(*regions);
            Loop(state, [&] { return ClassifyPageFast(*image); });
            SetBytes(state, p);
        });
        if (plain)
            Register("ImageType/" + key + "/plain", [&p, regions](benchmark::State &state) {
                PageImage *image = p.page.Use(*regions);
                for (auto _ : state) benchmark::DoNotOptimize(ClassifyPage(*image));
                SetBytes(state, p);
            });
        for (int type : {0, 1, 3, 4}) {
            const std::string name = "Class" + std::to_string(type) + "/" + key;
            Register(name + "/fast", [&p, regions, type](benchmark::State &state) {
                PageImage *image = p.page.Use(*regions);
                InPlace(state, p, [&] { return PreProcessPageFast(*image, type); });
                SetBytes(state, p);
            });
            if (plain)
                Register(name + "/plain", [&p, regions, type](benchmark::State &state) {
                    PageImage *image = p.page.Use(*regions);
                    InPlace(state, p, [&] { return PreProcessPage(*image, type); });
                    SetBytes(state, p);
                });
        }
    }
#if defined(KVPRE32_HAVE_LEPTONICA)
    if (p.lept) {
        for (int v : p.variants[0])
            Register("ImageType/" + page + "/whole/" + LeptRunVariantName(v),
                     [&p, v](benchmark::State &state) {
                         for (auto _ : state) benchmark::DoNotOptimize(LeptRuns(p.lept, v));
                     });
        for (int w = 1; w < kWorks; ++w)
            for (int v : p.variants[w]) {
                const int type = kWorkClass[w];
                Register(std::string(kWorkNames[w]) + "/" + page + "/whole/" + LeptClassVariantName(v),
                         [&p, type, v](benchmark::State &state) {
                             for (auto _ : state) benchmark::DoNotOptimize(LeptClass(p.lept, type, v));
                         });
            }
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

// The parts of a name Case/page/layout[/path].
struct Name {
    std::string work, page, layout;
};

Name Split(const std::string &base) {
    const auto a = base.find('/');
    const auto b = base.find('/', a + 1);
    const auto c = base.find('/', b + 1);
    return {base.substr(0, a), base.substr(a + 1, b - a - 1),
            base.substr(b + 1, c == std::string::npos ? c : c - b - 1)};
}

// The baselines of a case Case/page/layout, in ms: the plain path, the
// fastest Leptonica variant (on the page as one region, also for the other
// layouts) and its name, memcpy of the page, and the fast path on the page
// as one region.
struct Baselines {
    double plain = 0;
    double lept = 0;
    std::string leptVariant;
    double memcpyTime = 0;
    double whole = 0;
};

Baselines BaselinesOf(const std::map<std::string, double> &times, const std::string &base) {
    const Name n = Split(base);
    Baselines b;
    b.plain = Lookup(times, base + "/plain");
    const std::string lept = n.work + "/" + n.page + "/whole/lept";
    for (auto it = times.lower_bound(lept); it != times.end() && StartsWith(it->first, lept); ++it)
        if (it->second > 0 && (b.lept <= 0 || it->second < b.lept)) {
            b.lept = it->second;
            b.leptVariant = it->first.substr(it->first.rfind('/') + 1);
        }
    b.memcpyTime = Lookup(times, "Memcpy/" + n.page + "/whole/memcpy");
    b.whole = Lookup(times, n.work + "/" + n.page + "/whole/fast");
    return b;
}

void SetRatios(benchmark::State &state, const std::string &name, double fastMs) {
    if (!collector || fastMs <= 0) return;
    const std::string base = name.substr(0, name.size() - 5);
    const Baselines b = BaselinesOf(collector->times, base);
    if (b.plain > 0) state.counters["plain_x"] = b.plain / fastMs;
    if (b.lept > 0) state.counters["lept_x"] = b.lept / fastMs;
    if (b.memcpyTime > 0) state.counters["memcpy_x"] = fastMs / b.memcpyTime;
    const Name n = Split(base);
    if (n.layout != "whole" && b.whole > 0) state.counters["layout_x"] = fastMs / b.whole;
    const auto count = regionCounts.find(n.page + "/" + n.layout);
    if (count != regionCounts.end()) state.counters["regions"] = count->second;
}

std::string Ratio(double a, double b) {
    if (a <= 0 || b <= 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", a / b);
    return text;
}

std::string Ms(double ms) {
    if (ms <= 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", ms);
    return text;
}

void PrintTable(const std::map<std::string, double> &times) {
    // The library's work on every page and layout, in the order registered.
    std::printf("\n%-34s %7s %9s %9s %9s %-12s %10s %9s %11s %12s\n", "case/page/layout", "regions",
                "fast ms", "plain ms", "lept ms", "lept variant", "plain/fast", "lept/fast", "fast/memcpy",
                "layout/whole");
    for (const auto &p : pages)
        for (int w = 0; w < kWorks; ++w)
            for (const Layout &layout : p->page.layouts) {
                const std::string base = std::string(kWorkNames[w]) + "/" + p->page.name + "/" + layout.name;
                const double fast = Lookup(times, base + "/fast");
                if (fast <= 0) continue;
                const Baselines b = BaselinesOf(times, base);
                std::printf("%-34s %7zu %9s %9s %9s %-12s %10s %9s %11s %12s\n", base.c_str(),
                            layout.regions.size(), Ms(fast).c_str(), Ms(b.plain).c_str(), Ms(b.lept).c_str(),
                            b.leptVariant.empty() ? "-" : b.leptVariant.c_str(), Ratio(b.plain, fast).c_str(),
                            Ratio(b.lept, fast).c_str(), Ratio(fast, b.memcpyTime).c_str(),
                            layout.name == "whole" ? "" : Ratio(fast, b.whole).c_str());
            }
    // The layouts against the page as one region, side by side.
    std::printf("\n%-28s %7s %7s", "fast path: layout/whole", "regions", "area");
    for (const char *work : kWorkNames) std::printf(" %9s", work);
    std::printf("\n");
    for (const auto &p : pages)
        for (const Layout &layout : p->page.layouts) {
            if (layout.name == "whole") continue;
            const std::string key = p->page.name + "/" + layout.name;
            if (Lookup(times, std::string("Class4/") + key + "/fast") <= 0) continue;
            std::printf("%-28s %7zu %7.2f", key.c_str(), layout.regions.size(),
                        layout.Coverage(p->page.width, p->page.height));
            for (const char *work : kWorkNames) {
                const std::string w = work;
                std::printf(" %9s", Ratio(Lookup(times, w + "/" + key + "/fast"),
                                          Lookup(times, w + "/" + p->page.name + "/whole/fast"))
                                        .c_str());
            }
            std::printf("\n");
        }
    // Every Leptonica variant, the page as one region.
    bool header = false;
    for (const auto &p : pages)
        for (const char *work : kWorkNames) {
            const std::string prefix = std::string(work) + "/" + p->page.name + "/whole/";
            std::string line;
            for (auto it = times.lower_bound(prefix + "lept");
                 it != times.end() && StartsWith(it->first, prefix + "lept"); ++it)
                line += "  " + it->first.substr(prefix.size()) + " " + Ms(it->second);
            if (line.empty()) continue;
            if (!header) std::printf("\nLeptonica variants, ms (page as one region)\n");
            header = true;
            std::printf("%-22s%s\n", (std::string(work) + "/" + p->page.name).c_str(), line.c_str());
        }
    // The operation families alone.
    header = false;
    for (const auto &[name, fastTime] : times) {
        if (!EndsWith(name, "/fast")) continue;
        const std::string base = name.substr(0, name.size() - 5);
        const Name n = Split(base);
        if (std::find(std::begin(kWorkNames), std::end(kWorkNames), n.work) != std::end(kWorkNames)) continue;
        if (!header)
            std::printf("\n%-34s %9s %9s %9s %10s %9s\n", "family/page/layout", "fast ms", "plain ms",
                        "lept ms", "plain/fast", "lept/fast");
        header = true;
        const Baselines b = BaselinesOf(times, base);
        double lept = Lookup(times, base + "/leptonica");
        const double dwa = Lookup(times, base + "/leptonica_dwa");
        if (dwa > 0 && (lept <= 0 || dwa < lept)) lept = dwa;
        std::printf("%-34s %9s %9s %9s %10s %9s\n", base.c_str(), Ms(fastTime).c_str(), Ms(b.plain).c_str(),
                    Ms(lept).c_str(), Ratio(b.plain, fastTime).c_str(), Ratio(lept, fastTime).c_str());
    }
    // Scaling: 600 dpi against 300 dpi; class 4 against memcpy of the page.
    std::printf("\n%-34s %12s\n", "fast path, case", "600/300 dpi");
    for (const char *work : kWorkNames) {
        const std::string w = work;
        std::printf("%-34s %12s\n", (w + " (text)").c_str(),
                    Ratio(Lookup(times, w + "/text600/whole/fast"), Lookup(times, w + "/text300/whole/fast"))
                        .c_str());
    }
    std::printf("\n%-34s %12s\n", "class 4, page as one region", "fast/memcpy");
    for (const auto &p : pages) {
        const std::string &page = p->page.name;
        std::printf("%-34s %12s\n", page.c_str(),
                    Ratio(Lookup(times, "Class4/" + page + "/whole/fast"),
                          Lookup(times, "Memcpy/" + page + "/whole/memcpy"))
                        .c_str());
    }
}

// The fast cases, the plain path where the bench runs it, the Leptonica
// variants and memcpy of every page timed in shuffled rounds; each ratio is taken within a round, and the
// table gives their medians. A pilot round first drops the Leptonica variants slower than 1.5 times the
// fastest of their work and page: they are never the baseline, and would only make the rounds long.
void RunRounds(int rounds) {
    constexpr double kMinMs = 5;
    struct Fast {
        int work;
        const Page *page;
        const Layout *layout;
        std::size_t probe;
        std::size_t plain;  // the plain path's probe, or kNone
    };
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::vector<Probe> all;
    std::vector<Fast> fast;
    std::map<const Page *, std::size_t> memcpyProbe;
    std::map<std::pair<const Page *, int>, std::vector<std::size_t>> leptProbes;  // by page and work
    for (const auto &owned : pages) {
        Page *p = owned.get();
        const std::string &page = p->page.name;
        memcpyProbe[p] = all.size();
        all.push_back({"Memcpy/" + page + "/whole/memcpy", {}, {}, [p] {
                           std::memcpy(p->page.pixels.data(), p->page.pristine.data(),
                                       p->page.pristine.size());
                           benchmark::ClobberMemory();
                       }});
        for (Layout &layout : p->page.layouts) {
            std::vector<Region> *regions = &layout.regions;
            const bool withPlain = layout.name == "whole" || (layout.name == "grid600" && p->plainGrid);
            for (int w = 0; w < kWorks; ++w) {
                Probe probe;
                probe.name = std::string(kWorkNames[w]) + "/" + page + "/" + layout.name + "/fast";
                probe.setup = [p, regions] {
                    p->page.Use(*regions);
                    p->page.Restore();
                };
                if (w == 0) {
                    probe.call = [p] { benchmark::DoNotOptimize(ClassifyPageFast(p->page.image)); };
                } else {
                    const int type = kWorkClass[w];
                    probe.prepare = [p] { p->page.Restore(); };
                    probe.call = [p, type] {
                        benchmark::DoNotOptimize(PreProcessPageFast(p->page.image, type));
                        benchmark::ClobberMemory();
                    };
                }
                const std::size_t index = all.size();
                all.push_back(probe);
                std::size_t plain = kNone;
                if (withPlain) {
                    plain = all.size();
                    probe.name = probe.name.substr(0, probe.name.size() - 4) + "plain";
                    if (w == 0) {
                        probe.call = [p] { benchmark::DoNotOptimize(ClassifyPage(p->page.image)); };
                    } else {
                        probe.call = [p, type = kWorkClass[w]] {
                            benchmark::DoNotOptimize(PreProcessPage(p->page.image, type));
                            benchmark::ClobberMemory();
                        };
                    }
                    all.push_back(std::move(probe));
                }
                fast.push_back({w, p, &layout, index, plain});
            }
        }
#if defined(KVPRE32_HAVE_LEPTONICA)
        if (!p->lept) continue;
        for (int w = 0; w < kWorks; ++w)
            for (int v : p->variants[w]) {
                Probe probe;
                probe.name = std::string(kWorkNames[w]) + "/" + page + "/whole/" +
                             (w == 0 ? LeptRunVariantName(v) : LeptClassVariantName(v));
                if (w == 0)
                    probe.call = [p, v] { benchmark::DoNotOptimize(LeptRuns(p->lept, v)); };
                else
                    probe.call = [p, v, type = kWorkClass[w]] {
                        benchmark::DoNotOptimize(LeptClass(p->lept, type, v));
                    };
                leptProbes[{p, w}].push_back(all.size());
                all.push_back(std::move(probe));
            }
#endif
    }
    // The pilot round, then the rounds over the probes kept.
    const std::vector<double> pilot = TimeInRounds(all, 1, 0, 1)[0];
    std::vector<bool> use(all.size(), true);
    for (auto &[key, list] : leptProbes) {
        double best = pilot[list[0]];
        for (std::size_t i : list) best = std::min(best, pilot[i]);
        std::vector<std::size_t> fastest;
        for (std::size_t i : list)
            if (pilot[i] <= 1.5 * best)
                fastest.push_back(i);
            else
                use[i] = false;
        list = fastest;
    }
    std::vector<std::size_t> kept(all.size(), all.size());  // index into probes
    std::vector<Probe> probes;
    for (std::size_t i = 0; i < all.size(); ++i) {
        kept[i] = use[i] ? probes.size() : all.size();
        if (use[i]) probes.push_back(all[i]);
    }
    std::printf(
        "%zu probes (%zu Leptonica variants dropped after the pilot round), %d rounds of at least %.0f ms "
        "each\n",
        probes.size(), all.size() - probes.size(), rounds, kMinMs);
    const std::vector<std::vector<double>> times = TimeInRounds(probes, rounds, kMinMs, 2);
    for (const auto &owned : pages) owned->page.Restore();
    auto at = [&](int round, std::size_t probe) {
        return times[static_cast<std::size_t>(round)][kept[probe]];
    };
    auto wholeOf = [&](const Fast &f) {
        for (const Fast &g : fast)
            if (g.work == f.work && g.page == f.page && g.layout->name == "whole") return g.probe;
        return f.probe;
    };

    std::printf("\nMedians of per-round ratios over %d shuffled rounds\n", rounds);
    std::printf("%-34s %7s %9s %10s %-14s %9s %11s %12s\n", "case/page/layout", "regions", "fast ms",
                "plain/fast", "lept variant", "lept/fast", "fast/memcpy", "layout/whole");
    for (int w = 0; w < kWorks; ++w)
        for (const Fast &f : fast) {
            if (f.work != w) continue;
            std::vector<double> ms, plain, lept, copy, layout;
            std::map<std::string, int> bestCount;
            const auto leptList = leptProbes.find({f.page, f.work});
            const std::size_t whole = wholeOf(f);
            for (int r = 0; r < rounds; ++r) {
                const double t = at(r, f.probe);
                ms.push_back(t);
                copy.push_back(t / at(r, memcpyProbe[f.page]));
                if (f.plain != kNone) plain.push_back(at(r, f.plain) / t);
                if (whole != f.probe) layout.push_back(t / at(r, whole));
                if (leptList == leptProbes.end() || leptList->second.empty()) continue;
                std::size_t best = leptList->second[0];
                for (std::size_t i : leptList->second)
                    if (at(r, i) < at(r, best)) best = i;
                lept.push_back(at(r, best) / t);
                ++bestCount[all[best].name.substr(all[best].name.rfind('/') + 1)];
            }
            std::string variant = "-";
            int most = 0;
            for (const auto &[name, count] : bestCount)
                if (count > most) {
                    most = count;
                    variant = name;
                }
            auto ratio = [](const std::vector<double> &values) {
                if (values.empty()) return std::string("-");
                char text[32];
                std::snprintf(text, sizeof text, "%.2f", Median(values));
                return std::string(text);
            };
            const std::string name = all[f.probe].name;
            std::printf("%-34s %7zu %9s %10s %-14s %9s %11s %12s\n", name.substr(0, name.size() - 5).c_str(),
                        f.layout->regions.size(), Ms(Median(ms)).c_str(), ratio(plain).c_str(),
                        variant.c_str(), ratio(lept).c_str(), ratio(copy).c_str(), ratio(layout).c_str());
        }
    // 600 dpi against 300 dpi, the page as one region.
    std::printf("\n%-34s %12s\n", "fast path, case", "600/300 dpi");
    for (int w = 0; w < kWorks; ++w) {
        std::size_t a = all.size(), b = all.size();
        for (const Fast &f : fast)
            if (f.work == w && f.layout->name == "whole") {
                if (f.page->page.name == "text600") a = f.probe;
                if (f.page->page.name == "text300") b = f.probe;
            }
        if (a == all.size() || b == all.size()) continue;
        std::vector<double> scale;
        for (int r = 0; r < rounds; ++r) scale.push_back(at(r, a) / at(r, b));
        std::printf("%-34s %12.2f\n", (std::string(kWorkNames[w]) + " (text)").c_str(), Median(scale));
    }
}

}  // namespace
}  // namespace kvpre::bench

int main(int argc, char **argv) {
    using namespace kvpre::bench;
    bool sweep = false;
    int rounds = 0;
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--size-sweep") == 0) {
            sweep = true;
        } else if (std::strcmp(argv[i], "--rounds") == 0) {
            rounds = i + 1 < argc ? std::atoi(argv[++i]) : 0;
            if (rounds < 3) {
                std::fprintf(stderr, "--rounds takes a count of at least 3\n");
                return 2;
            }
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    // withLept: Leptonica's variants on the page as one region (when built in).
    auto add = [](BenchPage page, bool withLept, bool plainGrid) {
        auto p = std::make_unique<Page>();
        p->page = std::move(page);
        p->plainGrid = plainGrid;
#if defined(KVPRE32_HAVE_LEPTONICA)
        if (withLept) {
            p->lept = MakeLeptonicaPage(p->page);
            CheckLeptonica(*p);
        }
#else
        (void)withLept;
#endif
        pages.push_back(std::move(p));
        return pages.back().get();
    };
    auto withLayouts = [](BenchPage page) {
        AddLayouts(page);
        return page;
    };
    if (sweep) {
        // A6, A5, A4, A3 at 300 dpi and A4 at 600 dpi.
        const int sizes[][3] = {
            {1240, 1748, 300}, {1748, 2480, 300}, {2480, 3508, 300}, {3508, 4960, 300}, {4960, 7016, 600}};
        for (const auto &size : sizes) {
            BenchPage page = TextPageOfSize(size[0], size[1], size[2]);
            page.layouts.resize(1);
            RegisterPage(*add(std::move(page), true, false), false);
        }
    } else {
        RegisterPage(*add(withLayouts(TextPage(300)), true, true), true);
        RegisterPage(*add(TextPage(600), false, true), false);
        // A page whose width is not a multiple of 8, in the grid of 20 x 30.
        RegisterPage(*add(TextPageOfSize(2477, 3508, 300), false, false), false);
        RegisterPage(*add(RandomPage(0.02, 2), true, false), false);
        RegisterPage(*add(withLayouts(RandomPage(0.10, 10)), true, true), false);
        RegisterPage(*add(RandomPage(0.30, 30), true, false), false);
        RegisterPage(*add(RandomPage(0.50, 50), true, false), false);
    }
#if defined(KVPRE32_HAVE_LEPTONICA)
    std::printf("%s; its generated DWA code: %s build\n", LeptVersion(), LeptDwaBuild());
#endif
    for (const auto &p : pages)
        std::printf("page %s: %d x %d, ink %.1f %%\n", p->page.name.c_str(), p->page.width, p->page.height,
                    100 * p->page.Ink());
    if (rounds > 0) {
        RunRounds(rounds);
#if defined(KVPRE32_HAVE_LEPTONICA)
        for (auto &p : pages)
            if (p->lept) FreeLeptonicaPage(p->lept);
#endif
        return 0;
    }
    for (const auto &[name, body] : fastCases) RegisterNow(name, body);
    Collector reporter;
    collector = &reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (!sweep) PrintTable(reporter.times);
#if defined(KVPRE32_HAVE_LEPTONICA)
    for (auto &p : pages)
        if (p->lept) FreeLeptonicaPage(p->lept);
#endif
    benchmark::Shutdown();
    return 0;
}
