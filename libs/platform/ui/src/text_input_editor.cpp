/*
 * Applies key presses and caret placement to a text input. For a key on an enabled input,
 * handle_key builds an EditSession, which copies the text, finds its grapheme boundaries and snaps
 * the stored caret and anchor back to them. The session works on these copies and writes the
 * results to the item's properties, which are the only state carried from one key to the next.
 * Keys are tried in a fixed order: caret motion, deletion, Control shortcuts, then typed text.
 */
#include "text_input_editor.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv_base/text.hpp"
#include "qv_base/utf8.hpp"
#include "qv_platform/ui/graphemes.hpp"
#include "qv_platform/ui/keys.hpp"
#include "qv_platform/ui/text_input.hpp"

namespace qv_platform::ui {

namespace {

enum class Motion { left, right, up, down, line_start, line_end };

constexpr std::array<std::pair<std::string_view, Motion>, 6> kMotionKeys = {{
    {key_text::kLeftArrow, Motion::left},
    {key_text::kRightArrow, Motion::right},
    {key_text::kUpArrow, Motion::up},
    {key_text::kDownArrow, Motion::down},
    {key_text::kHome, Motion::line_start},
    {key_text::kEnd, Motion::line_end},
}};

enum class Shortcut { select_all, copy, cut, paste };

constexpr std::array<std::pair<char, Shortcut>, 4> kShortcuts = {{
    {'a', Shortcut::select_all},
    {'c', Shortcut::copy},
    {'x', Shortcut::cut},
    {'v', Shortcut::paste},
}};

template <class Table>
auto find_in(const Table& table, const auto& key)
    -> std::optional<typename Table::value_type::second_type> {
  for (const auto& [k, value] : table) {
    if (k == key)
      return value;
  }
  return std::nullopt;
}

// One key's work on one input: the text with its grapheme boundaries, and
// the caret and anchor held to them.
class EditSession {
 public:
  // The initialisers build on each other: the boundaries need text_, and snap_back needs the
  // boundaries. Members are initialised in declaration order, so the fields below must keep
  // theirs.
  EditSession(TextInputItem& input, const TextMeasurer& measurer)
      : input_(input),
        measurer_(measurer),
        text_(input.text.get()),
        boundaries_(grapheme_boundaries(text_)),
        caret_(snap_back(input.cursor_position.get())),
        anchor_(snap_back(input.anchor_position.get())) {}

  [[nodiscard]] const std::string& text() const { return text_; }
  [[nodiscard]] bool has_selection() const { return caret_ != anchor_; }
  // Selections are half-open byte ranges, and the caret may be at either end.
  [[nodiscard]] std::size_t selection_begin() const { return std::min(caret_, anchor_); }
  [[nodiscard]] std::size_t selection_end() const { return std::max(caret_, anchor_); }
  [[nodiscard]] std::string selected_text() const {
    return text_.substr(selection_begin(), selection_end() - selection_begin());
  }

  void move(Motion motion, bool extend) {
    std::size_t target = caret_;
    if (!extend && has_selection() && (motion == Motion::left || motion == Motion::right)) {
      // Left and Right first collapse a selection to the side they point to.
      target = motion == Motion::left ? selection_begin() : selection_end();
    } else {
      target = destination(motion);
    }
    caret_ = target;
    if (!extend)
      anchor_ = target;
    store_caret();
  }

  void select_all() {
    anchor_ = 0;
    caret_ = text_.size();
    store_caret();
  }

  // Replaces the selection by `inserted`, caret after it.
  void replace_selection(std::string_view inserted) {
    // With no selection, begin and end are both the caret, and this is a plain insertion.
    const std::size_t begin = selection_begin();
    std::string edited = text_.substr(0, begin);
    edited += inserted;
    edited += std::string_view(text_).substr(selection_end());
    commit(std::move(edited), begin + inserted.size());
  }

  // Removes the selection, or the grapheme cluster before (backwards) or
  // after the caret.
  void erase(bool backwards) {
    if (has_selection()) {
      replace_selection("");
      return;
    }
    const std::size_t other = backwards ? previous(caret_) : next(caret_);
    // At either end of the text there is nothing to remove, and returning here avoids an edited
    // callback for an unchanged text.
    if (other == caret_)
      return;
    // Turns the cluster into a selection for replace_selection to remove; which side the anchor is
    // on doesn't matter.
    anchor_ = other;
    replace_selection("");
  }

 private:
  [[nodiscard]] std::size_t snap_back(std::size_t offset) const {
    // Finds the largest boundary not above the offset: with 0, 1, 4, 5 an offset of 3 gives 1, and
    // one past the end gives 5. The list must start with 0, or there would be nothing to step back
    // to.
    const auto after = std::upper_bound(boundaries_.begin(), boundaries_.end(), offset);
    return *std::prev(after);
  }
  [[nodiscard]] std::size_t snap_forward(std::size_t offset) const {
    // With the same boundaries an offset of 3 gives 4, while one already on a boundary stays put.
    const auto at = std::lower_bound(boundaries_.begin(), boundaries_.end(), offset);
    return at == boundaries_.end() ? text_.size() : *at;
  }
  [[nodiscard]] std::size_t previous(std::size_t offset) const {
    // Strictly before the offset, unlike snap_back: from 4 it gives 1, and from 0 it stays at 0.
    const auto at = std::lower_bound(boundaries_.begin(), boundaries_.end(), offset);
    return at == boundaries_.begin() ? 0 : *std::prev(at);
  }
  [[nodiscard]] std::size_t next(std::size_t offset) const {
    const auto after = std::upper_bound(boundaries_.begin(), boundaries_.end(), offset);
    return after == boundaries_.end() ? text_.size() : *after;
  }

  [[nodiscard]] std::size_t destination(Motion motion) const {
    switch (motion) {
      case Motion::left:
        return previous(caret_);
      case Motion::right:
        return next(caret_);
      case Motion::up:
      case Motion::down:
        return vertical_destination(motion == Motion::up);
      case Motion::line_start:
      case Motion::line_end:
        return line_destination(motion == Motion::line_end);
    }
    return caret_;
  }

  // The offset on the line above or below at the caret's x; the start of
  // the text above the first line, its end below the last.
  [[nodiscard]] std::size_t vertical_destination(bool up) const {
    const TextStyle style = text_style_of(input_);
    const Length width = input_.width.get();
    // The probe point is the middle of the neighbouring line, assuming lines as tall as the caret.
    // A caret at y 20 with height 20 probes y 10 going up and y 50 going down.
    const Rect caret = measurer_.caret_rect(text_, style, width, caret_);
    if (up) {
      if (caret.y <= 0)
        return 0;
      return snap_back(
          measurer_.hit_test(text_, style, width, {caret.x, caret.y - caret.height / 2}));
    }
    if (caret.y + caret.height >= measurer_.measure(text_, style, width).height)
      return text_.size();
    return snap_back(
        measurer_.hit_test(text_, style, width, {caret.x, caret.y + caret.height * 3 / 2}));
  }

  // The start or end of the caret's line as laid out. A line that wraps
  // ends before the space it wrapped at (or before its last grapheme, when a
  // long word was broken), since its end offset is where the next line
  // starts.
  [[nodiscard]] std::size_t line_destination(bool to_end) const {
    const std::vector<TextLine> lines =
        measurer_.lines(text_, text_style_of(input_), input_.width.get());
    // Picks the last line that begins at or before the caret, so an offset shared by one line's
    // end and the next one's start counts as the next line. At least one line is required, since
    // the first is read unchecked.
    std::size_t index = 0;
    while (index + 1 < lines.size() && lines[index + 1].begin <= caret_)
      ++index;
    const TextLine& line = lines[index];
    if (!to_end)
      return line.begin;
    const bool wraps = index + 1 < lines.size() && lines[index + 1].begin == line.end;
    return wraps ? std::max(line.begin, previous(line.end)) : line.end;
  }

  void store_caret() {
    input_.cursor_position.set(caret_);
    input_.anchor_position.set(anchor_);
  }

  void commit(std::string edited, std::size_t caret) {
    text_ = std::move(edited);
    // Must be recomputed before the caret is snapped, as inserted text can merge with its
    // neighbours. A letter typed before a combining accent forms one cluster with it, and the
    // caret goes after both.
    boundaries_ = grapheme_boundaries(text_);
    caret_ = anchor_ = snap_forward(caret);
    input_.text.set(text_);
    store_caret();
    // Called last, so a handler finds the text, caret and anchor already updated.
    input_.edited.call(text_);
  }

  TextInputItem& input_;
  const TextMeasurer& measurer_;
  std::string text_;
  std::vector<std::size_t> boundaries_;
  std::size_t caret_;
  std::size_t anchor_;
};

// A pasted or typed text as the input takes it: valid UTF-8, and on one line
// for a single-line input.
std::string insertable(std::string_view text, bool single_line) {
  std::string result = qv_base::is_valid_utf8(text) ? std::string(text) : qv_base::utf8_lossy(text);
  // Each line-break character becomes one space, so "\r\n" gives two and the byte length stays the
  // same.
  if (single_line)
    std::ranges::replace_if(
        result, [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return result;
}

}  // namespace

EventResult TextInputEditor::handle_key(TextInputItem& input, const KeyEvent& event) const {
  if (!input.enabled.get())
    return EventResult::reject;
  const KeyModifiers& modifiers = event.modifiers;
  const bool editable = !input.read_only.get();
  EditSession session(input, measurer_);

  // Tested before any check for read-only, so the caret can move and select in a text that cannot
  // be edited.
  if (const auto motion = find_in(kMotionKeys, std::string_view(event.text))) {
    session.move(*motion, modifiers.shift);
    return EventResult::accept;
  }
  if (event.text == key_text::kBackspace || event.text == key_text::kDelete) {
    if (!editable)
      return EventResult::reject;
    session.erase(event.text == key_text::kBackspace);
    return EventResult::accept;
  }
  // Lower-casing the letter makes shortcuts work with Shift or Caps Lock too. Unknown ones are
  // rejected so that they travel on.
  if (modifiers.control && event.text.size() == 1) {
    const auto shortcut = find_in(kShortcuts, qv_base::ascii_lower(event.text[0]));
    if (!shortcut)
      return EventResult::reject;
    switch (*shortcut) {
      case Shortcut::select_all:
        session.select_all();
        return EventResult::accept;
      case Shortcut::copy:
        // Without a selection the key is still accepted, but the clipboard keeps its content.
        if (session.has_selection())
          clipboard_.set_clipboard_text(session.selected_text());
        return EventResult::accept;
      case Shortcut::cut:
        if (!editable)
          return EventResult::reject;
        if (session.has_selection()) {
          // The copy must come first, because erasing empties the selection. The direction passed
          // to erase has no effect while there is one.
          clipboard_.set_clipboard_text(session.selected_text());
          session.erase(true);
        }
        return EventResult::accept;
      case Shortcut::paste:
        if (!editable)
          return EventResult::reject;
        // An empty clipboard leaves the selection in place instead of deleting it.
        if (const std::string pasted = clipboard_.clipboard_text(); !pasted.empty())
          session.replace_selection(insertable(pasted, input.single_line.get()));
        return EventResult::accept;
    }
  }
  if (modifiers.control || modifiers.meta || !is_typed_text(event.text) || !editable)
    return EventResult::reject;
  // A typed line break is refused here rather than turned into a space, so the key can travel on.
  // That is why insertable is told false below.
  if (input.single_line.get() && event.text.find('\n') != std::string::npos)
    return EventResult::reject;
  session.replace_selection(insertable(event.text, false));
  return EventResult::accept;
}

void TextInputEditor::place_caret(TextInputItem& input, Point point, bool extend) const {
  const std::string& text = input.text.get();
  const std::size_t offset =
      measurer_.hit_test(text, text_style_of(input), input.width.get(), point);
  // The offset is stored as the hit test gives it; the next key's session snaps it to a boundary.
  input.cursor_position.set(offset);
  if (!extend)
    input.anchor_position.set(offset);
}

}  // namespace qv_platform::ui
