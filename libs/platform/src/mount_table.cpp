#include "qv_platform/mount_table.hpp"

#include <fcntl.h>

#include <algorithm>

#include "qv_base/try.hpp"

namespace qv_platform {
namespace {

constexpr std::string_view kMountInfo = "/proc/self/mountinfo";
// Field 5 of a mountinfo line (counted from 1) is the mount point.
constexpr std::size_t kMountPointField = 4;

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

}  // namespace

std::vector<std::filesystem::path> parse_mount_points(std::string_view mountinfo) {
  std::vector<std::filesystem::path> points;
  while (!mountinfo.empty()) {
    const std::size_t newline = mountinfo.find('\n');
    const std::string_view line = mountinfo.substr(0, newline);
    if (const std::string_view field = nth_field(line, kMountPointField); !field.empty())
      points.emplace_back(unescape(field));
    if (newline == std::string_view::npos)
      break;
    mountinfo.remove_prefix(newline + 1);
  }
  return points;
}

HostResult<bool> is_mount_root(HostCalls& host, const std::filesystem::path& path) {
  const std::filesystem::path resolved = QV_TRY(host.realpath(path));
  const qv_base::UniqueFd table = QV_TRY(host.open(std::string(kMountInfo), O_RDONLY | O_CLOEXEC));
  const std::string text = QV_TRY(host.read_all(table.get()));
  const auto points = parse_mount_points(text);
  return std::ranges::find(points, resolved) != points.end();
}

}  // namespace qv_platform
