/*
 * Names the calling thread, cutting the name to 15 bytes because Linux allows 16 with the closing
 * NUL.
 */
#include "qv_platform/thread_name.hpp"

#include <pthread.h>

#include <string>

namespace qv_platform {

void name_current_thread(std::string_view name) noexcept {
  constexpr std::size_t kMaxNameBytes = 15;
  const std::string kept(name.substr(0, kMaxNameBytes));
  (void)::pthread_setname_np(::pthread_self(), kept.c_str());
}

}  // namespace qv_platform
