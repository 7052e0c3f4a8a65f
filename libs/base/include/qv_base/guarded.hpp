#pragma once
// A value that can only be reached while its mutex is held:
//
//   Guarded<std::map<int, int>> table;
//   table.lock()->emplace(1, 2);          // one statement under the lock
//   { auto locked = table.lock(); ... }   // a block under the lock

#include <mutex>
#include <utility>

namespace qv_base {

template <class T>
class Guarded {
 public:
  class Locked {
   public:
    T* operator->() const { return value_; }
    T& operator*() const { return *value_; }
    // Ends the hold early; the value must not be touched afterwards.
    void unlock() {
      lock_.unlock();
      value_ = nullptr;
    }

   private:
    friend class Guarded;
    Locked(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  [[nodiscard]] Locked lock() { return Locked(mutex_, value_); }

 private:
  std::mutex mutex_;
  T value_;
};

}  // namespace qv_base
