#pragma once
// Keys waiting to be read, bounded so that a paste or a flood cannot grow memory.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace tervik {

class KeyQueue {
 public:
  // Room for a long pasted path or command; a held key never gets near it when read at pace.
  static constexpr std::size_t kCapacity = 4096;

  // False when the queue is full and the key was dropped.
  bool push(std::string key) {
    if (keys_.size() >= kCapacity) {
      ++dropped_;
      return false;
    }
    keys_.push_back(std::move(key));
    return true;
  }
  std::optional<std::string> pop() {
    if (keys_.empty()) return std::nullopt;
    std::string key = std::move(keys_.front());
    keys_.pop_front();
    return key;
  }
  bool empty() const { return keys_.empty(); }
  std::size_t size() const { return keys_.size(); }
  void clear() { keys_.clear(); }
  // Keys dropped so far because the queue was full.
  std::uint64_t dropped() const { return dropped_; }

 private:
  std::deque<std::string> keys_;
  std::uint64_t dropped_ = 0;
};

}  // namespace tervik
