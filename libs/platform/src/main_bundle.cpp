/*
 * Works out which application bundle the running executable belongs to, along with the bundle's
 * identifier and file URL. The executable's path is matched against the layout Contents/MacOS with
 * an Info.plist beside the MacOS directory, and the identifier is picked out of that file by plain
 * text search. An executable outside such a layout gets its own directory as the bundle path and
 * no identifier.
 */
#include "qv_platform/main_bundle.hpp"

#include <fstream>
#include <sstream>
#include <string_view>

#include "qv_platform/own_process.hpp"

namespace qv_platform {
namespace {

// The five entities of XML text.
std::string unescape_xml(std::string_view text) {
  // One pass from left to right, and replaced text is not looked at again: "&amp;lt;" becomes
  // "&lt;" and not "<". An ampersand that starts none of these entities is copied as it is.
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  while (!text.empty()) {
    bool replaced = false;
    for (const auto& [entity, character] : kEntities) {
      if (text.starts_with(entity)) {
        out += character;
        text.remove_prefix(entity.size());
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      out += text.front();
      text.remove_prefix(1);
    }
  }
  return out;
}

// The string value following <key>CFBundleIdentifier</key> in an XML
// property list; an empty string counts as none, as it does for the system.
std::optional<std::string> identifier_in(std::string_view plist) {
  constexpr std::string_view kKey = "<key>CFBundleIdentifier</key>";
  const std::size_t key = plist.find(kKey);
  if (key == std::string_view::npos)
    return std::nullopt;
  std::string_view rest = plist.substr(key + kKey.size());
  // Only white space may stand between the key and its string; a value of another type, or a
  // comment in between, gives no identifier.
  const std::size_t open = rest.find_first_not_of(" \t\r\n");
  if (open == std::string_view::npos || !rest.substr(open).starts_with("<string>"))
    return std::nullopt;
  rest = rest.substr(open + std::string_view("<string>").size());
  const std::size_t close = rest.find("</string>");
  // A close at 0 is the empty string, as in "<string></string>".
  if (close == std::string_view::npos || close == 0)
    return std::nullopt;
  return unescape_xml(rest.substr(0, close));
}

std::optional<std::string> read_identifier(const std::filesystem::path& info_plist) {
  std::ifstream in(info_plist, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return identifier_in(text.str());
}

}  // namespace

std::string MainBundle::url() const {
  std::string text = "file://" + path.string();
  // The trailing slash marks the URL as a directory; a path that already ends in one gets no
  // second.
  if (!text.ends_with('/'))
    text += '/';
  return text;
}

// For /x/A.app/Contents/MacOS/a the bundle is /x/A.app; for /usr/bin/a it is /usr/bin. The name of
// the bundle directory itself is not checked.
MainBundle bundle_of_executable(const std::filesystem::path& executable) {
  const std::filesystem::path macos = executable.parent_path();
  const std::filesystem::path contents = macos.parent_path();
  const std::filesystem::path bundle = contents.parent_path();
  const std::filesystem::path info_plist = contents / "Info.plist";
  std::error_code error;
  // The names are compared first, so the disk is touched only when they fit. With the error
  // argument a failed check counts as "no such file" instead of throwing.
  if (macos.filename() == "MacOS" && contents.filename() == "Contents" &&
      std::filesystem::is_regular_file(info_plist, error))
    return {.identifier = read_identifier(info_plist), .path = bundle};
  return {.identifier = std::nullopt, .path = macos};
}

std::expected<MainBundle, std::error_code> main_bundle() {
  auto executable = current_executable();
  if (!executable)
    return std::unexpected(executable.error());
  return bundle_of_executable(*executable);
}

}  // namespace qv_platform
