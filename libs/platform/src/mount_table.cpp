#include "qv_platform/mount_table.hpp"

#include <fcntl.h>

#include <algorithm>
#include <ranges>

#include "qv_base/try.hpp"

namespace qv_platform {
namespace {

constexpr std::string_view kMountInfo = "/proc/self/mountinfo";
// Field 5 of a mountinfo line (counted from 1) is the mount point; a
// varying number of optional fields follows, ended by a lone "-", and the
// file-system type comes right after it.
constexpr std::size_t kMountPointField = 4;
constexpr std::string_view kOptionalFieldsEnd = " - ";

bool is_octal_digit(char c) {
  return c >= '0' && c <= '7';
}

// The kernel writes space, tab, newline and backslash in paths as \ooo.
std::string unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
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

std::string_view nth_field(std::string_view line, std::size_t index) {
  for (std::size_t skipped = 0; skipped < index; ++skipped) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos)
      return {};
    line.remove_prefix(space + 1);
  }
  return line.substr(0, line.find(' '));
}

// The type field of a mountinfo line; empty when the line has none.
std::string_view type_field(std::string_view line) {
  const std::size_t end = line.find(kOptionalFieldsEnd);
  if (end == std::string_view::npos)
    return {};
  return nth_field(line.substr(end + kOptionalFieldsEnd.size()), 0);
}

HostResult<std::vector<MountEntry>> read_mount_table(HostCalls& host) {
  const qv_base::UniqueFd table = QV_TRY(host.open(std::string(kMountInfo), O_RDONLY | O_CLOEXEC));
  const std::string text = QV_TRY(host.read_all(table.get()));
  return parse_mount_table(text);
}

}  // namespace

std::vector<MountEntry> parse_mount_table(std::string_view mountinfo) {
  std::vector<MountEntry> entries;
  while (!mountinfo.empty()) {
    const std::size_t newline = mountinfo.find('\n');
    const std::string_view line = mountinfo.substr(0, newline);
    if (const std::string_view field = nth_field(line, kMountPointField); !field.empty())
      entries.push_back({unescape(field), std::string(type_field(line))});
    if (newline == std::string_view::npos)
      break;
    mountinfo.remove_prefix(newline + 1);
  }
  return entries;
}

std::vector<std::filesystem::path> parse_mount_points(std::string_view mountinfo) {
  std::vector<std::filesystem::path> points;
  for (MountEntry& entry : parse_mount_table(mountinfo))
    points.push_back(std::move(entry.mount_point));
  return points;
}

HostResult<bool> is_mount_root(HostCalls& host, const std::filesystem::path& path) {
  const std::filesystem::path resolved = QV_TRY(host.realpath(path));
  const auto entries = QV_TRY(read_mount_table(host));
  return std::ranges::find(entries, resolved, &MountEntry::mount_point) != entries.end();
}

HostResult<std::optional<MountEntry>> mount_at(HostCalls& host, const std::filesystem::path& path) {
  std::filesystem::path spelled = path.lexically_normal();
  if (!spelled.has_filename() && spelled.has_parent_path())
    spelled = spelled.parent_path();  // "mnt/" names "mnt"
  const std::filesystem::path name = spelled.filename();
  std::filesystem::path resolved;
  if (name.empty() || name == "." || name == "..") {
    resolved = QV_TRY(host.realpath(spelled));
  } else {
    const std::filesystem::path parent =
        spelled.has_parent_path() ? spelled.parent_path() : std::filesystem::path(".");
    resolved = QV_TRY(host.realpath(parent)) / name;
  }
  const auto entries = QV_TRY(read_mount_table(host));
  // Mounts stacked on one place are listed in the order they were made.
  const auto topmost =
      std::ranges::find(entries | std::views::reverse, resolved, &MountEntry::mount_point);
  if (topmost == (entries | std::views::reverse).end())
    return std::nullopt;
  return *topmost;
}

}  // namespace qv_platform
