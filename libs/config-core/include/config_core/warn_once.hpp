#pragma once
// Warnings a process prints once, however many loads or threads meet the
// cause. Each kind of warning keeps its own set of what was already printed;
// the process has one default set per kind, and a test makes its own with a
// sink that collects the text instead of writing to standard error.

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace config_core {

// Where warning text goes; it receives whole lines, each ending in "\n".
using WarningSink = std::function<void(std::string_view)>;

// Writes to standard error under the process's standard-error lock,
// retrying an interrupted write and ignoring any other failure.
[[nodiscard]] WarningSink standard_error_sink();

// The keys already warned about, and the sink warnings go to.
template <class Key>
class WarnedSet {
 public:
  explicit WarnedSet(WarningSink sink) : sink_(std::move(sink)) {}

  // Of `keys`, in order, those not warned about before; they count as warned
  // from now on. Decided under the lock, so two threads never both get one.
  [[nodiscard]] std::vector<std::size_t> claim(const std::vector<Key>& keys) {
    std::vector<std::size_t> fresh;
    const std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (warned_.insert(keys[i]).second)
        fresh.push_back(i);
    return fresh;
  }

  // Hands `text` to the sink; called after claim, outside the lock.
  void emit(std::string_view text) const { sink_(text); }

 private:
  WarningSink sink_;
  std::mutex mutex_;
  std::set<Key> warned_;
};

}  // namespace config_core
