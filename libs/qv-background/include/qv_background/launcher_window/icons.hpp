#pragma once
// The line icons of the window: SVG path data on a 24 × 24 view box, drawn
// stroked and never filled. These are the window's only path data; every
// component names an icon by its role.
//
//   icon.path.set(std::string(icons::kSliders));
//   kind_icon.path_item.commands.get() == icons::kind_icon_path("service");   // the globe

#include <array>
#include <string_view>

namespace qv_background::generated_LauncherWindow::icons {

inline constexpr std::string_view kSliders =
    "M4 7 L14 7 M18 7 L20 7 M16 5 A2 2 0 1 1 16 9 A2 2 0 1 1 16 5 M4 17 L6 17 M10 17 L20 17 "
    "M8 15 A2 2 0 1 1 8 19 A2 2 0 1 1 8 15";
inline constexpr std::string_view kMicrophone =
    "M9 6 A3 3 0 0 1 15 6 L15 12 A3 3 0 0 1 9 12 Z M5 11 A7 7 0 0 0 19 11 M12 18 L12 21";
inline constexpr std::string_view kArrowUp = "M12 19 L12 5 M5 12 L12 5 L19 12";
inline constexpr std::string_view kSparkle =
    "M12 3 L13.8 10.2 L21 12 L13.8 13.8 L12 21 L10.2 13.8 L3 12 L10.2 10.2 Z";
// The circle stops at 11.99 3, just short of where it starts: an arc whose
// ends meet would be no arc at all.
inline constexpr std::string_view kGlobe =
    "M3 12 L21 12 M12 3 C7 8 7 16 12 21 C17 16 17 8 12 3 M12 3 A9 9 0 1 1 11.99 3";
inline constexpr std::string_view kTerminal = "M5 7 L10 12 L5 17 M13 17 L19 17";
inline constexpr std::string_view kDocument = "M14 3 L6 3 L6 21 L18 21 L18 7 Z M14 3 L14 7 L18 7";
inline constexpr std::string_view kFolder = "M3 7 L3 18 L21 18 L21 8 L11 8 L9 5 L3 5 Z";
inline constexpr std::string_view kCopies = "M8 8 L20 8 L20 20 L8 20 Z M4 16 L4 4 L16 4";
inline constexpr std::string_view kCheck = "M20 6 L9 17 L4 12";
inline constexpr std::string_view kChevronDown = "M6 9 L12 15 L18 9";
inline constexpr std::string_view kChevronLeft = "M15 6 L9 12 L15 18";
inline constexpr std::string_view kChevronRight = "M9 6 L15 12 L9 18";
inline constexpr std::string_view kClose = "M18 6 L6 18 M6 6 L18 18";
inline constexpr std::string_view kMonitor = "M3 5 L21 5 L21 16 L3 16 Z M8 20 L16 20 M12 16 L12 20";

struct IconEntry {
  std::string_view role;
  std::string_view path;
};

// Every icon by its role name.
inline constexpr std::array<IconEntry, 15> kIconTable{{
    {"SlidersIcon", kSliders},
    {"MicrophoneIcon", kMicrophone},
    {"ArrowUpIcon", kArrowUp},
    {"SparkleIcon", kSparkle},
    {"GlobeIcon", kGlobe},
    {"TerminalIcon", kTerminal},
    {"DocumentIcon", kDocument},
    {"FolderIcon", kFolder},
    {"CopiesIcon", kCopies},
    {"CheckIcon", kCheck},
    {"ChevronDownIcon", kChevronDown},
    {"ChevronLeftIcon", kChevronLeft},
    {"ChevronRightIcon", kChevronRight},
    {"CloseIcon", kClose},
    {"MonitorIcon", kMonitor},
}};

struct KindIconEntry {
  std::string_view kind;
  std::string_view path;
};

// The kinds with an icon of their own; every other kind shows the sparkle.
inline constexpr std::array<KindIconEntry, 5> kKindIcons{{
    {"agent", kCopies},
    {"repository", kFolder},
    {"file", kDocument},
    {"workflow", kTerminal},
    {"service", kGlobe},
}};

// The icon of `kind`, compared exactly (letter case included).
[[nodiscard]] constexpr std::string_view kind_icon_path(std::string_view kind) {
  for (const KindIconEntry& entry : kKindIcons) {
    if (entry.kind == kind)
      return entry.path;
  }
  return kSparkle;
}

}  // namespace qv_background::generated_LauncherWindow::icons
