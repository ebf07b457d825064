// Timing in shuffled rounds: every probe is timed once per round, in a new
// random order each round, so that a case and its baselines are measured
// within seconds of each other. Ratios taken per round and their medians
// then hold when the machine's speed drifts during a run, which medians of
// cases measured minutes apart do not.
#ifndef KVPRE32_BENCH_PAIRED_ROUNDS_H
#define KVPRE32_BENCH_PAIRED_ROUNDS_H

#include <functional>
#include <string>
#include <vector>

namespace kvpre::bench {

struct Probe {
    std::string name;
    std::function<void()> setup;    // once before the probe's calls in a round, not timed
    std::function<void()> prepare;  // before each call, not timed (may be empty)
    std::function<void()> call;     // the timed work
};

// ms per call of every probe in every round: times[round][probe]. Each
// probe's time in a round is the mean of its calls after one untimed warm-up
// call, calls repeated until they add up to at least minMs.
std::vector<std::vector<double>> TimeInRounds(const std::vector<Probe> &probes, int rounds, double minMs,
                                              unsigned seed);

// The median of values (0 for none).
double Median(std::vector<double> values);

}  // namespace kvpre::bench

#endif
