#pragma once
// What the full-load engines share: workers that stop on one flag, driven from the calling
// thread, which ticks the screen meanwhile.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace tervik {

// How often the calling thread hands control to the screen: one frame at 60 per second.
inline constexpr std::chrono::milliseconds kLoadTickInterval{16};

struct LoadWorkersEnd {
  bool aborted = false;  // `tick` returned false, so the workers were stopped
  int startError = 0;    // errno when a worker could not be started; then no work ran
};

namespace load_detail {

// Workers held at a gate until all of them are started. Invariant: none is left running or
// waiting once the pool is destroyed (stopped, the gate opened or cancelled, joined).
class WorkerPool {
 public:
  using Work = std::function<void(unsigned, const std::atomic<bool>&)>;

  WorkerPool() = default;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool() {
    stop_.store(true, std::memory_order_relaxed);
    if (gate_.load() == kClosed) release(kCancelled);
    threads_.clear();
  }

  // Returns 0 with every worker running its work, or the errno of the refused one (the started
  // ones then do no work).
  int start(unsigned threads, const Work& work) {
    try {
      threads_.reserve(threads);
      for (unsigned index = 0; index < threads; ++index) {
        threads_.emplace_back([this, &work, index] { body(index, work); });
      }
    } catch (const std::system_error& error) {
      release(kCancelled);
      return error.code().value() != 0 ? error.code().value() : EAGAIN;
    } catch (const std::bad_alloc&) {
      release(kCancelled);
      return ENOMEM;
    }
    {
      const std::lock_guard lock(mutex_);
      running_ = threads;
    }
    release(kOpen);
    return 0;
  }

  // Ticks until every worker has returned; false when `tick` did (the workers are stopped).
  bool tickUntilDone(const std::function<bool()>& tick) {
    auto next = std::chrono::steady_clock::now() + kLoadTickInterval;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        if (finished_.wait_until(lock, next, [&] { return running_ == 0; })) return true;
      }
      if (!tick()) {
        stop_.store(true, std::memory_order_relaxed);
        return false;
      }
      // A slow tick delays the next one rather than bunching them up.
      next += kLoadTickInterval;
      if (const auto now = std::chrono::steady_clock::now(); next < now)
        next = now + kLoadTickInterval;
    }
  }

  // Joins every worker and lets the first exception a worker threw through.
  void join() {
    threads_.clear();
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  enum Gate { kClosed, kOpen, kCancelled };

  void release(Gate to) {
    gate_.store(to);
    gate_.notify_all();
  }

  void body(unsigned index, const Work& work) {
    gate_.wait(kClosed);
    if (gate_.load() != kOpen) return;
    try {
      work(index, stop_);
    } catch (...) {
      stop_.store(true, std::memory_order_relaxed);
      const std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
    }
    const std::lock_guard lock(mutex_);
    --running_;
    finished_.notify_one();
  }

  std::atomic<bool> stop_{false};
  std::atomic<int> gate_{kClosed};
  std::mutex mutex_{};
  std::condition_variable finished_{};
  unsigned running_ = 0;          // under mutex_
  std::exception_ptr failure_{};  // under mutex_
  // Invariant: last, so the threads are joined before what they use is destroyed.
  std::vector<std::jthread> threads_{};
};

}  // namespace load_detail

// The first `kKept` faults the workers find. Locked only while there is room, so a processor
// that gets everything wrong does not make the workers queue for the lock.
template <typename Fault, std::size_t kKept>
struct KeptFaults {
  std::mutex mutex{};
  std::vector<Fault> kept{};
  std::atomic<bool> full{false};

  void add(const Fault& fault) {
    if (full.load(std::memory_order_relaxed)) return;
    const std::lock_guard lock(mutex);
    if (kept.size() < kKept) kept.push_back(fault);
    if (kept.size() == kKept) full.store(true, std::memory_order_relaxed);
  }
};

// Runs work(index, stop) on `threads` workers (index 0 .. threads - 1) and calls `tick` on the
// calling thread about every 16 ms until all of them have returned. Work reads `stop` (relaxed)
// at least every few milliseconds and returns soon after it is set.
// No work begins until every worker has started, so work may wait for all `threads` of them (a
// latch, a barrier). When the host refuses a worker, no work runs at all and `tick` is not called:
// the started workers are joined and the refusal comes back as `startError`.
// `tick` returning false sets `stop`; `tick` or a worker throwing sets `stop` too, and the
// exception propagates once every worker has been joined (a worker's only after the others are
// joined, the first one thrown).
inline LoadWorkersEnd runLoadWorkers(
    unsigned threads, const std::function<void(unsigned, const std::atomic<bool>&)>& work,
    const std::function<bool()>& tick) {
  LoadWorkersEnd end;
  load_detail::WorkerPool pool;
  end.startError = pool.start(threads, work);
  if (end.startError != 0) return end;  // the pool joins the started ones
  end.aborted = !pool.tickUntilDone(tick);
  pool.join();
  return end;
}

}  // namespace tervik
