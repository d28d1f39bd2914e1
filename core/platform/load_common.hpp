#pragma once
// What the full-load engines share: workers that stop on one flag, driven from the calling
// thread, which ticks the screen meanwhile.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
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
  enum Gate { kClosed, kOpen, kCancelled };
  struct Shared {
    std::atomic<bool> stop{false};
    std::atomic<int> gate{kClosed};
    std::mutex mutex;
    std::condition_variable finished;
    unsigned running = 0;
    std::exception_ptr failure{};

    void release(Gate to) {
      gate.store(to);
      gate.notify_all();
    }
  } shared;
  // Invariant: declared after `shared`, so it is destroyed (stopped and joined) first.
  struct Workers {
    Shared& shared;
    std::vector<std::jthread> threads{};
    ~Workers() {
      shared.stop.store(true, std::memory_order_relaxed);
      if (shared.gate.load() == kClosed) shared.release(kCancelled);
      threads.clear();
    }
  } workers{shared};

  const auto body = [&](unsigned index) {
    shared.gate.wait(kClosed);
    if (shared.gate.load() != kOpen) return;
    try {
      work(index, shared.stop);
    } catch (...) {
      shared.stop.store(true, std::memory_order_relaxed);
      const std::lock_guard lock(shared.mutex);
      if (!shared.failure) shared.failure = std::current_exception();
    }
    const std::lock_guard lock(shared.mutex);
    --shared.running;
    shared.finished.notify_one();
  };
  LoadWorkersEnd end;
  try {
    workers.threads.reserve(threads);
    for (unsigned index = 0; index < threads; ++index) {
      workers.threads.emplace_back(body, index);
    }
  } catch (const std::system_error& error) {
    end.startError = error.code().value() != 0 ? error.code().value() : EAGAIN;
  } catch (const std::bad_alloc&) {
    end.startError = ENOMEM;
  }
  if (end.startError != 0) return end;  // `workers` cancels the gate and joins
  {
    const std::lock_guard lock(shared.mutex);
    shared.running = threads;
  }
  shared.release(kOpen);

  auto next = std::chrono::steady_clock::now() + kLoadTickInterval;
  for (;;) {
    {
      std::unique_lock lock(shared.mutex);
      if (shared.finished.wait_until(lock, next, [&] { return shared.running == 0; })) break;
    }
    if (!tick()) {
      shared.stop.store(true, std::memory_order_relaxed);
      end.aborted = true;
      break;
    }
    // A slow tick delays the next one rather than bunching them up.
    next += kLoadTickInterval;
    if (const auto now = std::chrono::steady_clock::now(); next < now)
      next = now + kLoadTickInterval;
  }
  workers.threads.clear();
  if (shared.failure) std::rethrow_exception(shared.failure);
  return end;
}

}  // namespace tervik
