// A list of 1,000 rows shown through a repeated slot, each row a component
// whose height comes from its measured text and whose place comes from the
// list's box layout. One side changes one row of the model; the other
// replaces the model by a new object with equal rows, which rebuilds every
// row. Each is followed by a layout pass that reads every row's geometry.
// `row_change_vs_new_model` is the time of the first over the second,
// measured in the same iterations (target: at most 0.05).

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "qv_platform/ui/component.hpp"
#include "qv_platform/ui/fake_text_measurer.hpp"
#include "qv_platform/ui/layout.hpp"
#include "qv_platform/ui/model.hpp"
#include "qv_platform/ui/slots.hpp"

namespace {

using namespace qv_platform::ui;

// Layout data makes a round trip between the list and its rows. Each RowView derives a height from
// its label's text and width, List's layout binding gathers those heights in row order and solves
// the column, and each row then reads its own cell back as its background's y and height. The
// benchmark changes or replaces the model and then calls layout_pass, whose reads pull on that
// whole chain. A List has to be held by a shared_ptr, because its rows are built with a link taken
// from weak_self.
struct Entry {
  std::string label;
  std::string detail;
  bool highlighted = false;
  friend bool operator==(const Entry&, const Entry&) = default;
};

const FakeTextMeasurer kMeasurer;
// Used both to find the column's preferred extent and to solve it, so the two results agree.
constexpr BoxLayout kColumn{.direction = Orientation::vertical, .padding_along = {0, 8}};

// Declared early because RowView links to its list while List's slot needs the complete RowView;
// the row's constructor is defined after List for the same reason.
class List;

class RowView final : public Component {
 public:
  RowView(OwnerLink<List> list, RowLink<Entry> row);
  const ComponentShape& shape() const override {
    // Built on the first call and shared by all rows, since it names members by pointer and refers
    // to no particular instance.
    static const ComponentShape kShape =
        ComponentShape::build(accessible_node<&RowView::background>(
            {node<&RowView::touch>(), accessible_node<&RowView::label>(),
             accessible_node<&RowView::detail>()}));
    return kShape;
  }

  BorderedRectangleItem background;
  TouchAreaItem touch;
  RichTextItem label;
  RichTextItem detail;
  // The row's contribution to the column, read by List's layout binding.
  Property<LayoutInfo> height_info;

 private:
  OwnerLink<List> list_;
  RowLink<Entry> row_;
};

class List final : public Component {
 public:
  const ComponentShape& shape() const override {
    static const ComponentShape kShape = ComponentShape::build(node<&List::column>({slot_node(0)}));
    return kShape;
  }

  Property<std::shared_ptr<Model<Entry>>> entries;
  Property<Length> width{600};
  EmptyItem column;
  // The first function supplies the current model and the second builds the view for one row of
  // it. The row gets a weak link, so it does not keep alive the list that holds it.
  RepeatedSlot<RowView, Entry> rows{[this] { return entries.get(); },
                                    [this](RowLink<Entry> row) {
                                      return std::make_shared<RowView>(
                                          OwnerLink<List>(weak_self<List>()), std::move(row));
                                    }};
  Property<std::vector<CellGeometry>> layout;

  // Cells are collected in instance order, so a row's index also finds its cell in the result.
  // Solving at the preferred extent gives the column exactly the length its rows ask for.
  List() {
    layout.set_binding([this] {
      std::vector<LayoutInfo> cells;
      cells.reserve(rows.instance_count());
      for (const auto& row : rows.instances())
        cells.push_back(row->height_info.get());
      const Length extent = box_layout_info(kColumn, cells, Orientation::vertical).preferred;
      return solve_box_layout(kColumn, cells, extent);
    });
  }

 private:
  // Index 0 matches slot_node(0) in the shape; other indexes have no slot.
  Slot* slot(std::size_t index) override { return index == 0 ? &rows : nullptr; }
};

RowView::RowView(OwnerLink<List> list, RowLink<Entry> row)
    : list_(std::move(list)), row_(std::move(row)) {
  label.font_size.set(13);
  detail.font_size.set(12);
  label.text.set_binding([this] { return row_.data().label; });
  detail.text.set_binding([this] { return row_.data().detail; });
  background.background.set_binding([this] {
    return row_.data().highlighted ? Rgba8{0xFF, 0xFF, 0xFF, 0x0F} : kTransparent;
  });
  // With the list's default width of 600 the label gets 576, the width at which its text wraps.
  label.width.set_binding(
      [this] { return list_.read([](List& list) { return list.width.get(); }) - 24; });
  // Only the label is measured, so a longer label can change this height while the detail text
  // cannot. The 14 is added to the measured text height.
  height_info.set_binding([this] {
    const TextStyle style{.size = label.font_size.get(), .wrap = TextWrap::word_wrap};
    const Length text_height = text_layout_info(kMeasurer, label.text.get(), style,
                                                Orientation::vertical, label.width.get())
                                   .preferred;
    return LayoutInfo::fixed(text_height + 14);
  });
  // A row whose index is beyond the solved cells gets position 0 instead of reading out of range;
  // the height binding does the same.
  background.y.set_binding([this] {
    const std::size_t index = row_.index();
    return list_.read([index](List& list) {
      const auto& cells = list.layout.get();
      return index < cells.size() ? cells[index].position : Length{0};
    });
  });
  background.height.set_binding([this] {
    const std::size_t index = row_.index();
    return list_.read([index](List& list) {
      const auto& cells = list.layout.get();
      return index < cells.size() ? cells[index].size : Length{0};
    });
  });
}

std::vector<Entry> entries(std::size_t count) {
  std::vector<Entry> rows;
  for (std::size_t i = 0; i < count; ++i)
    rows.push_back({"row " + std::to_string(i) + " of the repository list",
                    "/Users/dev/src/project-" + std::to_string(i), i == 0});
  return rows;
}

// What a frame does: place every row.
Length layout_pass(List& list) {
  // Starting at 0 makes an empty list return 0.
  Length bottom = 0;
  for (const auto& row : list.rows.instances())
    bottom = std::max(bottom, row->background.y.get() + row->background.height.get());
  return bottom;
}

template <class Body>
double seconds_of(Body&& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_RepeatedSlot_RowChange_vs_NewModel(benchmark::State& state) {
  const auto list = std::make_shared<List>();
  const std::vector<Entry> rows = entries(1000);
  auto model = std::make_shared<Model<Entry>>(rows);
  list->entries.set(model);
  // Lays the list out once before timing, so the first build of the rows is not charged to either
  // side.
  benchmark::DoNotOptimize(layout_pass(*list));

  double change_seconds = 0;
  double rebuild_seconds = 0;
  bool toggle = false;
  for (auto _ : state) {
    // Alternates the long label with the original one, so each set_row really changes row 500
    // instead of writing an equal value.
    toggle = !toggle;
    Entry changed = rows[500];
    changed.label = toggle
                        ? "a much longer label for row 500 that wraps onto more lines than before"
                        : rows[500].label;
    change_seconds += seconds_of([&] {
      model->set_row(500, changed);
      benchmark::DoNotOptimize(layout_pass(*list));
    });
    // Copied from the current model, including the changed row, and built outside the timed part
    // so that only the replacement and its layout are measured.
    auto fresh = std::make_shared<Model<Entry>>(model->rows());
    rebuild_seconds += seconds_of([&] {
      list->entries.set(fresh);
      benchmark::DoNotOptimize(layout_pass(*list));
    });
    // The list now shows the fresh model, so the next iteration's set_row must go to that one to
    // have an effect on the list.
    model = std::move(fresh);
  }
  // Both sums cover the same number of iterations, so their ratio needs no division by the count:
  // 50 us per change against 1,000 us per rebuild gives 0.05.
  state.counters["row_change_vs_new_model"] = change_seconds / rebuild_seconds;
  state.counters["us_per_row_change"] =
      change_seconds * 1e6 / static_cast<double>(state.iterations());
  state.counters["us_per_rebuild"] =
      rebuild_seconds * 1e6 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RepeatedSlot_RowChange_vs_NewModel)->Unit(benchmark::kMicrosecond);

}  // namespace
