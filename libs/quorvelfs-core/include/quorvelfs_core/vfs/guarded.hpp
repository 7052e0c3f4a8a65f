#pragma once
// The engine's tables each sit behind their own mutex; they use the common
// guarded value.

#include "qv_base/guarded.hpp"

namespace quorvelfs_core::vfs {

using qv_base::Guarded;

}  // namespace quorvelfs_core::vfs
