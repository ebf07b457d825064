// ParallelFor: every task runs once, and a failure looks like the one a
// plain loop would have met first.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "parallel.h"

namespace {

TEST(ParallelForTest, RunsEveryTaskOnceAndRethrowsTheLowestFailure) {
    for (const int threads : {1, 2, 7, 64}) {
        std::vector<std::atomic<int>> runs(50);
        try {
            kvtool::ParallelFor(runs.size(), threads, [&](std::size_t i) {
                ++runs[i];
                if (i == 17 || i == 31) throw std::runtime_error("task " + std::to_string(i));
            });
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error &error) {
            EXPECT_STREQ(error.what(), "task 17") << threads << " threads";
        }
        int total = 0;
        for (const auto &count : runs) total += count;
        // One thread stops at the first failure, as a loop does; more
        // threads finish the other tasks, which only costs time.
        if (threads == 1) {
            EXPECT_EQ(total, 18);
        } else {
            EXPECT_EQ(total, 50);
            for (const auto &count : runs) EXPECT_EQ(count, 1);
        }
    }
}

}  // namespace
