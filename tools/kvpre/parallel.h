// Running independent tasks on several threads: pages of one file, or
// whole files. Results are collected by index, so whatever the order in
// which the threads finish, the caller sees the same thing as with one.
#ifndef KVPRE_TOOL_PARALLEL_H
#define KVPRE_TOOL_PARALLEL_H

#include <cstddef>
#include <functional>

namespace kvtool {

// Calls task(i) for every i below count, on up to threads threads (the
// calling one among them). When tasks throw, every task still runs and the
// exception of the lowest index is rethrown, as a loop stopping at the
// first failure would have thrown it.
void ParallelFor(std::size_t count, int threads, const std::function<void(std::size_t)> &task);

}  // namespace kvtool

#endif
