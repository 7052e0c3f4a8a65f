#pragma once
// The two kinds of slot: a conditional sub-tree (one instance while its
// condition holds) and a repeated sub-tree (one instance per row of a
// model). Instances are created when the slot is walked or laid out, not
// when the condition or model changes.
//
//   ConditionalSlot<Header> header_{
//       [this] { return !panel_title.get().empty(); },
//       [this] { return std::make_shared<Header>(OwnerLink<Root>(weak_self<Root>())); }};
//   RepeatedSlot<PanelRowView, PanelRow> rows_{
//       [this] { return panel_rows.get(); },
//       [this](RowLink<PanelRow> row) {
//         return std::make_shared<PanelRowView>(OwnerLink<Root>(weak_self<Root>()), row);
//       }};
//
// Conditional: true, false, true gives a fresh instance the second time.
// Repeated: a new model object (even with equal rows) rebuilds every
// instance; the same object set again does nothing; a changed row updates
// its instance's row in place (an equal row leaves it untouched); rows
// inserted or removed add or drop just their instances. Reading
// instances() in a binding makes it depend on the condition, or on the
// model and its row count. Instances are built outside any running
// evaluation, so what their constructors read is not taken as a dependency
// of the binding that walked the slot.

#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "qv_platform/ui/component.hpp"
#include "qv_platform/ui/detail/dependency.hpp"
#include "qv_platform/ui/model.hpp"
#include "qv_platform/ui/property.hpp"

namespace qv_platform::ui {

template <class C>
class ConditionalSlot final : public Slot {
  static_assert(std::is_base_of_v<Component, C>);

 public:
  ConditionalSlot(std::function<bool()> condition, std::function<std::shared_ptr<C>()> create)
      : create_(std::move(create)) {
    condition_.set_binding(std::move(condition));
  }

  // The instance while the condition holds, else null.
  [[nodiscard]] std::shared_ptr<C> instance_if_present() {
    if (!condition_.get()) {
      instance_.reset();
    } else if (!instance_) {
      const detail::UntrackedScope untracked;
      instance_ = create_();
    }
    return instance_;
  }

  [[nodiscard]] std::size_t instance_count() override { return instance_if_present() ? 1 : 0; }
  [[nodiscard]] std::shared_ptr<Component> instance(std::size_t index) override {
    return index == 0 ? instance_if_present() : nullptr;
  }

 private:
  Property<bool> condition_;
  std::function<std::shared_ptr<C>()> create_;
  std::shared_ptr<C> instance_;
};

namespace detail {

template <class Row>
struct RowCell {
  RowCell(Row row, std::size_t row_index) : data(std::move(row)), index(row_index) {}
  Property<Row> data;
  Property<std::size_t> index;
};

}  // namespace detail

// A repeated instance's link to its row: the row's data and index while the
// row is in the model, empty values (Row{}, 0) once it has left.
template <PropertyValue Row>
class RowLink {
 public:
  RowLink() = default;
  explicit RowLink(const std::shared_ptr<detail::RowCell<Row>>& cell)
      : cell_(cell), raw_(cell.get()) {}

  [[nodiscard]] Row data() const {
    if (const auto* cell = get())
      return cell->data.get();
    return Row{};
  }
  [[nodiscard]] std::size_t index() const {
    if (const auto* cell = get())
      return cell->index.get();
    return 0;
  }
  [[nodiscard]] bool attached() const { return get() != nullptr; }

 private:
  // An expiry check rather than a lock, as in OwnerLink: the UI thread that
  // reads the row is the only one that can drop it.
  [[nodiscard]] const detail::RowCell<Row>* get() const { return cell_.expired() ? nullptr : raw_; }

  std::weak_ptr<detail::RowCell<Row>> cell_;
  const detail::RowCell<Row>* raw_ = nullptr;
};

template <class C, PropertyValue Row>
class RepeatedSlot final : public Slot, private ModelObserver {
  static_assert(std::is_base_of_v<Component, C>);

 public:
  using ModelPtr = std::shared_ptr<Model<Row>>;

  RepeatedSlot(std::function<ModelPtr()> model,
               std::function<std::shared_ptr<C>(RowLink<Row>)> create)
      : create_(std::move(create)) {
    model_.set_binding(std::move(model));
  }
  ~RepeatedSlot() override {
    if (followed_)
      followed_->remove_observer(*this);
  }
  RepeatedSlot(const RepeatedSlot&) = delete;
  RepeatedSlot& operator=(const RepeatedSlot&) = delete;

  // One instance per row, in row order.
  [[nodiscard]] const std::vector<std::shared_ptr<C>>& instances() {
    const ModelPtr& model = model_.get();
    if (model != followed_)
      follow(model);
    if (followed_)
      static_cast<void>(followed_->row_count());
    const detail::UntrackedScope untracked;
    for (std::size_t i = 0; i < instances_.size(); ++i) {
      if (!instances_[i])
        instances_[i] = create_(RowLink<Row>(cells_[i]));
    }
    return instances_;
  }

  [[nodiscard]] std::size_t instance_count() override { return instances().size(); }
  [[nodiscard]] std::shared_ptr<Component> instance(std::size_t index) override {
    const auto& all = instances();
    return index < all.size() ? all[index] : nullptr;
  }

 private:
  void follow(const ModelPtr& model) {
    if (followed_)
      followed_->remove_observer(*this);
    // Instances first, so they leave their rows before the rows go.
    instances_.clear();
    cells_.clear();
    followed_ = model;
    if (!followed_)
      return;
    followed_->add_observer(*this);
    const detail::UntrackedScope untracked;
    const std::vector<Row>& rows = followed_->rows();
    cells_.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
      cells_.push_back(std::make_shared<detail::RowCell<Row>>(rows[i], i));
    instances_.resize(rows.size());
  }

  void row_changed(std::size_t row) override {
    const detail::UntrackedScope untracked;
    cells_.at(row)->data.set(followed_->rows()[row]);
  }

  void rows_inserted(std::size_t first, std::size_t count) override {
    const detail::UntrackedScope untracked;
    const std::vector<Row>& rows = followed_->rows();
    std::vector<std::shared_ptr<detail::RowCell<Row>>> added;
    for (std::size_t i = first; i < first + count; ++i)
      added.push_back(std::make_shared<detail::RowCell<Row>>(rows[i], i));
    const auto at = static_cast<std::ptrdiff_t>(first);
    cells_.insert(cells_.begin() + at, added.begin(), added.end());
    instances_.insert(instances_.begin() + at, count, nullptr);
    renumber_from(first + count);
  }

  void rows_removed(std::size_t first, std::size_t count) override {
    const auto at = static_cast<std::ptrdiff_t>(first);
    const auto end = static_cast<std::ptrdiff_t>(first + count);
    instances_.erase(instances_.begin() + at, instances_.begin() + end);
    cells_.erase(cells_.begin() + at, cells_.begin() + end);
    renumber_from(first);
  }

  void renumber_from(std::size_t first) {
    for (std::size_t i = first; i < cells_.size(); ++i)
      cells_[i]->index.set(i);
  }

  Property<ModelPtr> model_;
  std::function<std::shared_ptr<C>(RowLink<Row>)> create_;
  ModelPtr followed_;
  std::vector<std::shared_ptr<detail::RowCell<Row>>> cells_;
  std::vector<std::shared_ptr<C>> instances_;  // null until walked
};

}  // namespace qv_platform::ui
