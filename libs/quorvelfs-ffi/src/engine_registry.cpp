#include "quorvelfs_ffi/engine_registry.hpp"

namespace quorvelfs_ffi {

EngineHandle EngineRegistry::add(std::shared_ptr<FsCore> engine) {
  const std::unique_lock registry_lock(mutex_);
  const std::lock_guard counter_lock(counter_mutex_);
  const EngineHandle handle = next_handle_++;
  engines_.emplace(handle, std::move(engine));
  return handle;
}

void EngineRegistry::remove(EngineHandle handle) {
  const std::unique_lock lock(mutex_);
  engines_.erase(handle);
}

std::shared_ptr<FsCore> EngineRegistry::get_core(EngineHandle handle) const {
  const std::shared_lock lock(mutex_);
  const auto found = engines_.find(handle);
  return found == engines_.end() ? nullptr : found->second;
}

EngineRegistry& engine_registry() {
  // Built on first use and never torn down: a C call may arrive from any
  // thread at any time, static destruction included.
  static EngineRegistry* const registry = new EngineRegistry();
  return *registry;
}

}  // namespace quorvelfs_ffi
