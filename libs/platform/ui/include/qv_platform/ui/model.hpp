#pragma once
// A list of rows shared between the code that fills it and the repeated
// slots that show it.
//
//   auto rows = std::make_shared<Model<PanelRow>>(std::vector<PanelRow>{...});
//   panel_rows.set(rows);     // a Property<std::shared_ptr<Model<PanelRow>>>
//   rows->set_row(2, edited); // the instance of row 2 is updated in place
//   rows->insert(0, added);   // one instance is added, the others stay
//
// Reading row_count() in a binding makes the binding depend on the number of
// rows; reading rows() or row() makes it depend on their content as well.
// Observers (the repeated slots) hear of each change as it happens. Indexes
// past the end are refused with std::out_of_range, as std::vector::at does.
// Everything belongs to the UI thread.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "qv_platform/ui/detail/dependency.hpp"
#include "qv_platform/ui/property.hpp"

namespace qv_platform::ui {

class ModelObserver {
 public:
  virtual void row_changed(std::size_t row) = 0;
  virtual void rows_inserted(std::size_t first, std::size_t count) = 0;
  virtual void rows_removed(std::size_t first, std::size_t count) = 0;

 protected:
  ~ModelObserver() = default;
};

template <PropertyValue Row>
class Model {
 public:
  Model() = default;
  explicit Model(std::vector<Row> rows) : rows_(std::move(rows)) {}
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  [[nodiscard]] std::size_t row_count() const {
    count_.track();
    return rows_.size();
  }
  [[nodiscard]] const std::vector<Row>& rows() const {
    track_content();
    return rows_;
  }
  // The row at `index`, or nothing past the end.
  [[nodiscard]] std::optional<Row> row(std::size_t index) const {
    track_content();
    if (index >= rows_.size())
      return std::nullopt;
    return rows_[index];
  }

  // Replaces one row; a row equal to the old one changes nothing.
  void set_row(std::size_t index, Row row) {
    check_index(index, rows_.size(), "set_row");
    if (rows_[index] == row)
      return;
    rows_[index] = std::move(row);
    content_.notify_dependents();
    notify([index](ModelObserver& observer) { observer.row_changed(index); });
  }

  void insert(std::size_t index, Row row) {
    check_index(index, rows_.size() + 1, "insert");
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(index), std::move(row));
    count_changed();
    notify([index](ModelObserver& observer) { observer.rows_inserted(index, 1); });
  }

  void push_back(Row row) { insert(rows_.size(), std::move(row)); }

  // Removes `count` rows from `first`.
  void remove(std::size_t first, std::size_t count = 1) {
    if (count == 0)
      return;
    if (first >= rows_.size() || count > rows_.size() - first)
      throw std::out_of_range("Model::remove: " + std::to_string(count) + " rows from row " +
                              std::to_string(first) + " run past the end (" +
                              std::to_string(rows_.size()) + ")");
    const auto begin = rows_.begin() + static_cast<std::ptrdiff_t>(first);
    rows_.erase(begin, begin + static_cast<std::ptrdiff_t>(count));
    count_changed();
    notify([first, count](ModelObserver& observer) { observer.rows_removed(first, count); });
  }

  // Observers must leave before they are destroyed.
  void add_observer(ModelObserver& observer) { observers_.push_back(&observer); }
  void remove_observer(ModelObserver& observer) {
    const auto found = std::ranges::find(observers_, &observer);
    if (found == observers_.end())
      return;
    if (notifying_)
      *found = nullptr;  // compacted when the notification ends
    else
      observers_.erase(found);
  }

 private:
  static void check_index(std::size_t index, std::size_t limit, const char* operation) {
    if (index >= limit)
      throw std::out_of_range(std::string("Model::") + operation + ": row " +
                              std::to_string(index) + " is past the end (" + std::to_string(limit) +
                              ")");
  }

  void track_content() const {
    count_.track();
    content_.track();
  }

  void count_changed() {
    count_.notify_dependents();
    content_.notify_dependents();
  }

  template <class Call>
  void notify(Call&& call) {
    const bool outer = !notifying_;
    notifying_ = true;
    // By index: an observer may add another while being told.
    for (std::size_t i = 0; i < observers_.size(); ++i) {
      if (observers_[i] != nullptr)
        call(*observers_[i]);
    }
    if (outer) {
      notifying_ = false;
      std::erase(observers_, nullptr);
    }
  }

  std::vector<Row> rows_;
  detail::DependencySource count_;
  detail::DependencySource content_;
  std::vector<ModelObserver*> observers_;
  bool notifying_ = false;
};

}  // namespace qv_platform::ui
