#pragma once
// The text input's own handling of keys and presses: typing, deletion,
// caret motion, selection and the clipboard, by the rules that
// qv_platform/ui/text_input.hpp states. The window calls it for the focused
// input once the input's key handler has rejected a key.

#include "qv_platform/ui/events.hpp"
#include "qv_platform/ui/items.hpp"
#include "qv_platform/ui/text_measurer.hpp"
#include "qv_platform/ui/window_adapter.hpp"

namespace qv_platform::ui {

class TextInputEditor {
 public:
  TextInputEditor(const TextMeasurer& measurer, WindowAdapter& clipboard)
      : measurer_(measurer), clipboard_(clipboard) {}

  // Accepts the keys it acts on, and rejects the rest (and edits refused by
  // a read-only or disabled input) so they travel on.
  EventResult handle_key(TextInputItem& input, const KeyEvent& event) const;

  // Puts the caret at `point` (in the input's coordinates); the anchor
  // follows unless `extend` (a drag that selects).
  void place_caret(TextInputItem& input, Point point, bool extend) const;

 private:
  const TextMeasurer& measurer_;
  WindowAdapter& clipboard_;
};

}  // namespace qv_platform::ui
