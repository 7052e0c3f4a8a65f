#pragma once
// The input records that item callbacks receive. Routing them (focus, key
// delivery, hit testing) is the window's job; these are only the records.

#include <string>

namespace qv_platform::ui {

struct KeyModifiers {
  bool alt = false;
  bool control = false;
  bool shift = false;
  bool meta = false;
  friend bool operator==(const KeyModifiers&, const KeyModifiers&) = default;
};

// A key press: the text it produces ("\n" for Return, "\x1b" for Escape,
// U+F700..U+F703 for the arrows) and the modifiers held.
struct KeyEvent {
  std::string text;
  KeyModifiers modifiers;
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// What a key handler did with a key. A rejected key travels on to the
// focused item's own handling and then to the enclosing focus scopes.
enum class EventResult { reject, accept };

// Why an item gained or lost the keyboard focus.
enum class FocusReason { programmatic, tab_forward, tab_backward, click, window_activation };

enum class PointerButton { left, right, middle, other };
enum class PointerEventKind { down, up, cancel, move };

struct PointerEvent {
  PointerButton button = PointerButton::left;
  PointerEventKind kind = PointerEventKind::down;
  friend bool operator==(const PointerEvent&, const PointerEvent&) = default;
};

// The cursor shown over a touch area.
enum class MouseCursor { default_cursor, pointer };

}  // namespace qv_platform::ui
