#pragma once
// The one thing a run of qv-background does: run the launcher, one of the
// login-item commands, one diagnostic mode, or print its help.

#include <concepts>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "qv_background/number_values.hpp"

namespace qv_background {

struct Tier1Mode {
  // The resident launcher.
  struct Run {
    friend bool operator==(const Run&, const Run&) = default;
  };
  // Synthesises the coding shortcut and waits this long for the launcher.
  struct VerifyHotkeyX11 {
    Millis timeout{5000};
    friend bool operator==(const VerifyHotkeyX11&, const VerifyHotkeyX11&) = default;
  };
  struct MeasureIdleCpu {
    Seconds duration;
    friend bool operator==(const MeasureIdleCpu&, const MeasureIdleCpu&) = default;
  };
  struct MeasureAudioFootprint {
    Seconds duration;
    friend bool operator==(const MeasureAudioFootprint&, const MeasureAudioFootprint&) = default;
  };
  // Shortcut-to-first-frame latency over `cycles` cycles.
  struct MeasureTtfp {
    std::size_t cycles = 100;
    Millis timeout{5000};
    friend bool operator==(const MeasureTtfp&, const MeasureTtfp&) = default;
  };
  struct CaptureVisuals {
    std::filesystem::path output_dir;
    friend bool operator==(const CaptureVisuals&, const CaptureVisuals&) = default;
  };
  struct Preview {
    std::string scenario;
    friend bool operator==(const Preview&, const Preview&) = default;
  };
  struct PreviewNotification {
    std::string link;
    friend bool operator==(const PreviewNotification&, const PreviewNotification&) = default;
  };
  // The path may be any bytes: it is handed to the file system as given.
  struct CaptureTrayGallery {
    std::filesystem::path output_png;
    friend bool operator==(const CaptureTrayGallery&, const CaptureTrayGallery&) = default;
  };
  // Registers the login item; `binary` is the --binary value as given.
  struct Install {
    std::optional<std::string> binary;
    friend bool operator==(const Install&, const Install&) = default;
  };
  struct Uninstall {
    friend bool operator==(const Uninstall&, const Uninstall&) = default;
  };
  struct Help {
    friend bool operator==(const Help&, const Help&) = default;
  };

  using Variant = std::variant<Run, VerifyHotkeyX11, MeasureIdleCpu, MeasureAudioFootprint,
                               MeasureTtfp, CaptureVisuals, Preview, PreviewNotification,
                               CaptureTrayGallery, Install, Uninstall, Help>;

  Variant value;

  Tier1Mode() = default;
  // Implicit on purpose: each alternative is a mode in its own right.
  template <class Mode>
  requires std::constructible_from<Variant, Mode> Tier1Mode(Mode mode) : value(std::move(mode)) {}

  template <class Mode>
  [[nodiscard]] bool is() const noexcept {
    return std::holds_alternative<Mode>(value);
  }
  template <class Mode>
  [[nodiscard]] Mode* get_if() noexcept {
    return std::get_if<Mode>(&value);
  }
  template <class Mode>
  [[nodiscard]] const Mode* get_if() const noexcept {
    return std::get_if<Mode>(&value);
  }

  friend bool operator==(const Tier1Mode&, const Tier1Mode&) = default;
};

}  // namespace qv_background
