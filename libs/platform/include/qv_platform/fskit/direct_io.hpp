#pragma once
// Files whose bytes a volume makes up per caller (a control file answering
// each process its own response), so the size their attributes report says
// nothing of what a read returns. The kernel's page cache would cut reads at
// that size and serve one caller's bytes to the next. A volume names such
// files here, and the FUSE host opens them with direct I/O so that every read
// and write reaches the volume.
//
// FSKit has no counterpart: there the volume's read is asked whatever the
// size. A volume that does not adopt this interface is cached as usual.

#include "qv_platform/fskit/item.hpp"

namespace qv_platform::fskit {

class VolumeDirectIo {
 public:
  virtual ~VolumeDirectIo() = default;
  [[nodiscard]] virtual bool needs_direct_io(const Item& item) const = 0;
};

}  // namespace qv_platform::fskit
