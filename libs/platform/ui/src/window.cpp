/*
 * Runs one UI window on the UI thread by joining an item tree to key focus, text editing, pointer
 * routing and a platform adapter. Public calls first check the thread; those that bring input or
 * move focus hand it to the part concerned and then call settle(), which also runs at the end of
 * each event loop batch. Settling runs change watchers, corrects caret and scroll offsets, passes
 * on the root's size, refreshes hover and asks the adapter for a redraw when the last frame is out
 * of date. Keys go to the focused item, then outward through its enclosing focus scopes.
 */
#include "qv_platform/ui/window.hpp"

#include <string>
#include <utility>
#include <variant>

#include "focus_manager.hpp"
#include "pointer_router.hpp"
#include "qv_platform/ui/change_watcher.hpp"
#include "qv_platform/ui/graphemes.hpp"
#include "qv_platform/ui/keys.hpp"
#include "qv_platform/ui/text_input.hpp"
#include "recheck.hpp"
#include "scrolling.hpp"
#include "text_input_editor.hpp"

namespace qv_platform::ui {

namespace {

// The caret as the focused input last reported it.
struct CaretReport {
  // Weak, so remembering the last report does not keep the input's component alive.
  WeakItemRef input;
  Rect rect;
};

// A scroller whose offsets left their range, with the offsets it gets.
struct ScrollFix {
  ItemRef scroller;
  Point offset;
};

// The first node of the root's tree must be an ItemNode; std::get throws for any other kind.
Item& root_item(Component& root) {
  return root.item(std::get<ItemNode>(root.shape().tree.front()).item_index);
}

// `offset` held within `text` and moved back to a grapheme boundary.
std::size_t caret_within(std::string_view text, std::size_t offset) {
  if (offset >= text.size())
    return text.size();
  // The search starts one past `offset` so that an offset already on a boundary stays put. With a
  // three-byte first grapheme in a longer text, 1 and 2 go back to 0 while 3 stays 3.
  return previous_grapheme_boundary(text, offset + 1);
}

}  // namespace

struct Window::Parts {
  Parts(WindowAdapter& adapter, const TextMeasurer& text_measurer)
      : measurer(text_measurer), editor(text_measurer, adapter), pointer(adapter, focus, editor) {}

  const TextMeasurer& measurer;
  // Declared before `pointer`, as is `editor`: members are built in declaration order, and the
  // router is given both.
  FocusManager focus;
  TextInputEditor editor;
  PointerRouter pointer;
  Recheck caret_check;
  Recheck scroll_check;
  Recheck frame_check;
  std::optional<CaretReport> caret_report;
  // Empty until the first settle, so the first size differs from it and is sent.
  std::optional<Size> size_sent;
  bool redraw_requested = false;

  // Holds the focused text input's caret and anchor within its text, and
  // reports the caret when it moved.
  void report_caret() {
    const std::optional<ItemRef> focused = focus.focused();
    auto* input = focused ? item_cast<TextInputItem>(focused->item()) : nullptr;
    if (input == nullptr) {
      caret_report.reset();
      return;
    }
    const std::string& text = input->text.get();
    // This comes before the early returns below, so positions left behind by a shortened text are
    // corrected even when the caret is not reported again.
    for (Property<std::size_t>* position : {&input->cursor_position, &input->anchor_position}) {
      const std::size_t held = caret_within(text, position->get());
      if (held != position->get())
        position->set(held);
    }
    const bool same_input = caret_report && caret_report->input.refers_to(*focused);
    // The check speaks for the input it last ran on, so a clean result counts only while the focus
    // is still on that input.
    if (same_input && !caret_check.dirty())
      return;
    const Rect rect = caret_check.run(
        [&] { return text_input_caret_rect(measurer, *input, input->cursor_position.get()); });
    if (same_input && rect == caret_report->rect)
      return;
    // Stored before the handler runs, so a nested report made from the handler compares against
    // this rectangle and does not repeat it.
    caret_report = CaretReport{WeakItemRef(*focused), rect};
    input->cursor_position_changed.call(rect);
  }

  // Scrollers whose content or size changed keep their offsets in range.
  void hold_scrollers(const std::shared_ptr<Component>& root) {
    if (!scroll_check.dirty())
      return;
    // Offsets are only collected here and written after the run, because the run itself reads them
    // and walks the placed items.
    const std::vector<ScrollFix> fixes = scroll_check.run([&] {
      std::vector<ScrollFix> found;
      for (const PlacedItem& placed : place_items(root)) {
        if (const auto* scroller = item_cast<ScrollerItem>(placed.ref.item())) {
          const Point now{scroller->viewport_x.get(), scroller->viewport_y.get()};
          const Point held = clamp_scroll_offset(*scroller, now);
          if (held != now)
            found.push_back({placed.ref, held});
        }
      }
      return found;
    });
    for (const ScrollFix& fix : fixes)
      scroll_to(*item_cast<ScrollerItem>(fix.scroller.item()), fix.offset);
  }

  // The root item's size goes to the adapter when it changes.
  void send_size(Component& root, WindowAdapter& adapter) {
    Item& window_item = root_item(root);
    const Size size{window_item.width.get(), window_item.height.get()};
    if (size_sent != size) {
      size_sent = size;
      adapter.set_size(size);
    }
  }
};

Window::Window(EventLoop& loop, std::shared_ptr<Component> root,
               std::unique_ptr<WindowAdapter> adapter, const TextMeasurer& measurer)
    : loop_(loop),
      root_(std::move(root)),
      adapter_(std::move(adapter)),
      parts_(std::make_unique<Parts>(*adapter_, measurer)) {
  loop_.require_ui_thread("Window::Window");
  // The callback captures `this`, so the hook must not outlive the window.
  batch_hook_ = loop_.on_batch_end([this] { settle(); });
}

// Defined here because destroying the unique_ptr to Parts needs the complete type.
Window::~Window() = default;

const std::shared_ptr<Component>& Window::root() const {
  loop_.require_ui_thread("Window::root");
  return root_;
}

WindowAdapter& Window::adapter() {
  loop_.require_ui_thread("Window::adapter");
  return *adapter_;
}

ColorScheme Window::color_scheme() const {
  loop_.require_ui_thread("Window::color_scheme");
  return adapter_->color_scheme();
}

std::expected<void, UiError> Window::show() {
  loop_.require_ui_thread("Window::show");
  // Settling first gives the adapter the current root size before the window appears.
  settle();
  return adapter_->show();
}

std::expected<void, UiError> Window::hide() {
  loop_.require_ui_thread("Window::hide");
  return adapter_->hide();
}

bool Window::set_focus(Component& holder, Item& item) {
  loop_.require_ui_thread("Window::set_focus");
  // Locking the weak pointer yields null for a holder that no shared_ptr owns, and the call then
  // returns false without settling.
  std::shared_ptr<Component> owner = holder.weak_from_this().lock();
  const std::optional<std::uint32_t> index = item_index_of(holder, item);
  if (!owner || !index)
    return false;
  const bool moved =
      parts_->focus.focus(ItemRef{std::move(owner), *index}, FocusReason::programmatic);
  settle();
  return moved;
}

void Window::clear_focus() {
  loop_.require_ui_thread("Window::clear_focus");
  parts_->focus.focus(std::nullopt, FocusReason::programmatic);
  settle();
}

std::optional<ItemRef> Window::focused_item() const {
  loop_.require_ui_thread("Window::focused_item");
  return parts_->focus.focused();
}

void Window::inject_key(const KeyEvent& event) {
  loop_.require_ui_thread("Window::inject_key");
  deliver_key(event);
  settle();
}

void Window::inject_text(std::string_view text) {
  loop_.require_ui_thread("Window::inject_text");
  // The whole string travels as one key event without modifiers, so key handlers see it before the
  // editor does.
  deliver_key({std::string(text), {}});
  settle();
}

void Window::inject_pointer(Point position, PointerEvent event) {
  loop_.require_ui_thread("Window::inject_pointer");
  parts_->pointer.pointer(root_, position, event);
  settle();
}

void Window::inject_wheel(Point position, Point delta) {
  loop_.require_ui_thread("Window::inject_wheel");
  parts_->pointer.wheel(root_, position, delta);
  settle();
}

void Window::inject_pointer_exit() {
  loop_.require_ui_thread("Window::inject_pointer_exit");
  parts_->pointer.leave();
  settle();
}

void Window::set_window_active(bool active) {
  loop_.require_ui_thread("Window::set_window_active");
  if (!active)
    parts_->pointer.cancel_press();
  parts_->focus.set_window_active(active);
  settle();
}

std::vector<AccessibleNode> Window::accessibility_snapshot() {
  loop_.require_ui_thread("Window::accessibility_snapshot");
  std::vector<AccessibleNode> nodes;
  for (const PlacedItem& placed : place_items(root_)) {
    if (placed.accessible && !placed.hidden())
      nodes.push_back({WeakItemRef(placed.ref),
                       placed.ref.component->accessible_state(placed.ref.index), placed.bounds});
  }
  return nodes;
}

bool Window::invoke_default_action(const AccessibleNode& node) {
  loop_.require_ui_thread("Window::invoke_default_action");
  // The snapshot holds weak references, so an item may be gone by the time its action is asked
  // for.
  const std::optional<ItemRef> item = node.item.lock();
  if (!item)
    return false;
  const bool ran = item->component->accessible_default_action(item->index);
  settle();
  return ran;
}

void Window::draw_frame(const std::function<void()>& paint) {
  loop_.require_ui_thread("Window::draw_frame");
  // Cleared before painting, so a settle during or after the paint can request the next frame.
  parts_->redraw_requested = false;
  parts_->frame_check.run(paint);
}

void Window::deliver_key(const KeyEvent& event) {
  const std::optional<ItemRef> focused = parts_->focus.focused();
  if (focused) {
    // The enclosing scopes are found before any handler can change the tree.
    const std::vector<PlacedItem> placed = place_items(root_);
    Item& item = focused->item();
    if (auto* scope = item_cast<FocusScopeItem>(item)) {
      if (scope->enabled.get() && scope->key_pressed.call(event) == EventResult::accept)
        return;
    } else if (auto* input = item_cast<TextInputItem>(item)) {
      // The input's own handler goes first and can keep a key from the editor. A disabled input
      // skips both, yet its enclosing scopes still get the key.
      if (input->enabled.get() && (input->key_pressed.call(event) == EventResult::accept ||
                                   parts_->editor.handle_key(*input, event) == EventResult::accept))
        return;
    }
    const std::optional<std::uint32_t> at = find_placed(placed, *focused);
    // Parent indices point into `placed`, so the walk goes from the nearest ancestor outward and
    // ends at the first scope that accepts. A focused item not found there has no ancestors to
    // try.
    for (std::uint32_t up = at ? placed[*at].parent : kNoParent; up != kNoParent;
         up = placed[up].parent) {
      auto* scope = item_cast<FocusScopeItem>(placed[up].ref.item());
      if (scope != nullptr && scope->enabled.get() &&
          scope->key_pressed.call(event) == EventResult::accept)
        return;
    }
  }
  const KeyModifiers& modifiers = event.modifiers;
  // Tab moves the focus only if nothing accepted it, or nothing was focused; Shift reverses the
  // direction. The items are placed afresh since handlers may have changed the tree.
  if (event.text == key_text::kTab && !modifiers.control && !modifiers.alt && !modifiers.meta)
    parts_->focus.navigate(place_items(root_), !modifiers.shift);
}

void Window::settle() {
  Parts& parts = *parts_;
  run_change_watchers();
  parts.report_caret();
  parts.hold_scrollers(root_);
  parts.send_size(*root_, *adapter_);
  parts.pointer.refresh_hover(root_);
  // Run again because the caret, scroll and hover steps above can change properties that watchers
  // follow.
  run_change_watchers();
  // The flag folds repeated settles into one request until draw_frame() clears it.
  if (parts.frame_check.dirty() && !parts.redraw_requested) {
    parts.redraw_requested = true;
    adapter_->request_redraw();
  }
}

}  // namespace qv_platform::ui
