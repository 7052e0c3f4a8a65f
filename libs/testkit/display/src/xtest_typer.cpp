/*
 * Turns text, key names and pointer actions into XTest events on its own X connection. A character
 * or name becomes a keysym, the keysym is looked up in the server's current keymap, and the
 * keycode found is pressed together with the modifiers it needs. Each event or keymap change goes
 * through settle before the next, so the receiving side has had its turn at every step. Typing and
 * press_key can borrow an unused keycode for a missing keysym, while hold_key and release_key
 * accept only keys already in the keymap.
 */
#include "qv_testkit/display/xtest_typer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "qv_base/utf8.hpp"

// Last: Xlib defines macros (None, Bool, Status) that other headers trip on.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace qv_testkit {

namespace {

// Where a keysym sits: its keycode and whether Shift reaches it.
struct KeyPlace {
  KeyCode code = 0;
  bool shifted = false;
};

// The keysym a character types: Latin-1 characters are their own keysyms,
// every other one is 0x01000000 plus its code point.
KeySym keysym_of(char32_t character) {
  if (character == U'\n')
    return XK_Return;
  if ((character >= 0x20 && character < 0x7F) || (character >= 0xA0 && character <= 0xFF))
    return character;
  // For example, U+00E9 is returned above as 0xE9, while U+05E9 becomes 0x010005E9 here.
  return 0x01000000 | character;
}

}  // namespace

struct XTestTyper::Connection {
  Display* display = nullptr;
  std::function<void()> deliver;
  int min_keycode = 0;
  int max_keycode = 0;

  ~Connection() {
    if (display != nullptr)
      XCloseDisplay(display);
  }

  // Waits until the server has handled what was sent, then lets the
  // receiving side read it.
  void settle() const {
    // False keeps events already queued on this connection instead of discarding them.
    XSync(display, False);
    if (deliver)
      deliver();
  }

  // Fetches the keymap afresh on each call, because bind changes it. The result is one flat list
  // with per_keycode entries for each keycode, so the row of a keycode starts at (code -
  // min_keycode) * per_keycode. Xlib's list is copied and freed here.
  [[nodiscard]] std::vector<KeySym> mapping(int& per_keycode) const {
    KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(min_keycode),
                                       max_keycode - min_keycode + 1, &per_keycode);
    std::vector<KeySym> copy(syms, syms + (max_keycode - min_keycode + 1) * per_keycode);
    XFree(syms);
    return copy;
  }

  // Returns the lowest keycode that carries the keysym, trying the plain level before the shifted
  // one. With min_keycode 8 and 7 entries per keycode, the row of keycode 38 starts at index 210;
  // a match at 210 needs no Shift, one at 211 does.
  [[nodiscard]] std::optional<KeyPlace> find(KeySym keysym) const {
    int per = 0;
    const std::vector<KeySym> syms = mapping(per);
    for (int code = min_keycode; code <= max_keycode; ++code) {
      // Only the first two levels are searched, since KeyPlace can express no modifier but Shift;
      // a keymap may also have just one level.
      for (int level = 0; level < std::min(per, 2); ++level) {
        if (syms[(code - min_keycode) * per + level] == keysym)
          return KeyPlace{static_cast<KeyCode>(code), level == 1};
      }
    }
    return std::nullopt;
  }

  // Searches from the highest keycode down, and counts a keycode as spare only if every level is
  // NoSymbol, so no existing binding is overwritten.
  [[nodiscard]] std::optional<KeyCode> spare_keycode() const {
    int per = 0;
    const std::vector<KeySym> syms = mapping(per);
    for (int code = max_keycode; code >= min_keycode; --code) {
      bool empty = true;
      for (int level = 0; level < per; ++level)
        empty = empty && syms[(code - min_keycode) * per + level] == NoSymbol;
      if (empty)
        return static_cast<KeyCode>(code);
    }
    return std::nullopt;
  }

  void bind(KeyCode code, KeySym keysym) const {
    // The same keysym fills both levels, so the key gives it with or without Shift. Passing
    // NoSymbol clears both and makes the keycode spare again.
    KeySym levels[2] = {keysym, keysym};
    XChangeKeyboardMapping(display, code, 2, levels, 1);
    settle();
  }

  void key(KeyCode code, bool down) const {
    XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    settle();
  }

  [[nodiscard]] KeyCode modifier_key(KeySym keysym) const {
    const std::optional<KeyPlace> place = find(keysym);
    if (!place)
      ADD_FAILURE() << "the keymap has no key for " << XKeysymToString(keysym);
    return place ? place->code : 0;
  }

  // The modifier keys of `held`, with Shift where `place` needs it.
  [[nodiscard]] std::vector<KeyCode> modifier_keys(KeyPlace place,
                                                   qv_platform::ui::KeyModifiers held) const {
    // This order is the order of pressing; key_up walks the same list backwards.
    std::vector<KeyCode> modifiers;
    if (held.shift || place.shifted)
      modifiers.push_back(modifier_key(XK_Shift_L));
    if (held.control)
      modifiers.push_back(modifier_key(XK_Control_L));
    if (held.alt)
      modifiers.push_back(modifier_key(XK_Alt_L));
    if (held.meta)
      modifiers.push_back(modifier_key(XK_Super_L));
    return modifiers;
  }

  void key_down(KeyPlace place, qv_platform::ui::KeyModifiers held) const {
    for (const KeyCode code : modifier_keys(place, held))
      key(code, true);
    key(place.code, true);
  }

  // Works out the modifiers again instead of remembering them, so release_key must be given the
  // same modifiers as hold_key, or some keys stay down.
  void key_up(KeyPlace place, qv_platform::ui::KeyModifiers held) const {
    key(place.code, false);
    const std::vector<KeyCode> modifiers = modifier_keys(place, held);
    for (auto code = modifiers.rbegin(); code != modifiers.rend(); ++code)
      key(*code, false);
  }

  // Presses `place` with the modifier keys of `held` (and Shift where the
  // place needs it) around it.
  void stroke(KeyPlace place, qv_platform::ui::KeyModifiers held) const {
    key_down(place, held);
    key_up(place, held);
  }

  // Where the key named `key_name` sits; a test failure when the name or
  // the keymap has none.
  [[nodiscard]] std::optional<KeyPlace> named(std::string_view key_name) const {
    // The name is copied because a string_view need not end in the null character that Xlib
    // expects.
    const KeySym keysym = XStringToKeysym(std::string(key_name).c_str());
    if (keysym == NoSymbol) {
      ADD_FAILURE() << "no X key is named " << key_name;
      return std::nullopt;
    }
    const std::optional<KeyPlace> place = find(keysym);
    if (!place)
      ADD_FAILURE() << "the keymap has no key for " << key_name;
    return place;
  }

  // Presses a key of the keymap when there is one, otherwise binds a spare keycode, strokes it and
  // unbinds it. The receiver must translate the key inside deliver: once the binding is gone, the
  // keycode no longer means this keysym.
  void type_keysym(KeySym keysym, qv_platform::ui::KeyModifiers held) const {
    if (const std::optional<KeyPlace> place = find(keysym)) {
      stroke(*place, held);
      return;
    }
    const std::optional<KeyCode> spare = spare_keycode();
    if (!spare) {
      ADD_FAILURE() << "no spare keycode to bind keysym 0x" << std::hex << keysym << " to";
      return;
    }
    bind(*spare, keysym);
    // No Shift is asked for, because bind put the keysym on both levels.
    stroke({*spare, false}, held);
    bind(*spare, NoSymbol);
  }
};

XTestTyper::XTestTyper(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

XTestTyper::~XTestTyper() = default;

std::expected<std::unique_ptr<XTestTyper>, qv_base::ErrorChain> XTestTyper::connect(
    const std::string& display, std::function<void()> deliver) {
  auto connection = std::make_unique<Connection>();
  connection->display = XOpenDisplay(display.c_str());
  if (connection->display == nullptr)
    return std::unexpected(qv_base::ErrorChain("cannot open the X display " + display));
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(connection->display, &event_base, &error_base, &major, &minor))
    return std::unexpected(
        qv_base::ErrorChain("the X display " + display + " has no XTest extension"));
  // The keycode range bounds every keymap lookup, so it has to be read before the first key is
  // sent.
  XDisplayKeycodes(connection->display, &connection->min_keycode, &connection->max_keycode);
  connection->deliver = std::move(deliver);
  return std::unique_ptr<XTestTyper>(new XTestTyper(std::move(connection)));
}

void XTestTyper::type_text(std::string_view text) {
  while (!text.empty()) {
    const qv_base::Utf8Step step = qv_base::decode_utf8_step(text);
    // No modifiers are passed; Shift for a capital comes from the level at which find meets the
    // keysym.
    connection_->type_keysym(keysym_of(step.code_point), {});
    text.remove_prefix(step.length);
  }
}

void XTestTyper::press_key(std::string_view key_name, qv_platform::ui::KeyModifiers modifiers) {
  // Resolves the name here rather than through named, which would fail the test for a keysym
  // absent from the keymap; type_keysym can still bind that one to a spare keycode.
  const KeySym keysym = XStringToKeysym(std::string(key_name).c_str());
  if (keysym == NoSymbol) {
    ADD_FAILURE() << "no X key is named " << key_name;
    return;
  }
  connection_->type_keysym(keysym, modifiers);
}

void XTestTyper::hold_key(std::string_view key_name, qv_platform::ui::KeyModifiers modifiers) {
  if (const std::optional<KeyPlace> place = connection_->named(key_name))
    connection_->key_down(*place, modifiers);
}

void XTestTyper::set_auto_repeat(std::chrono::milliseconds delay,
                                 std::chrono::milliseconds interval) {
  // The server produces the repeats of a held key by itself. They are not sent through key, so no
  // deliver call follows each one and the test has to read them itself.
  if (!XkbSetAutoRepeatRate(connection_->display, XkbUseCoreKbd,
                            static_cast<unsigned>(delay.count()),
                            static_cast<unsigned>(interval.count())))
    ADD_FAILURE() << "the X server would not set the keyboard's auto-repeat";
  connection_->settle();
}

void XTestTyper::release_key(std::string_view key_name, qv_platform::ui::KeyModifiers modifiers) {
  if (const std::optional<KeyPlace> place = connection_->named(key_name))
    connection_->key_up(*place, modifiers);
}

void XTestTyper::move_pointer(int x, int y) {
  // Screen -1 stands for the screen the pointer is on now.
  XTestFakeMotionEvent(connection_->display, -1, x, y, CurrentTime);
  connection_->settle();
}

void XTestTyper::click(unsigned button) {
  XTestFakeButtonEvent(connection_->display, button, True, CurrentTime);
  // Settling between press and release lets the receiver handle the button going down before the
  // release is sent.
  connection_->settle();
  XTestFakeButtonEvent(connection_->display, button, False, CurrentTime);
  connection_->settle();
}

}  // namespace qv_testkit
