#pragma once
// A small thread-safe least-recently-used cache, bounded by its number of entries and by the
// sum of their weights (what the caller says an entry costs, such as its text's size).
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace graphql {

template <class Value>
class LruCache {
 public:
  explicit LruCache(std::size_t capacity, std::size_t maxWeight = SIZE_MAX)
      : capacity_(capacity), maxWeight_(maxWeight) {}

  std::optional<Value> get(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto found = index_.find(key);
    if (found == index_.end()) return std::nullopt;
    entries_.splice(entries_.begin(), entries_, found->second);
    return found->second->value;
  }

  void put(const std::string& key, Value value, std::size_t weight = 0) {
    std::lock_guard lock(mutex_);
    const auto found = index_.find(key);
    if (found != index_.end()) {
      weight_ -= found->second->weight;
      entries_.erase(found->second);
      index_.erase(found);
    }
    if (weight > maxWeight_) return;  // would push out everything else
    entries_.push_front(Entry{key, std::move(value), weight});
    index_.emplace(key, entries_.begin());
    weight_ += weight;
    while (entries_.size() > capacity_ || weight_ > maxWeight_) {
      weight_ -= entries_.back().weight;
      index_.erase(entries_.back().key);
      entries_.pop_back();
    }
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  struct Entry {
    std::string key;
    Value value;
    std::size_t weight;
  };
  using Entries = std::list<Entry>;
  std::size_t capacity_;
  std::size_t maxWeight_;
  std::size_t weight_ = 0;
  mutable std::mutex mutex_;
  Entries entries_;
  std::unordered_map<std::string, typename Entries::iterator> index_;
};

}  // namespace graphql
