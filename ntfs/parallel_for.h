#pragma once
// A parallel for-each in which the calling thread takes part. Where the
// standard library has a parallel back end it is used as it is; where its
// parallel algorithms quietly run on one thread, a small pool over all
// cores stands in.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <execution>
#include <thread>
#include <vector>

template <typename Iterator, typename Function>
void ParallelForEach(Iterator first, Iterator last, Function function)
{
#if defined(_PSTL_PAR_BACKEND_SERIAL)
    const std::size_t count = static_cast<std::size_t>(std::distance(first, last));
    if (count == 0) {
        return;
    }
    // Items are handed out in small batches from one counter, so a slow item
    // never leaves a thread idle while others still wait.
    constexpr std::size_t kBatch = 256;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (;;) {
            const std::size_t begin = next.fetch_add(kBatch);
            if (begin >= count) {
                return;
            }
            const std::size_t end = std::min(count, begin + kBatch);
            for (std::size_t i = begin; i < end; ++i) {
                function(*(first + static_cast<std::ptrdiff_t>(i)));
            }
        }
    };
    const unsigned helpers = std::max(1u, std::thread::hardware_concurrency()) - 1;
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < helpers && i + 1 < count; ++i) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // the calling thread does the rest
        }
    }
    work();
    for (std::thread& thread : threads) {
        thread.join();
    }
#else
    std::for_each(std::execution::par, first, last, function);
#endif
}
