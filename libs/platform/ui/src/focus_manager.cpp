/*
 * Moves the keyboard focus between items and tells them about it. Direct requests and Tab
 * navigation both end in focus(), which stores the new target first and then notifies the old and
 * the new item. Window activation changes no target, only whether the stored item is told that it
 * has the focus.
 */
#include "focus_manager.hpp"

#include <algorithm>
#include <utility>

namespace qv_platform::ui {

namespace {

// has_focus is set before the callback, so a handler reads the new state. A text input gets only
// the property.
void tell(const ItemRef& ref, bool gained, FocusReason reason) {
  Item& item = ref.item();
  if (auto* scope = item_cast<FocusScopeItem>(item)) {
    scope->has_focus.set(gained);
    (gained ? scope->focus_gained : scope->focus_lost).call(reason);
  } else if (auto* input = item_cast<TextInputItem>(item)) {
    input->has_focus.set(gained);
  }
}

// Stricter than takes_focus: hidden items are left out, and a scope may accept direct focus yet
// stay out of the Tab chain.
bool in_tab_chain(const PlacedItem& placed) {
  if (placed.hidden())
    return false;
  Item& item = placed.ref.item();
  if (auto* scope = item_cast<FocusScopeItem>(item))
    return scope->enabled.get() && scope->focus_on_tab_navigation.get();
  if (auto* input = item_cast<TextInputItem>(item))
    return input->enabled.get();
  return false;
}

}  // namespace

bool takes_focus(Item& item) {
  if (auto* scope = item_cast<FocusScopeItem>(item))
    return scope->enabled.get();
  if (auto* input = item_cast<TextInputItem>(item))
    return input->enabled.get();
  return false;
}

bool FocusManager::focus(const std::optional<ItemRef>& target, FocusReason reason) {
  if (target && !takes_focus(target->item()))
    return false;
  const std::optional<ItemRef> previous = focused_.lock();
  // Focusing the focused item again succeeds without any notification.
  if (previous == target)
    return true;
  focused_ = target ? WeakItemRef(*target) : WeakItemRef();
  // If this move is number 5 and the focus_lost handler moves the focus again, moves_ becomes 6
  // and this target is not told that it gained the focus.
  const unsigned move = ++moves_;
  if (!active_)
    return true;
  if (previous)
    tell(*previous, false, reason);
  // A focus_lost handler that moved the focus itself has the last word.
  if (target && moves_ == move)
    tell(*target, true, reason);
  return true;
}

void FocusManager::set_window_active(bool active) {
  if (active == active_)
    return;
  active_ = active;
  if (const std::optional<ItemRef> item = focused_.lock())
    tell(*item, active, FocusReason::window_activation);
}

void FocusManager::navigate(const std::vector<PlacedItem>& placed, bool forward) {
  std::vector<std::uint32_t> chain;
  for (std::uint32_t i = 0; i < placed.size(); ++i) {
    if (in_tab_chain(placed[i]))
      chain.push_back(i);
  }
  if (chain.empty())
    return;
  std::optional<std::uint32_t> current;
  if (const std::optional<ItemRef> item = focused_.lock())
    current = find_placed(placed, *item);
  std::uint32_t next = 0;
  if (forward) {
    // The chain holds ascending positions, so the search works even when the focused item is not
    // in it: with chain 2, 5, 9 and current 6, forward gives 9 and backward 5. Without a current
    // item, forward takes the first and backward the last.
    const auto after = current ? std::ranges::upper_bound(chain, *current) : chain.end();
    next = after == chain.end() ? chain.front() : *after;
  } else {
    const auto at = current ? std::ranges::lower_bound(chain, *current) : chain.begin();
    next = at == chain.begin() ? chain.back() : *std::prev(at);
  }
  focus(placed[next].ref, forward ? FocusReason::tab_forward : FocusReason::tab_backward);
}

}  // namespace qv_platform::ui
