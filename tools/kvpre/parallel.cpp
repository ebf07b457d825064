/*
 * Runs numbered tasks on several threads, which draw the next index from a shared counter.
 */
#include "parallel.h"

#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace kvtool {

void ParallelFor(std::size_t count, int threads, const std::function<void(std::size_t)> &task) {
    // Runs in order on the calling thread; here an exception stops the remaining tasks.
    if (threads <= 1 || count <= 1) {
        for (std::size_t i = 0; i < count; ++i) task(i);
        return;
    }
    // One slot per task, so threads never write to the same one.
    std::vector<std::exception_ptr> errors(count);
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) {
            try {
                task(i);
            } catch (...) {
                errors[i] = std::current_exception();
            }
        }
    };
    // The caller works too: 8 threads for 3 tasks start 2 helpers.
    const std::size_t helpers = std::min<std::size_t>(static_cast<std::size_t>(threads), count) - 1;
    std::vector<std::thread> pool;
    pool.reserve(helpers);
    try {
        for (std::size_t t = 0; t < helpers; ++t) pool.emplace_back(work);
    } catch (const std::system_error &) {
        // Fewer threads than asked for: those that started share the work.
    }
    work();
    for (std::thread &thread : pool) thread.join();
    // Every task has run by now; the failure with the lowest index is rethrown, whatever the
    // timing.
    for (const std::exception_ptr &error : errors) {
        if (error) std::rethrow_exception(error);
    }
}

}  // namespace kvtool
