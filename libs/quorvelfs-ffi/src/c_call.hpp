#pragma once
// What every exported function does around its work: the argument checks in
// their one order, the engine lookup, and a boundary no exception crosses.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "quorvelfs_ffi/engine_registry.hpp"
#include "quorvelfs_ffi/result_codes.hpp"
#include "qv_base/utf8.hpp"

namespace quorvelfs_ffi {

// The trace target of the exported functions.
inline constexpr std::string_view kTraceTarget = "quorvelfs_ffi";

// Null pointers first (texts and the other required pointers), then the
// UTF-8 of each text in argument order; 0 when every check passes.
[[nodiscard]] inline std::int32_t check_arguments(std::initializer_list<const char*> texts,
                                                  std::initializer_list<const void*> pointers) {
  for (const char* text : texts) {
    if (text == nullptr)
      return kQfInvalid;
  }
  for (const void* pointer : pointers) {
    if (pointer == nullptr)
      return kQfInvalid;
  }
  for (const char* text : texts) {
    if (!qv_base::is_valid_utf8(text))
      return kQfInvalid;
  }
  return kQfSuccess;
}

// Runs `work` behind the C boundary: an exception becomes 22 rather than
// unwinding into a caller that cannot catch it.
template <class Work>
std::int32_t c_boundary(Work&& work) noexcept {
  try {
    return std::forward<Work>(work)();
  } catch (...) {
    return kQfInvalid;
  }
}

// Finds the engine and runs `work(engine)` on a reference of its own, which
// keeps the engine alive for the call even if its handle is destroyed
// meanwhile; 22 when the handle names no engine.
template <class Work>
std::int32_t on_engine(EngineHandle handle, Work&& work) {
  const std::shared_ptr<FsCore> engine = engine_registry().get_core(handle);
  if (!engine)
    return kQfInvalid;
  return std::forward<Work>(work)(*engine);
}

// Checks the arguments, then runs `work(engine)` as on_engine does.
template <class Work>
std::int32_t engine_call(EngineHandle handle, std::initializer_list<const char*> texts,
                         std::initializer_list<const void*> pointers, Work&& work) noexcept {
  return c_boundary([&]() -> std::int32_t {
    if (const std::int32_t failed = check_arguments(texts, pointers); failed != kQfSuccess)
      return failed;
    return on_engine(handle, std::forward<Work>(work));
  });
}

}  // namespace quorvelfs_ffi
