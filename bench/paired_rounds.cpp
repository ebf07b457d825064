/*
 * Times the probes round by round and reduces lists of times to a median. TimeInRounds reshuffles
 * an index list before each round and hands the probes to TimeProbe, which leaves setup and
 * prepare outside the clock.
 */
#include "paired_rounds.h"

#include <algorithm>
#include <chrono>
#include <numeric>
#include <random>

namespace kvpre::bench {
namespace {

using Clock = std::chrono::steady_clock;

double TimeProbe(const Probe &probe, double minMs) {
    if (probe.setup) probe.setup();
    if (probe.prepare) probe.prepare();
    probe.call();
    double total = 0;
    int calls = 0;
    // Counting calls as well guarantees one timed call, and so a valid division, even when minMs
    // is 0.
    while (total < minMs || calls == 0) {
        if (probe.prepare) probe.prepare();
        const auto start = Clock::now();
        probe.call();
        total += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        ++calls;
    }
    return total / calls;
}

}  // namespace

std::vector<std::vector<double>> TimeInRounds(const std::vector<Probe> &probes, int rounds, double minMs,
                                              unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::size_t> order(probes.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::vector<std::vector<double>> times(static_cast<std::size_t>(rounds),
                                           std::vector<double>(probes.size(), 0.0));
    for (auto &round : times) {
        std::shuffle(order.begin(), order.end(), random);
        // Stored by probe index, not by position in the shuffle, so columns match across rounds.
        for (std::size_t i : order) round[i] = TimeProbe(probes[i], minMs);
    }
    return times;
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    const std::size_t middle = values.size() / 2;
    // Only the upper middle is put in place; the lower one is the largest value before it. For 4,
    // 1, 3, 2 these are 3 and 2, giving 2.5.
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
    const double upper = values[middle];
    if (values.size() % 2 == 1) return upper;
    return (*std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle)) + upper) /
           2;
}

}  // namespace kvpre::bench
