#pragma once
// Components: the records of items, properties and slots that a window is
// built from, created with std::make_shared and reached by the toolkit
// through their shape (component_shape.hpp).
//
//   class Chip final : public Component {
//    public:
//     const ComponentShape& shape() const override;
//     BorderedRectangleItem background;
//     ...
//    private:
//     Slot* slot(std::size_t index) override { return index == 0 ? &remove_button_ : nullptr; }
//     ConditionalSlot<RemoveButton> remove_button_{...};
//   };
//
// The toolkit walks a component through item(i) and, at each dynamic node of
// its tree, subtree_range(slot) and subtree(slot, i). A sub-tree instance
// reaches the component that created it only through an OwnerLink, so a
// binding or handler of an instance that outlived its owner reads empty
// values and does nothing.

#include <cstddef>
#include <expected>
#include <memory>
#include <type_traits>
#include <utility>

#include "qv_platform/ui/accessibility.hpp"
#include "qv_platform/ui/component_shape.hpp"
#include "qv_platform/ui/error.hpp"

namespace qv_platform::ui {

struct IndexRange {
  std::size_t begin = 0;
  std::size_t end = 0;
  friend bool operator==(const IndexRange&, const IndexRange&) = default;
};

// The instances of one conditional or repeated sub-tree.
class Slot {
 public:
  virtual ~Slot() = default;
  // Brings the instances in line with the slot's condition or model,
  // creating the missing ones, and counts them.
  [[nodiscard]] virtual std::size_t instance_count() = 0;
  // Instance `index`, below instance_count().
  [[nodiscard]] virtual std::shared_ptr<Component> instance(std::size_t index) = 0;
};

class Component : public std::enable_shared_from_this<Component> {
 public:
  virtual ~Component() = default;
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  // The item array and item tree, shared by every instance.
  [[nodiscard]] virtual const ComponentShape& shape() const = 0;

  // Item `index` of the item array (std::out_of_range past its end).
  [[nodiscard]] Item& item(std::size_t index);

  // Instance `index` of slot `slot`. A slot the component does not have is
  // the internal error "invalid dyn_index <slot>".
  [[nodiscard]] std::expected<std::shared_ptr<Component>, UiError> subtree(std::size_t slot,
                                                                           std::size_t index);
  // The indexes of slot `slot`'s instances, [0, count).
  [[nodiscard]] std::expected<IndexRange, UiError> subtree_range(std::size_t slot);

  // How assistive technologies see item `index`, one the item tree marks
  // accessible. The default is what the item says of itself
  // (accessible_state_of_item); components describe their buttons, rows and
  // chips.
  [[nodiscard]] virtual AccessibleState accessible_state(std::size_t index);
  // Runs the default action of item `index` (the same as its click); false
  // when it has none, which is the default.
  virtual bool accessible_default_action(std::size_t index);

 protected:
  Component() = default;

  // Slot `index` in tree order, or null; components without slots keep this.
  [[nodiscard]] virtual Slot* slot(std::size_t index);

  // This component as a weak pointer of its own type, for the sub-trees it
  // creates (only once it is owned by a shared_ptr).
  template <class Self>
  [[nodiscard]] std::weak_ptr<Self> weak_self() {
    static_assert(std::is_base_of_v<Component, Self>);
    return std::static_pointer_cast<Self>(shared_from_this());
  }
};

// A sub-tree instance's link to the component that created it.
template <class Owner>
class OwnerLink {
 public:
  OwnerLink() = default;
  explicit OwnerLink(const std::weak_ptr<Owner>& owner) : owner_(owner), raw_(owner.lock().get()) {}

  // read(owner), or the empty value of its type once the owner is gone.
  template <class Read>
  [[nodiscard]] auto read(Read&& reader) const {
    using Result = std::remove_cvref_t<std::invoke_result_t<Read, Owner&>>;
    if (Owner* const owner = get())
      return Result(std::forward<Read>(reader)(*owner));
    return Result{};
  }

  // Runs action(owner) unless the owner is gone, holding the owner for the
  // whole action (a handler may drop the window's last reference).
  template <class Action>
  void run(Action&& action) const {
    if (const std::shared_ptr<Owner> owner = owner_.lock())
      std::forward<Action>(action)(*owner);
  }

  // The owner, or null once it is gone. Bindings only read, on the UI
  // thread, so nothing releases the owner while they use it and an expiry
  // check serves instead of a lock (a binding reads its owner at every
  // evaluation; an atomic lock there is a measurable cost in long lists).
  [[nodiscard]] Owner* get() const { return owner_.expired() ? nullptr : raw_; }

 private:
  std::weak_ptr<Owner> owner_;
  Owner* raw_ = nullptr;
};

}  // namespace qv_platform::ui
