#pragma once
// The owning lists the agent keeps its objects in. OwningList owns what it holds:
// removing an entry frees it, clearing frees everything. Its capacity follows its
// count closely (it grows by exactly one when full and shrinks by one at every removal),
// so a queue that drained gives its memory back. LockedOwningList is the same list
// behind a lock of its own, for lists two threads use.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tarnwick {

template <typename T>
class OwningList {
 public:
  size_t Count() const { return items_.size(); }
  size_t Capacity() const { return items_.capacity(); }

  void Add(std::unique_ptr<T> item) {
    if (items_.size() == items_.capacity()) items_.reserve(items_.capacity() + 1);
    items_.push_back(std::move(item));
  }

  // Frees the entry; an index out of range is ignored.
  void Delete(size_t index) {
    if (index >= items_.size()) return;
    std::vector<std::unique_ptr<T>> kept;
    kept.reserve(items_.capacity() - 1);
    for (size_t i = 0; i < items_.size(); ++i) {
      if (i != index) kept.push_back(std::move(items_[i]));
    }
    items_ = std::move(kept);
  }

  // Nothing for an index out of range.
  T* Get(size_t index) const { return index < items_.size() ? items_[index].get() : nullptr; }

  void Clear() { std::vector<std::unique_ptr<T>>().swap(items_); }

  // The index of the first entry `matches` accepts.
  template <typename Predicate>
  std::optional<size_t> FindFirst(Predicate matches) const {
    for (size_t i = 0; i < items_.size(); ++i) {
      if (matches(*items_[i])) return i;
    }
    return std::nullopt;
  }

 private:
  std::vector<std::unique_ptr<T>> items_;
};

template <typename T>
class LockedOwningList {
 public:
  size_t Count() const {
    std::lock_guard lock(mutex_);
    return list_.Count();
  }
  size_t Capacity() const {
    std::lock_guard lock(mutex_);
    return list_.Capacity();
  }
  void Add(std::unique_ptr<T> item) {
    std::lock_guard lock(mutex_);
    list_.Add(std::move(item));
  }
  void Delete(size_t index) {
    std::lock_guard lock(mutex_);
    list_.Delete(index);
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    list_.Clear();
  }
  // A copy of the entry, or nothing for an index out of range: what the list holds may
  // be freed by another thread as soon as the lock is let go.
  std::optional<T> Get(size_t index) const {
    std::lock_guard lock(mutex_);
    const T* item = list_.Get(index);
    return item != nullptr ? std::optional<T>(*item) : std::nullopt;
  }
  template <typename Predicate>
  std::optional<size_t> FindFirst(Predicate matches) const {
    std::lock_guard lock(mutex_);
    return list_.FindFirst(matches);
  }
  // Runs `change` on the bare list under the lock, for steps that must not be split.
  template <typename Change>
  auto Locked(Change change) {
    std::lock_guard lock(mutex_);
    return change(list_);
  }
  // Runs `read` on the bare list under the lock, for a consistent look at it.
  template <typename Read>
  auto Locked(Read read) const {
    std::lock_guard lock(mutex_);
    return read(list_);
  }

 private:
  mutable std::mutex mutex_;
  OwningList<T> list_;
};

}  // namespace tarnwick
