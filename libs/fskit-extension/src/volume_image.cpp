#include "quorvelfs_fskit/volume_image.hpp"

#include <fcntl.h>

#include "quorvelfs_fskit/unary.hpp"
#include "qv_base/quoted.hpp"
#include "qv_platform/fskit/identifiers.hpp"

namespace quorvelfs_fskit {

std::expected<VolumeImage, std::string> VolumeImage::create(
    std::shared_ptr<qv_platform::HostCalls> host, const ImageRequest& request) {
  const bool temporary = !request.path.has_value();
  const std::filesystem::path path =
      temporary ? std::filesystem::temp_directory_path() /
                      ("quorvelfs-" + qv_platform::fskit::Uuid::random().text() + ".img")
                : *request.path;
  // Exclusive: an image is made for this run, and a file of that name may be
  // anything the user keeps.
  auto file = host->open(path, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
  if (!file) {
    if (file.error().code == EEXIST)
      return std::unexpected("image " + qv_base::quoted(path.string()) +
                             " exists already; the image is made new for each mount, so name "
                             "a file that does not exist");
    return std::unexpected("image: " + file.error().text());
  }
  // Removed when dropped until it is whole; a named image is kept from then on.
  VolumeImage image(host, path, temporary);
  if (request.kind == VolumeKind::in_memory) {
    if (auto marked = host->write_all(file->get(), kInMemoryBackstoreMarker); !marked)
      return std::unexpected("image: " + marked.error().text());
  }
  // Sparse: the host gives the image blocks only where bytes are written.
  if (auto sized = host->ftruncate(file->get(), request.bytes); !sized)
    return std::unexpected("image: " + sized.error().text());
  image.remove_when_dropped_ = temporary;
  return image;
}

VolumeImage::VolumeImage(VolumeImage&& other) noexcept
    : host_(std::move(other.host_)),
      path_(std::move(other.path_)),
      temporary_(other.temporary_),
      remove_when_dropped_(std::exchange(other.remove_when_dropped_, false)) {}

VolumeImage::~VolumeImage() {
  // Nothing a failed removal could be reported to; the path is in the log
  // of the run that made it.
  if (remove_when_dropped_)
    (void)host_->unlink(path_);
}

}  // namespace quorvelfs_fskit
