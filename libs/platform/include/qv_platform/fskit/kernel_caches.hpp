#pragma once
// What a volume tells the host's caches when what it shows changes other
// than through the request that names the item: the kernel keeps names,
// attributes and file pages of a mounted volume for a long time and learns
// of a change only from the requests it passes on itself, so a volume whose
// control requests change other items says which.
//
//   class MyVolume : public Volume, public VolumeKernelCaches { ... };
//   caches()->forget_names_in(branches_directory_id);   // after a branch came or went
//   caches()->forget_everything();                      // after the lower tree changed

#include <cstdint>
#include <memory>

namespace qv_platform::fskit {

class KernelCaches {
 public:
  virtual ~KernelCaches() = default;

  // Every name, attribute and page the kernel keeps of the volume may be
  // stale. When this returns the kernel asks again, but for names in the
  // directory whose request is being served on this thread (the kernel
  // holds it locked until the answer): those follow as soon as it is
  // answered.
  virtual void forget_everything() = 0;
  // The names in the directory `directory_id` (its file identifier) and the
  // directory's own attributes may be stale, with the same exception.
  virtual void forget_names_in(std::uint64_t directory_id) = 0;
};

// The group of a volume that changes items behind the kernel's back: the
// host that mounts it hands over the caches to tell, and takes them back
// (null) before it goes.
class VolumeKernelCaches {
 public:
  virtual ~VolumeKernelCaches() = default;
  virtual void use_kernel_caches(std::shared_ptr<KernelCaches> caches) = 0;
};

}  // namespace qv_platform::fskit
