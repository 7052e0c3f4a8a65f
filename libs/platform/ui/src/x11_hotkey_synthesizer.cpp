/*
 * Presses a shortcut on an X display by sending fake key events through the XTEST extension.
 * connect() opens a connection of its own and hands out an object only if the server has XTEST, so
 * press() relies on both. press() first resolves the whole shortcut to keycodes and sends events
 * only if that worked, so a key missing from the keyboard never leaves modifiers held down. An
 * error trap around the events then tells whether the server refused them.
 */
#include <algorithm>
#include <bit>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv_base/quoted.hpp"
#include "qv_base/try.hpp"
#include "qv_platform/ui/hotkey_synthesizer.hpp"
#include "x11_display.hpp"
#include "x11_error_trap.hpp"
#include "x11_hotkey_keys.hpp"

// Last: Xlib defines macros (None, Bool, Status) that other headers trip on.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace qv_platform::ui {

struct HotKeySynthesizer::Native {
  std::string display_name;
  std::unique_ptr<Display, DisplayClose> display;

  [[nodiscard]] std::string no_key_for(const hotkey::HotKey& hotkey,
                                       const std::string& what) const {
    return hotkey.display() + " cannot be synthesised: the keyboard of " +
           qv_base::quoted(display_name) + " has no key for " + what;
  }

  // The first key the server maps to the modifier bit `mask`, if any.
  [[nodiscard]] std::optional<KeyCode> modifier_key(unsigned mask) const {
    // The map is a flat array with one row per modifier, in the order of the mask bits, each
    // max_keypermod slots wide. Mod1Mask is 8, so its row is 3; with 4 slots to a row its keys are
    // entries 12 to 15. `mask` must have a bit set, as 0 would give row 32 of only 8.
    XModifierKeymap* map = XGetModifierMapping(display.get());
    const int row = std::countr_zero(mask);
    std::optional<KeyCode> found;
    for (int slot = 0; slot < map->max_keypermod && !found; ++slot) {
      const KeyCode code = map->modifiermap[row * map->max_keypermod + slot];
      // Keycode 0 marks an unused slot, and a used one may follow it.
      if (code != 0)
        found = code;
    }
    XFreeModifiermap(map);
    return found;
  }

  // The keys to press in order: the modifiers, then the shortcut's key.
  [[nodiscard]] std::expected<std::vector<KeyCode>, UiError> keys_of(
      const hotkey::HotKey& hotkey) const {
    std::vector<KeyCode> keys;
    for (const detail::ModifierMask& entry : detail::kModifierMasks) {
      if (!hotkey.modifiers.has(entry.modifier))
        continue;
      const std::optional<KeyCode> code = modifier_key(entry.mask);
      if (!code)
        return std::unexpected(
            UiError::platform(no_key_for(hotkey, "its modifier " + std::string(entry.name))));
      keys.push_back(*code);
    }
    const std::optional<KeySym> keysym = detail::keysym_of(hotkey.key);
    // XKeysymToKeycode() also gives 0 when no key carries the keysym, so one test covers both
    // failures.
    const KeyCode code = keysym ? XKeysymToKeycode(display.get(), *keysym) : 0;
    if (code == 0)
      return std::unexpected(UiError::platform(no_key_for(hotkey, "it")));
    keys.push_back(code);
    return keys;
  }
};

HotKeySynthesizer::HotKeySynthesizer(std::unique_ptr<Native> native) : native_(std::move(native)) {}

HotKeySynthesizer::~HotKeySynthesizer() = default;

std::expected<std::unique_ptr<HotKeySynthesizer>, UiError> HotKeySynthesizer::connect(
    const std::string& display) {
  // Comes before the connection opens, since Xlib's default error handler ends the process.
  detail::install_x_error_handler();
  auto native = std::make_unique<Native>();
  // With an empty name Xlib falls back to the DISPLAY variable; XDisplayName() tells which display
  // that is, so that errors can name it.
  native->display_name = display.empty() ? XDisplayName(nullptr) : display;
  const std::string named = qv_base::quoted(native->display_name);
  native->display.reset(XOpenDisplay(display.empty() ? nullptr : display.c_str()));
  if (!native->display)
    return std::unexpected(UiError::platform("cannot open the X display " + named));
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (XTestQueryExtension(native->display.get(), &event_base, &error_base, &major, &minor) == False)
    return std::unexpected(UiError::platform("the X display " + named + " has no XTEST extension"));
  return std::unique_ptr<HotKeySynthesizer>(new HotKeySynthesizer(std::move(native)));
}

std::expected<void, UiError> HotKeySynthesizer::press(const hotkey::HotKey& hotkey) {
  const std::vector<KeyCode> keys = QV_TRY(native_->keys_of(hotkey));
  Display* display = native_->display.get();
  detail::XErrorTrap trap(display);
  for (const KeyCode code : keys)
    XTestFakeKeyEvent(display, code, True, CurrentTime);
  // Released in reverse, so the modifiers outlast the key: Control+A goes Control down, A down, A
  // up, Control up.
  for (auto code = keys.rbegin(); code != keys.rend(); ++code)
    XTestFakeKeyEvent(display, *code, False, CurrentTime);
  if (const std::optional<detail::XRequestError> refused = trap.sync())
    return std::unexpected(UiError::platform(
        "the X server " + qv_base::quoted(native_->display_name) +
        " refused the synthetic key events of " + hotkey.display() + ": " + refused->text));
  return {};
}

}  // namespace qv_platform::ui
