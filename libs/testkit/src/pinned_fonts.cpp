#include "qv_testkit/pinned_fonts.hpp"

#include <cstdlib>
#include <fstream>

#include "qv_testkit/temp_dir.hpp"

namespace qv_testkit {

namespace {

constexpr const char* kGenericFamilies[][2] = {
    {"Sans", "DejaVu Sans"},   {"sans-serif", "DejaVu Sans"},     {"Serif", "DejaVu Serif"},
    {"serif", "DejaVu Serif"}, {"Monospace", "DejaVu Sans Mono"}, {"monospace", "DejaVu Sans Mono"},
};

std::string configuration(const std::filesystem::path& cache_dir) {
  std::string text =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
      "<fontconfig>\n"
      "  <dir>" +
      kDejaVuFontDir.string() +
      "</dir>\n"
      "  <cachedir>" +
      cache_dir.string() +
      "</cachedir>\n"
      // No rescan: the fonts a test starts with are the fonts it ends with.
      "  <config><rescan><int>0</int></rescan></config>\n";
  for (const auto& [generic, family] : kGenericFamilies)
    text += std::string("  <alias binding=\"same\"><family>") + generic +
            "</family><prefer><family>" + family + "</family></prefer></alias>\n";
  return text + "</fontconfig>\n";
}

std::optional<std::string> pin_once() {
  if (!std::filesystem::exists(kDejaVuFontDir / "DejaVuSans.ttf"))
    return "the DejaVu fonts are not installed (no " +
           (kDejaVuFontDir / "DejaVuSans.ttf").string() + "; Debian package fonts-dejavu-core)";
  // Kept until the process ends: fontconfig may look at its files again.
  static const TempDir dir("qv-fonts");
  const std::filesystem::path file = dir.path() / "fonts.conf";
  std::ofstream(file) << configuration(dir.path() / "cache");
  if (::setenv("FONTCONFIG_FILE", file.c_str(), 1) != 0)
    return "cannot set FONTCONFIG_FILE";
  ::unsetenv("FONTCONFIG_PATH");
  return std::nullopt;
}

}  // namespace

std::optional<std::string> pin_fonts() {
  static const std::optional<std::string> reason = pin_once();
  return reason;
}

}  // namespace qv_testkit

// fontconfig keeps its configuration and font caches for the life of the
// process and never frees them (pango loads them on a thread of its own,
// which can leave them unreachable at exit): not a leak of ours. Defined
// here, so only the tests that pin fonts, and so lay out text, carry it.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
