#pragma once
// An object of a volume that the kernel knows (FSItem). The platform only
// holds items and hands them back; what an item carries is the volume's.

namespace qv_platform::fskit {

class Item {
 public:
  virtual ~Item() = default;
};

}  // namespace qv_platform::fskit
