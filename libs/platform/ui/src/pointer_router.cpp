/*
 * Turns pointer and wheel events into presses, drags, clicks, focus, scrolling and hover on the
 * items of a component tree. A press picks the topmost willing item and keeps it in press_ as a
 * weak reference, so later moves and the release go to that item wherever the pointer is. Whatever
 * changes the position or the press invalidates hover_check_, and refresh_hover then works out the
 * hovered area and the cursor anew from both.
 */
#include "pointer_router.hpp"

#include <vector>

#include "scrolling.hpp"

namespace qv_platform::ui {

namespace {

// The position in `placed` of the topmost item under `position` that
// `accepts`.
template <class Accepts>
std::optional<std::uint32_t> topmost(const std::vector<PlacedItem>& placed, Point position,
                                     Accepts accepts) {
  // Walks backwards because later items lie over earlier ones.
  for (std::size_t i = placed.size(); i-- > 0;) {
    if (placed[i].hit(position) && accepts(placed[i].ref.item()))
      return static_cast<std::uint32_t>(i);
  }
  return std::nullopt;
}

// A disabled area or input and a scroller that is not interactive answer false, so the press goes
// on to the item beneath.
bool takes_press(Item& item) {
  if (auto* area = item_cast<TouchAreaItem>(item))
    return area->enabled.get();
  if (auto* input = item_cast<TextInputItem>(item))
    return input->enabled.get();
  if (auto* scroller = item_cast<ScrollerItem>(item))
    return scroller->interactive.get();
  return false;
}

bool is_focus_target(Item& item) {
  return (item.kind() == ItemKind::focus_scope || item.kind() == ItemKind::text_input) &&
         takes_focus(item);
}

bool focuses_on_click(Item& item) {
  if (auto* scope = item_cast<FocusScopeItem>(item))
    return scope->focus_on_click.get();
  return item.kind() == ItemKind::text_input;
}

// A scroller that can_scroll refuses is passed over, so the wheel can reach another one beneath
// it.
bool scrolls_by_wheel(Item& item) {
  auto* scroller = item_cast<ScrollerItem>(item);
  return scroller != nullptr && scroller->interactive.get() && can_scroll(*scroller);
}

Point local(Point position, const Rect& bounds) {
  return {position.x - bounds.x, position.y - bounds.y};
}

// Whether `position` is on `target` as it is placed now.
bool on_item(const std::shared_ptr<Component>& root, const ItemRef& target, Point position) {
  const std::vector<PlacedItem> placed = place_items(root);
  const std::optional<std::uint32_t> at = find_placed(placed, target);
  return at && placed[*at].hit(position);
}

}  // namespace

void PointerRouter::pointer(const std::shared_ptr<Component>& root, Point position,
                            PointerEvent event) {
  position_ = position;
  switch (event.kind) {
    case PointerEventKind::down:
      press(root, position, event);
      break;
    case PointerEventKind::up:
      release(root, position, event);
      break;
    case PointerEventKind::cancel:
      cancel_press();
      break;
    case PointerEventKind::move:
      // While a press is held, moves belong to its item alone; if that item is gone, the press is
      // dropped.
      if (press_) {
        if (const std::optional<ItemRef> target = press_->target.lock())
          drag(root, *target, position);
        else
          press_.reset();
        break;
      }
      // The area the pointer moved onto hears of the move.
      hover_check_.invalidate();
      refresh_hover(root);
      if (const std::optional<ItemRef> hovered = hovered_.lock())
        item_cast<TouchAreaItem>(hovered->item())->pointer_event.call(event);
      return;
  }
  hover_check_.invalidate();
  refresh_hover(root);
}

void PointerRouter::press(const std::shared_ptr<Component>& root, Point position,
                          PointerEvent event) {
  if (press_) {
    // Another button while one is held: the pressed area hears of it.
    if (const std::optional<ItemRef> target = press_->target.lock()) {
      if (auto* area = item_cast<TouchAreaItem>(target->item()))
        area->pointer_event.call(event);
    }
    return;
  }
  const std::vector<PlacedItem> placed = place_items(root);
  // The focus target and the pressed item are picked separately and may differ. If the topmost
  // focus target does not take focus on click, none beneath it is tried.
  if (const auto scope = topmost(placed, position, is_focus_target)) {
    if (focuses_on_click(placed[*scope].ref.item()))
      focus_.focus(placed[*scope].ref, FocusReason::click);
  }
  const auto at = topmost(placed, position, takes_press);
  if (!at)
    return;
  const PlacedItem& target = placed[*at];
  // Recorded before the area's handlers run, so one that cancels finds the press.
  press_ = Press{WeakItemRef(target.ref), event.button, position};
  Item& item = target.ref.item();
  if (auto* area = item_cast<TouchAreaItem>(item)) {
    area->pressed.set(true);
    area->pointer_event.call(event);
  } else if (auto* input = item_cast<TextInputItem>(item)) {
    editor_.place_caret(*input, local(position, target.bounds), false);
  }
}

void PointerRouter::drag(const std::shared_ptr<Component>& root, const ItemRef& target,
                         Point position) {
  Item& item = target.item();
  if (auto* area = item_cast<TouchAreaItem>(item)) {
    area->pointer_event.call({press_->button, PointerEventKind::move});
  } else if (auto* input = item_cast<TextInputItem>(item)) {
    const std::vector<PlacedItem> placed = place_items(root);
    if (const auto at = find_placed(placed, target))
      editor_.place_caret(*input, local(position, placed[*at].bounds), true);
  } else if (auto* scroller = item_cast<ScrollerItem>(item)) {
    // The distance is measured from the previous move, not from where the press began.
    scroll_by(*scroller, {position.x - press_->last.x, position.y - press_->last.y});
  }
  // A handler called above may have ended the press.
  if (press_)
    press_->last = position;
}

void PointerRouter::release(const std::shared_ptr<Component>& root, Point position,
                            PointerEvent event) {
  if (!press_)
    return;
  const Press ended = *press_;
  const std::optional<ItemRef> target = ended.target.lock();
  // Another button coming up does not end the press; a pressed area only hears of it.
  if (event.button != ended.button) {
    if (target) {
      if (auto* area = item_cast<TouchAreaItem>(target->item()))
        area->pointer_event.call(event);
    }
    return;
  }
  // Cleared before the handlers run, so one that calls back in finds no press held.
  press_.reset();
  if (!target)
    return;
  auto* area = item_cast<TouchAreaItem>(target->item());
  if (area == nullptr)
    return;
  // Decided before the handlers below, which may move or disable the area. A left release off the
  // area still clears pressed and reports the event, but is no click.
  const bool click = event.button == PointerButton::left && area->enabled.get() &&
                     on_item(root, *target, position);
  area->pressed.set(false);
  area->pointer_event.call(event);
  if (click)
    area->clicked.call();
}

void PointerRouter::wheel(const std::shared_ptr<Component>& root, Point position, Point delta) {
  position_ = position;
  const std::vector<PlacedItem> placed = place_items(root);
  if (const auto at = topmost(placed, position, scrolls_by_wheel))
    scroll_by(*item_cast<ScrollerItem>(placed[*at].ref.item()), delta);
  hover_check_.invalidate();
  refresh_hover(root);
}

// A held press survives this. With no position, hover_at answers no area until the next event
// brings one.
void PointerRouter::leave() {
  position_.reset();
  hover_check_.invalidate();
  apply_hover({});
}

// Ends a press without a click: pressed goes false and the area hears a cancel carrying the button
// that began the press.
void PointerRouter::cancel_press() {
  if (!press_)
    return;
  const Press ended = *press_;
  press_.reset();
  hover_check_.invalidate();
  const std::optional<ItemRef> target = ended.target.lock();
  if (!target)
    return;
  if (auto* area = item_cast<TouchAreaItem>(target->item())) {
    area->pressed.set(false);
    area->pointer_event.call({ended.button, PointerEventKind::cancel});
  }
}

// Does nothing unless hover_check_ is dirty, which is why callers invalidate it after changing the
// position or the press.
void PointerRouter::refresh_hover(const std::shared_ptr<Component>& root) {
  if (!hover_check_.dirty())
    return;
  apply_hover(hover_check_.run([&] { return hover_at(root); }));
}

PointerRouter::HoverState PointerRouter::hover_at(const std::shared_ptr<Component>& root) const {
  if (!position_)
    return {};
  const std::vector<PlacedItem> placed = place_items(root);
  // During a press only the pressed area can be hovered, and only with the pointer over it, but
  // its cursor stays even when the pointer moves off. A pressed input or scroller gives no hover.
  if (press_) {
    const std::optional<ItemRef> target = press_->target.lock();
    auto* area = target ? item_cast<TouchAreaItem>(target->item()) : nullptr;
    if (area == nullptr)
      return {};
    const auto at = find_placed(placed, *target);
    const bool over = at && placed[*at].hit(*position_);
    return {over ? target : std::nullopt, area->mouse_cursor.get()};
  }
  const auto at = topmost(placed, *position_, takes_press);
  if (!at)
    return {};
  auto* area = item_cast<TouchAreaItem>(placed[*at].ref.item());
  // An input or scroller on top keeps the areas beneath it from being hovered.
  if (area == nullptr)
    return {};
  return {placed[*at].ref, area->mouse_cursor.get()};
}

void PointerRouter::apply_hover(const HoverState& state) {
  const std::optional<ItemRef> previous = hovered_.lock();
  if (previous != state.area) {
    // hovered_ already names the new area when the flags change, and the old flag is cleared
    // before the new one is set, so the two are not hovered together.
    hovered_ = state.area ? WeakItemRef(*state.area) : WeakItemRef();
    if (previous)
      item_cast<TouchAreaItem>(previous->item())->hovered.set(false);
    if (state.area)
      item_cast<TouchAreaItem>(state.area->item())->hovered.set(true);
  }
  // The adapter is told only when the cursor differs from the last one set.
  if (state.cursor != cursor_) {
    cursor_ = state.cursor;
    adapter_.set_mouse_cursor(cursor_);
  }
}

}  // namespace qv_platform::ui
