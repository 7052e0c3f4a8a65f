#pragma once
// Presses a global shortcut as a person would, through the X server's XTEST
// extension: for the diagnostics that measure the shortcut-to-launcher path
// without a person at the keyboard.
//
//   auto synthesizer = QV_TRY(HotKeySynthesizer::connect());      // $DISPLAY
//   QV_TRY(synthesizer->press(*qv_platform::hotkey::parse("Cmd+Shift+Space")));
//
// A press holds the shortcut's modifier keys down (the keys the server maps
// to Mod4, Control, Mod1 and Shift), presses and releases its key, and lets
// the modifiers go again; the server has handled all of it when press()
// returns, so a grab of the shortcut (global_hotkeys.hpp) sees one press
// and one release. The connection is its own: one thread at a time.

#include <expected>
#include <memory>
#include <string>

#include "qv_platform/hotkey.hpp"
#include "qv_platform/ui/error.hpp"

namespace qv_platform::ui {

class HotKeySynthesizer {
 public:
  // A connection to `display` ("" for $DISPLAY). Fails with a platform
  // error naming the display when it cannot be opened or has no XTEST
  // extension ("the X display \":3\" has no XTEST extension").
  [[nodiscard]] static std::expected<std::unique_ptr<HotKeySynthesizer>, UiError> connect(
      const std::string& display = "");
  ~HotKeySynthesizer();
  HotKeySynthesizer(const HotKeySynthesizer&) = delete;
  HotKeySynthesizer& operator=(const HotKeySynthesizer&) = delete;

  // Presses and releases `hotkey`. Fails, naming the shortcut and the
  // display, when the keyboard has no key for it or for one of its
  // modifiers, or when the server refuses the synthetic events.
  [[nodiscard]] std::expected<void, UiError> press(const hotkey::HotKey& hotkey);

 private:
  struct Native;
  explicit HotKeySynthesizer(std::unique_ptr<Native> native);

  std::unique_ptr<Native> native_;
};

}  // namespace qv_platform::ui
