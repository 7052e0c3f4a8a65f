#include "quorvelfs_ffi/engine_registry.hpp"

#include <atomic>
#include <cstddef>

namespace quorvelfs_ffi {

// A registered engine and the number of calls holding a reference to it.
//
// The calls are counted apart from the references because a reference count
// cannot say when the engine is free: use_count() is a relaxed read, so
// reading 1 there orders nothing that the last call did before its reference
// went, and a change could then replace a part of the engine that call's
// reads still see on a weakly ordered processor. Here the end of a call is a
// release and the test for an unused engine an acquire.
struct EngineRegistry::Registration {
  explicit Registration(std::unique_ptr<FsCore> owned) : engine(std::move(owned)) {}

  const std::unique_ptr<FsCore> engine;
  std::atomic<std::size_t> calls = 0;
};

// Ends a call when the last copy of its reference goes. The registration
// it holds keeps the engine alive for the call; the call that lets go of it
// last after the handle is removed tears the engine down.
class EngineRegistry::EndOfCall {
 public:
  explicit EndOfCall(std::shared_ptr<Registration> registration)
      : registration_(std::move(registration)) {}

  void operator()(FsCore* /*engine*/) const noexcept {
    registration_->calls.fetch_sub(1, std::memory_order_release);
  }

 private:
  std::shared_ptr<Registration> registration_;
};

EngineHandle EngineRegistry::add(std::unique_ptr<FsCore> engine) {
  auto registration = std::make_shared<Registration>(std::move(engine));
  const std::unique_lock registry_lock(mutex_);
  const std::lock_guard counter_lock(counter_mutex_);
  const EngineHandle handle = next_handle_++;
  engines_.emplace(handle, std::move(registration));
  return handle;
}

void EngineRegistry::remove(EngineHandle handle) {
  const std::unique_lock lock(mutex_);
  engines_.erase(handle);
}

std::shared_ptr<FsCore> EngineRegistry::get_core(EngineHandle handle) const {
  const std::shared_lock lock(mutex_);
  const auto found = engines_.find(handle);
  if (found == engines_.end())
    return nullptr;
  const std::shared_ptr<Registration>& registration = found->second;
  // Counted under the registry lock, which a change holds exclusively from
  // its test to its end: no call starts in between.
  registration->calls.fetch_add(1, std::memory_order_relaxed);
  // Should the control block not be allocated, the deleter runs and the
  // call is counted out again.
  return std::shared_ptr<FsCore>(registration->engine.get(), EndOfCall(registration));
}

FsCore* EngineRegistry::unused_engine(EngineHandle handle) {
  const auto found = engines_.find(handle);
  if (found == engines_.end() || found->second->calls.load(std::memory_order_acquire) != 0)
    return nullptr;
  return found->second->engine.get();
}

EngineRegistry& engine_registry() {
  // Built on first use and never torn down: a C call may arrive from any
  // thread at any time, static destruction included.
  static EngineRegistry* const registry = new EngineRegistry();
  return *registry;
}

}  // namespace quorvelfs_ffi
