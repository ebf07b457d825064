// The native half of bench/web/run: writes the A4 text page of the
// benchmarks (300 dpi, one region) as a P4 PBM file for the WebAssembly
// half, then times ImageType and PreProcess for every class on it and
// prints the medians in milliseconds as one JSON object.
//   kvpre32_web_bench PAGE.pbm [REPETITIONS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_pages.h"
#include "kvpre32.h"

namespace {

template <typename Prepare, typename Work>
double MedianMilliseconds(int repetitions, Prepare prepare, Work work) {
    std::vector<double> times;
    for (int i = 0; i < repetitions; ++i) {
        prepare();
        const auto start = std::chrono::steady_clock::now();
        work();
        const auto stop = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kvpre32_web_bench PAGE.pbm [REPETITIONS]\n");
        return 2;
    }
    const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 21;
    kvpre::bench::BenchPage page = kvpre::bench::TextPage(300);
    {
        std::ofstream out(argv[1], std::ios::binary);
        out << "P4\n" << page.width << " " << page.height << "\n";
        // rowBytes is (width + 7) / 8 for these pages: the rows as PBM has them.
        out.write(reinterpret_cast<const char *>(page.pristine.data()),
                  static_cast<std::streamsize>(page.pristine.size()));
        if (!out) {
            std::fprintf(stderr, "kvpre32_web_bench: cannot write %s\n", argv[1]);
            return 2;
        }
    }
    PageImage *record = page.Use(page.whole);
    volatile std::int32_t sink = 0;
    std::printf("{\"width\": %d, \"height\": %d, \"rowBytes\": %d", page.width, page.height, page.rowBytes);
    const double measure = MedianMilliseconds(
        repetitions, [] {}, [&] { sink = ImageType(record); });
    std::printf(", \"ImageType\": %.4f", measure);
    for (std::int32_t type = 0; type <= 4; ++type) {
        const double ms = MedianMilliseconds(
            repetitions, [&] { page.Restore(); }, [&] { sink = PreProcess(record, type); });
        std::printf(", \"class%d\": %.4f", static_cast<int>(type), ms);
    }
    std::printf("}\n");
    return sink < 0 ? 1 : 0;
}
