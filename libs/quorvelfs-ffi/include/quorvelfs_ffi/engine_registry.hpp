#pragma once
// The engines the C interface serves, by handle. Handles count up from 1 and
// are never issued twice in a process; 0 names no engine.
//
// Ordinary calls hold the registry lock only to find an engine and take a
// reference to it, so calls on one engine, or on several, run in parallel.
// The calls that replace part of an engine run under the registry lock, and
// only while the registry holds the engine's sole reference, so no other
// call can reach the engine while it changes, and everything the calls
// before did to it happened before the change.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <type_traits>
#include <unordered_map>

#include "quorvelfs_core/vfs/fs_core.hpp"

namespace quorvelfs_ffi {

using EngineHandle = std::uint64_t;
using quorvelfs_core::vfs::FsCore;

class EngineRegistry {
 public:
  // Registers the engine under the next handle and returns that handle. The
  // registry is the engine's only owner from then on.
  EngineHandle add(std::unique_ptr<FsCore> engine);
  // Forgets the handle, if it is registered. Without calls running on the
  // engine it is torn down at once, before the registry lock is released;
  // otherwise the last of those calls tears it down.
  void remove(EngineHandle handle);
  // A reference to the engine for the length of one call, or null when the
  // handle names no engine. The engine counts as in use until the reference
  // and every copy of it are gone.
  [[nodiscard]] std::shared_ptr<FsCore> get_core(EngineHandle handle) const;

  // Runs `change` on the engine under the registry lock, and only when the
  // registry holds the sole reference to it; none when the handle names no
  // engine or the engine is in use.
  template <class Change>
  auto with_sole_reference(EngineHandle handle, Change&& change)
      -> std::optional<std::invoke_result_t<Change, FsCore&>> {
    const std::unique_lock lock(mutex_);
    FsCore* const engine = unused_engine(handle);
    if (engine == nullptr)
      return std::nullopt;
    return std::forward<Change>(change)(*engine);
  }

 private:
  struct Registration;
  class EndOfCall;

  // The engine under `handle` when no call holds a reference to it, with
  // what those calls did ordered before the caller's next step; null when
  // the handle names no engine or a call holds it. Called under `mutex_`.
  [[nodiscard]] FsCore* unused_engine(EngineHandle handle);

  // Lock order: `mutex_` before `counter_mutex_`. Lookups share `mutex_`,
  // so calls on many threads do not queue behind each other; a reference is
  // only ever taken under it, which is what makes the sole-reference test
  // sound.
  mutable std::shared_mutex mutex_;
  std::unordered_map<EngineHandle, std::shared_ptr<Registration>> engines_;
  std::mutex counter_mutex_;
  EngineHandle next_handle_ = 1;
};

// The registry of this process. Handles are process-wide by contract: the
// volume passes them between its threads as plain numbers.
EngineRegistry& engine_registry();

}  // namespace quorvelfs_ffi
