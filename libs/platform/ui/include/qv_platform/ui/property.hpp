#pragma once
// A reactive property: a value, or a binding that computes it from other
// properties.
//
//   Property<float> width{640};
//   Property<float> half;
//   half.set_binding([&] { return width.get() / 2; });
//   half.get();      // 320; `half` now depends on `width`
//   width.set(500);  // marks `half` out of date; nothing is computed yet
//   half.get();      // 250
//
// Rules:
// - A binding is evaluated lazily, on the first read after a property it read
//   last time changed. Dependencies are whatever it reads, found anew at each
//   evaluation, so conditional reads are tracked exactly. In a diamond
//   (d reads b and c, both read a) changing `a` evaluates each of b, c, d once.
// - set() with a value equal to the current one, on a property without a
//   binding, does nothing; otherwise it removes any binding.
// - A binding that reads its own property, directly or through others,
//   evaluates as the empty value (T{}) and logs one warning naming the
//   property for each evaluation, instead of recursing.
// - a.link(b) makes a and b one value: b's value or binding is kept, a's
//   binding is dropped; afterwards setting or binding either changes both.
// - Texts set on a Property<std::string> that are not UTF-8 have each
//   ill-formed sequence replaced by U+FFFD.
// - Bindings must not set the property they compute. Everything belongs to
//   the thread that uses it (the UI thread).

#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "qv_base/utf8.hpp"
#include "qv_platform/ui/detail/dependency.hpp"

namespace qv_platform::ui {

// The types a property can hold.
template <class T>
concept PropertyValue =
    std::default_initializable<T> && std::copy_constructible<T> && std::equality_comparable<T>;

// A name for diagnostics, e.g. Property<bool> busy{PropertyName{"submission_busy"}};
struct PropertyName {
  const char* text;
};

namespace detail {

// Logs the warning for a binding that read its own property.
void report_self_read(const char* property_name);
// Logs the warning for a binding that set the property it computes.
void report_set_while_evaluating(const char* property_name);

template <class T>
class PropertyCell final : public DependencySource, public DependencyTracker {
 public:
  PropertyCell(const char* name, T value) : name_(name), value_(std::move(value)) {}

  const T& read() {
    if (evaluating())
      return read_during_own_evaluation();
    track();
    refresh();
    return value_;
  }

  const T& read_untracked() {
    if (evaluating())
      return read_during_own_evaluation();
    refresh();
    return value_;
  }

  void assign(T value) {
    if (evaluating()) {
      report_set_while_evaluating(name_);
      return;
    }
    if (binding_) {
      binding_ = nullptr;
      dirty_ = false;
      drop_sources();
    } else if (value_ == value) {
      return;
    }
    value_ = std::move(value);
    notify_dependents();
  }

  void bind(std::function<T()> binding) {
    if (evaluating()) {
      report_set_while_evaluating(name_);
      return;
    }
    binding_ = std::move(binding);
    dirty_ = false;
    if (binding_) {
      mark_dirty();
    } else {
      drop_sources();
    }
  }

  [[nodiscard]] bool has_binding() const { return static_cast<bool>(binding_); }
  [[nodiscard]] const char* name() const { return name_; }

  void mark_dirty() override {
    if (dirty_)
      return;
    dirty_ = true;
    notify_dependents();
  }

  // Gives this cell's readers to `survivor` and forwards to it from now on.
  void merge_into(std::shared_ptr<PropertyCell> survivor) {
    binding_ = nullptr;
    dirty_ = false;
    drop_sources();
    move_dependents_to(*survivor);
    forward_ = std::move(survivor);
  }

  [[nodiscard]] const std::shared_ptr<PropertyCell>& forward() const { return forward_; }

 private:
  static const T& empty_value() {
    static const T empty{};
    return empty;
  }

  const T& read_during_own_evaluation() {
    if (!read_itself_)
      report_self_read(name_);
    read_itself_ = true;
    return empty_value();
  }

  void refresh() {
    if (!dirty_ || !binding_)
      return;
    // Cleared first, so a change made while the binding runs marks it again.
    dirty_ = false;
    read_itself_ = false;
    T result = evaluate(binding_);
    value_ = read_itself_ ? T{} : std::move(result);
  }

  const char* name_;
  T value_;
  std::function<T()> binding_;
  std::shared_ptr<PropertyCell> forward_;
  bool dirty_ = false;
  bool read_itself_ = false;
};

}  // namespace detail

template <PropertyValue T>
class Property {
 public:
  Property() : Property(T{}) {}
  explicit Property(T initial) : Property(PropertyName{""}, std::move(initial)) {}
  explicit Property(PropertyName name, T initial = T{})
      : cell_(std::make_shared<detail::PropertyCell<T>>(name.text, std::move(initial))) {}

  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;

  // The current value, evaluating the binding if it is out of date; the
  // running evaluation, if any, now depends on this property. The reference
  // stays valid until the property is next set or re-evaluated.
  [[nodiscard]] const T& get() const { return cell().read(); }
  // The same without recording a dependency.
  [[nodiscard]] const T& get_untracked() const { return cell().read_untracked(); }

  void set(T value) {
    if constexpr (std::same_as<T, std::string>) {
      if (!qv_base::is_valid_utf8(value))
        value = qv_base::utf8_lossy(value);
    }
    cell().assign(std::move(value));
  }

  // Replaces the value or binding by `binding` (an empty function removes
  // the binding and keeps the last value).
  void set_binding(std::function<T()> binding) { cell().bind(std::move(binding)); }
  [[nodiscard]] bool has_binding() const { return cell().has_binding(); }

  // Makes this property and `other` one value (see the header comment).
  void link(Property& other) {
    detail::PropertyCell<T>& mine = cell();
    detail::PropertyCell<T>& theirs = other.cell();
    if (&mine == &theirs)
      return;
    mine.merge_into(other.cell_);
    cell_ = other.cell_;
  }

  [[nodiscard]] const char* name() const { return cell().name(); }

 private:
  // Follows the forwarding left by link(), shortening the path as it goes.
  detail::PropertyCell<T>& cell() const {
    while (cell_->forward())
      cell_ = cell_->forward();
    return *cell_;
  }

  mutable std::shared_ptr<detail::PropertyCell<T>> cell_;
};

}  // namespace qv_platform::ui
