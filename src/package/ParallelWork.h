#pragma once
// Independent pieces of work shared out among a few threads, for the writing
// side (encoding, publishing); the reader stays on one thread.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace morvane {

// The threads the machine can run at once (at least 1).
inline unsigned MachineThreads() {
  return std::max(1u, std::thread::hardware_concurrency());
}

// Runs work(0) .. work(count - 1), each once, on up to `threads` threads (0:
// MachineThreads()) while the caller waits. `finished`, when given, runs on
// the calling thread once after each item ends, in whatever order they end.
// The first exception of an item is raised here once every thread has
// stopped; items not yet begun by then are skipped.
inline void RunParallel(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work,
                        const std::function<void()>& finished = {}) {
  if (threads == 0) threads = MachineThreads();
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, count));
  if (threads <= 1) {
    for (std::size_t i = 0; i < count; ++i) {
      work(i);
      if (finished) finished();
    }
    return;
  }

  std::atomic<std::size_t> next{0};
  std::mutex lock;
  std::condition_variable changed;
  std::size_t ended = 0;       // items ended; guarded by lock
  unsigned running = threads;  // workers not yet gone; guarded by lock
  std::exception_ptr error;
  auto worker = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) {
      std::exception_ptr failed;
      try {
        work(i);
      } catch (...) {
        failed = std::current_exception();
        next.store(count);  // nothing new begins
      }
      std::lock_guard<std::mutex> hold(lock);
      if (failed && !error) error = failed;
      ++ended;
      changed.notify_one();
    }
    std::lock_guard<std::mutex> hold(lock);
    --running;
    changed.notify_one();
  };
  std::vector<std::thread> pool;
  auto stop = [&] {
    next.store(count);
    for (auto& t : pool) t.join();
  };
  try {
    pool.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
    for (std::size_t reported = 0;;) {
      std::unique_lock<std::mutex> hold(lock);
      changed.wait(hold, [&] { return ended > reported || running == 0; });
      const std::size_t now = ended;
      const bool gone = running == 0;
      hold.unlock();
      for (; reported < now; ++reported)
        if (finished) finished();
      if (gone) break;
    }
  } catch (...) {
    // A thread that could not start, or `finished` failed: the rest wind up.
    stop();
    throw;
  }
  stop();
  if (error) std::rethrow_exception(error);
}

}  // namespace morvane
