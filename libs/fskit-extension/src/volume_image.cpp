#include "quorvelfs_fskit/volume_image.hpp"

#include <fcntl.h>

#include <cerrno>

#include "quorvelfs_fskit/unary.hpp"
#include "qv_base/quoted.hpp"
#include "qv_platform/fskit/identifiers.hpp"

namespace quorvelfs_fskit {
namespace {

using qv_base::ErrorChain;
using qv_platform::HostCalls;

// A system call on the image failed: the call and its path are the cause.
std::unexpected<ErrorChain> image_failure(const qv_platform::HostError& error) {
  return std::unexpected(ErrorChain::caused_by("image", error.text()));
}

// The errors with which a directory refuses to make an unnamed file: its
// file system cannot (EOPNOTSUPP), or the kernel predates them (EISDIR,
// EINVAL).
bool cannot_make_unnamed_files(int code) {
  return code == EOPNOTSUPP || code == EISDIR || code == EINVAL;
}

// A temporary image: unnamed from the start where the directory can make
// one, else made under a fresh name and unlinked before anything is
// written, so no name outlives this call.
std::expected<qv_base::UniqueFd, qv_base::ErrorChain> open_temporary(
    HostCalls& host, const std::filesystem::path& directory, const std::filesystem::path& name) {
  auto unnamed = host.open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (unnamed)
    return std::move(*unnamed);
  if (!cannot_make_unnamed_files(unnamed.error().code))
    return image_failure(unnamed.error());
  auto named = host.open(name, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
  if (!named)
    return image_failure(named.error());
  if (auto unlinked = host.unlink(name); !unlinked)
    return image_failure(unlinked.error());
  return std::move(*named);
}

// A named image, made exclusively: a file of that name may be anything the
// user keeps.
std::expected<qv_base::UniqueFd, qv_base::ErrorChain> open_named(
    HostCalls& host, const std::filesystem::path& path) {
  auto file = host.open(path, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
  if (file)
    return std::move(*file);
  if (file.error().code == EEXIST)
    return std::unexpected(ErrorChain("image " + qv_base::quoted(path.string()) +
                                      " exists already; the image is made new for each mount, "
                                      "so name a file that does not exist"));
  return image_failure(file.error());
}

// Writes the marker of an in-memory volume and gives the image its size;
// sparse, so the host gives it blocks only where bytes are written.
std::expected<void, qv_base::ErrorChain> fill(HostCalls& host, int fd,
                                              const ImageRequest& request) {
  if (request.kind == VolumeKind::in_memory) {
    if (auto marked = host.write_all(fd, kInMemoryBackstoreMarker); !marked)
      return image_failure(marked.error());
  }
  if (auto sized = host.ftruncate(fd, request.bytes); !sized)
    return image_failure(sized.error());
  return {};
}

}  // namespace

std::expected<VolumeImage, qv_base::ErrorChain> VolumeImage::create(std::shared_ptr<HostCalls> host,
                                                                    const ImageRequest& request) {
  const bool temporary = !request.path.has_value();
  const std::filesystem::path directory = std::filesystem::temp_directory_path();
  const std::filesystem::path path =
      temporary ? directory / ("quorvelfs-" + qv_platform::fskit::Uuid::random().text() + ".img")
                : *request.path;
  auto fd = temporary ? open_temporary(*host, directory, path) : open_named(*host, path);
  if (!fd)
    return std::unexpected(std::move(fd.error()));
  if (auto filled = fill(*host, fd->get(), request); !filled) {
    // A named image half made is no image of anyone's.
    if (!temporary)
      (void)host->unlink(path);
    return std::unexpected(std::move(filled.error()));
  }
  return VolumeImage(path, temporary, std::move(*fd));
}

std::string VolumeImage::description() const {
  if (temporary_)
    return "an unnamed temporary image in " + path_.parent_path().string();
  return "the image " + path_.string();
}

}  // namespace quorvelfs_fskit
