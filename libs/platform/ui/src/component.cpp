/*
 * Supplies the general part of a component: items are reached through its shape, and the subtree
 * calls go through slot(). The slot() here returns null, which both subtree calls turn into an
 * error.
 */
#include "qv_platform/ui/component.hpp"

#include <string>

namespace qv_platform::ui {

Item& Component::item(std::size_t index) {
  // An index past the shape's items throws std::out_of_range; the entry found is then applied to
  // this component to reach its own item.
  return shape().items.at(index).access(*this);
}

Slot* Component::slot(std::size_t /*index*/) {
  return nullptr;
}

AccessibleState Component::accessible_state(std::size_t index) {
  return accessible_state_of_item(item(index));
}

bool Component::accessible_default_action(std::size_t /*index*/) {
  return false;
}

std::expected<IndexRange, UiError> Component::subtree_range(std::size_t slot_index) {
  Slot* const found = slot(slot_index);
  if (found == nullptr)
    return std::unexpected(UiError::internal("invalid dyn_index " + std::to_string(slot_index)));
  return IndexRange{0, found->instance_count()};
}

std::expected<std::shared_ptr<Component>, UiError> Component::subtree(std::size_t slot_index,
                                                                      std::size_t index) {
  Slot* const found = slot(slot_index);
  if (found == nullptr)
    return std::unexpected(UiError::internal("invalid dyn_index " + std::to_string(slot_index)));
  const std::size_t count = found->instance_count();
  // The count is read afresh on each call, so an index from an earlier subtree_range may be
  // refused here. With 3 instances, 0 to 2 are accepted.
  if (index >= count)
    return std::unexpected(UiError::internal("dyn_index " + std::to_string(slot_index) +
                                             " has no instance " + std::to_string(index) + " (" +
                                             std::to_string(count) + " instances)"));
  return found->instance(index);
}

}  // namespace qv_platform::ui
