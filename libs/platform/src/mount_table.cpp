/*
 * Reads the kernel's list of mounts for this process and answers questions about it: which entries
 * there are, which mount a descriptor lies on, and whether a path is a mount point. Parsing is
 * kept apart from reading, so the parse functions work on any text, while the others go through
 * the HostCalls they are given. The table lists absolute, resolved paths, so a queried path is
 * resolved before it is compared. Nothing is cached: each query reads the table or the
 * descriptor's entry afresh.
 */
#include "qv_platform/mount_table.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <ranges>
#include <string>

#include "qv_base/try.hpp"

namespace qv_platform {
namespace {

constexpr std::string_view kMountInfo = "/proc/self/mountinfo";
// Fields of a mountinfo line, counted from 0: id, parent id, device, root,
// mount point, options, optional fields, then " - " and the file system's
// type, source and super options.
constexpr std::size_t kIdField = 0;
constexpr std::size_t kParentIdField = 1;
constexpr std::size_t kMountPointField = 4;
// The number of optional fields varies, so the type can't be found by counting from the start of
// the line. Spaces inside fields are escaped, so the first match is the real separator.
constexpr std::string_view kOptionalFieldsEnd = " - ";

bool is_octal_digit(char c) {
  return c >= '0' && c <= '7';
}

// The kernel writes space, tab, newline and backslash in paths as \ooo.
std::string unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Three digits must follow within the field; a backslash without them is copied as it stands.
    // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space.
    if (field[i] == '\\' && i + 3 < field.size() && is_octal_digit(field[i + 1]) &&
        is_octal_digit(field[i + 2]) && is_octal_digit(field[i + 3])) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                      (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

// Fields are parted by exactly one space. A line with too few of them gives an empty view, which
// parse_mount_line takes as missing for the fields it checks.
std::string_view nth_field(std::string_view line, std::size_t index) {
  for (std::size_t skipped = 0; skipped < index; ++skipped) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos)
      return {};
    line.remove_prefix(space + 1);
  }
  return line.substr(0, line.find(' '));
}

std::optional<std::uint64_t> decimal(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be a number: "25x" stops before the end, and a value beyond 64 bits sets
  // the error.
  if (error != std::errc() || end != text.data() + text.size() || text.empty())
    return std::nullopt;
  return value;
}

std::optional<MountEntry> parse_mount_line(std::string_view line) {
  const auto id = decimal(nth_field(line, kIdField));
  const auto parent_id = decimal(nth_field(line, kParentIdField));
  const std::string_view mount_point = nth_field(line, kMountPointField);
  const std::size_t separator = line.find(kOptionalFieldsEnd);
  if (!id || !parent_id || mount_point.empty() || separator == std::string_view::npos)
    return std::nullopt;
  // Counted anew after the separator: 0 is the type, 1 the source, 2 the super options.
  const std::string_view described = line.substr(separator + kOptionalFieldsEnd.size());
  return MountEntry{.id = *id,
                    .parent_id = *parent_id,
                    .mount_point = unescape(mount_point),
                    .fs_type = unescape(nth_field(described, 0)),
                    .super_options = unescape(nth_field(described, 2))};
}

}  // namespace

// Lines that don't parse are skipped, not reported. The order of the text is kept, which mount_at
// relies on to find the topmost mount.
std::vector<MountEntry> parse_mount_table(std::string_view mountinfo) {
  std::vector<MountEntry> entries;
  while (!mountinfo.empty()) {
    const std::size_t newline = mountinfo.find('\n');
    if (auto entry = parse_mount_line(mountinfo.substr(0, newline)))
      entries.push_back(*std::move(entry));
    if (newline == std::string_view::npos)
      break;
    mountinfo.remove_prefix(newline + 1);
  }
  return entries;
}

HostResult<std::vector<MountEntry>> read_mount_table(HostCalls& host) {
  const qv_base::UniqueFd table = QV_TRY(host.open(std::string(kMountInfo), O_RDONLY | O_CLOEXEC));
  return parse_mount_table(QV_TRY(host.read_all(table.get())));
}

// Finds the id in the descriptor's fdinfo entry, in a line such as "mnt_id:" followed by a tab and
// 25. It can be compared with MountEntry::id.
HostResult<std::uint64_t> mount_id_of(HostCalls& host, int fd) {
  const std::string path = "/proc/self/fdinfo/" + std::to_string(fd);
  const qv_base::UniqueFd info = QV_TRY(host.open(path, O_RDONLY | O_CLOEXEC));
  const std::string text = QV_TRY(host.read_all(info.get()));
  constexpr std::string_view kKey = "mnt_id:";
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    // Moved on before the line is examined, so that the continue below can't loop on the same
    // line.
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    if (!line.starts_with(kKey))
      continue;
    line.remove_prefix(kKey.size());
    // With nothing but blanks after the key the search gives npos; the minimum turns that into the
    // line's length, leaving an empty text that decimal refuses.
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    if (const auto id = decimal(line))
      return *id;
  }
  // The entry was readable but held no usable id, so an error is made up here, with the path that
  // was read.
  return std::unexpected(HostError{HostCall::Read, path, EPROTO});
}

std::vector<std::filesystem::path> parse_mount_points(std::string_view mountinfo) {
  std::vector<std::filesystem::path> points;
  // The table is a temporary that lives until the loop ends and belongs to nobody else, so the
  // names can be moved out of it.
  for (MountEntry& entry : parse_mount_table(mountinfo))
    points.push_back(std::move(entry.mount_point));
  return points;
}

HostResult<bool> is_mount_root(HostCalls& host, const std::filesystem::path& path) {
  // Follows symbolic links in the whole path, the last name included, unlike mount_at: a link to a
  // mount point counts as a mount root here.
  const std::filesystem::path resolved = QV_TRY(host.realpath(path));
  const qv_base::UniqueFd table = QV_TRY(host.open(std::string(kMountInfo), O_RDONLY | O_CLOEXEC));
  const std::string text = QV_TRY(host.read_all(table.get()));
  const auto points = parse_mount_points(text);
  return std::ranges::find(points, resolved) != points.end();
}

// Only the parent directory is resolved as a rule, and the last name is added as written. A
// symbolic link in last place is therefore not followed, and the mounted file system's own root
// need not be reached.
HostResult<std::optional<MountEntry>> mount_at(HostCalls& host, const std::filesystem::path& path) {
  std::filesystem::path spelled = path.lexically_normal();
  if (!spelled.has_filename() && spelled.has_parent_path())
    spelled = spelled.parent_path();  // "mnt/" names "mnt"
  const std::filesystem::path name = spelled.filename();
  std::filesystem::path resolved;
  // The root has no last name, and "." or ".." can't simply be appended to a resolved parent, so
  // these paths are resolved whole.
  if (name.empty() || name == "." || name == "..") {
    resolved = QV_TRY(host.realpath(spelled));
  } else {
    // A bare name such as "mnt" lies in the working directory, which "." stands for.
    const std::filesystem::path parent =
        spelled.has_parent_path() ? spelled.parent_path() : std::filesystem::path(".");
    resolved = QV_TRY(host.realpath(parent)) / name;
  }
  const auto entries = QV_TRY(read_mount_table(host));
  // Mounts stacked on one place are listed in the order they were made.
  const auto topmost =
      std::ranges::find(entries | std::views::reverse, resolved, &MountEntry::mount_point);
  // The search runs from the end of the table, so of several mounts on one place it finds the one
  // made last, which covers the others.
  if (topmost == (entries | std::views::reverse).end())
    return std::nullopt;
  return *topmost;
}

}  // namespace qv_platform
