#include "quorvelfs_fskit/volume_image.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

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

// "1000T (1099511627776000 bytes)": the size as --size would write it
// with the largest suffix that divides it, then in bytes.
std::string size_text(std::uint64_t bytes) {
  constexpr std::pair<char, unsigned> kUnits[] = {{'T', 40}, {'G', 30}, {'M', 20}, {'K', 10}};
  const std::string exact = std::to_string(bytes) + " bytes";
  for (const auto& [suffix, shift] : kUnits) {
    if (bytes != 0 && bytes % (std::uint64_t{1} << shift) == 0)
      return std::to_string(bytes >> shift) + suffix + " (" + exact + ")";
  }
  return exact;
}

// The longest length, a whole number of image blocks below `refused`, that
// the file system of `fd` takes for one file; found by halving, since no
// call tells it (pathconf's FILESIZEBITS is coarser than the file system's
// real limit). Nothing when a call fails for another reason than size.
std::optional<std::uint64_t> longest_accepted(HostCalls& host, int fd, std::uint64_t refused) {
  std::uint64_t accepted = 0;
  while (refused - accepted > 1) {
    const std::uint64_t middle = accepted + (refused - accepted) / 2;
    if (auto sized = host.ftruncate(fd, middle); sized)
      accepted = middle;
    else if (sized.error().code == EFBIG)
      refused = middle;
    else
      return std::nullopt;
  }
  return accepted - accepted % kImageBlockSize;
}

// The image could not be given its size: the size asked for, and for a
// file system that takes no file that long, the longest it takes.
ErrorChain sizing_failure(HostCalls& host, int fd, std::string_view image, std::uint64_t bytes,
                          const qv_platform::HostError& error) {
  ErrorChain failure(error.text());
  if (error.code == EFBIG) {
    if (const auto longest = longest_accepted(host, fd, bytes)) {
      failure = std::move(failure).context("its file system takes files of at most " +
                                           std::to_string(*longest) + " bytes; a --size of " +
                                           std::to_string(*longest) + " or less fits");
    }
  }
  return std::move(failure).context(std::string(image) + " cannot be made " + size_text(bytes) +
                                    " long");
}

// Writes the marker of an in-memory volume and gives the image its size;
// sparse, so the host gives it blocks only where bytes are written.
std::expected<void, qv_base::ErrorChain> fill(HostCalls& host, int fd, std::string_view image,
                                              const ImageRequest& request) {
  if (request.kind == VolumeKind::in_memory) {
    if (auto marked = host.write_all(fd, kInMemoryBackstoreMarker); !marked)
      return image_failure(marked.error());
  }
  if (auto sized = host.ftruncate(fd, request.bytes); !sized)
    return std::unexpected(sizing_failure(host, fd, image, request.bytes, sized.error()));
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
  const std::string image = temporary ? "an unnamed temporary image in " + directory.string()
                                      : "image " + qv_base::quoted(path.string());
  if (auto filled = fill(*host, fd->get(), image, request); !filled) {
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
