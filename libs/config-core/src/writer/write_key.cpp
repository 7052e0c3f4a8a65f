/*
 * Sets one dotted key in a config file and leaves the rest of its text alone. The change is
 * written as a patch function from the current text to the new text, and commit_patch_cas()
 * applies it to the file. Inside the patch the text is parsed, the key is split and set, and the
 * result is checked before it is returned; a failure at any step returns an error instead of new
 * text.
 */
#include "config_core/writer/write_key.hpp"

#include <ranges>
#include <vector>

#include "config_core/writer/cas.hpp"
#include "config_core/writer/document.hpp"
#include "qv_base/try.hpp"

namespace config_core::writer {

namespace {

// Also true for empty text, where the search finds nothing either.
bool only_white_space(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::expected<std::vector<std::string>, qv_base::ErrorChain> key_segments(std::string_view key) {
  std::vector<std::string> segments;
  if (key.empty())
    return std::unexpected(qv_base::ErrorChain("configuration key '' is invalid"));
  // Empty segments are refused, so "a..b", ".a" and "a." are invalid. Quotes have no meaning here:
  // each dot separates, and a segment cannot contain one.
  for (const auto segment : std::views::split(key, '.')) {
    if (segment.empty())
      return std::unexpected(
          qv_base::ErrorChain("configuration key '" + std::string(key) + "' is invalid"));
    segments.emplace_back(segment.begin(), segment.end());
  }
  return segments;
}

}  // namespace

std::expected<void, qv_base::ErrorChain> write_config_key(qv_platform::HostCalls& host,
                                                          const std::filesystem::path& path,
                                                          std::string_view key,
                                                          const toml::node& value) {
  // Works from the text it is handed and keeps nothing between calls. It captures the arguments by
  // reference, which holds because it is used only within this function.
  const ConfigPatch patch =
      [&](const std::string& current) -> std::expected<std::string, qv_base::ErrorChain> {
    // Text of nothing but white space is parsed as an empty document, while the check further down
    // still compares against the text as it was read.
    ConfigDocument document = QV_TRY(parse_config_document(
        path, only_white_space(current) ? std::string_view() : std::string_view(current)));
    const std::vector<std::string> segments = QV_TRY(key_segments(key));
    QV_TRY(set_item_at(document, segments, value));
    // The editor splices text; toml++ confirms that nothing but the key moved.
    QV_TRY(check_single_key_change(current, document.text(), segments, value));
    return document.text();
  };
  QV_TRY(commit_patch_cas(host, path, patch, CasOptions{}));
  return {};
}

// Runs the same steps on the real file system; the overload above takes the host calls as a
// parameter so they can be replaced.
std::expected<void, qv_base::ErrorChain> write_config_key(const std::filesystem::path& path,
                                                          std::string_view key,
                                                          const toml::node& value) {
  return write_config_key(*qv_platform::posix_host_calls(), path, key, value);
}

}  // namespace config_core::writer
