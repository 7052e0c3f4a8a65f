/*
 * Opens a branch's view under the table lock, reads nodes through it without taking the lock
 * again, and closes it under the lock on destruction.
 */
#include "quorvelfs_core/table_view.hpp"

#include <utility>

namespace quorvelfs_core {

TableView::TableView(TablesRef tables, BranchId branch)
    : tables_(std::move(tables)), table_(tables_->lock()->open_view(branch)) {}

TableView::~TableView() {
  if (!table_)
    return;
  auto locked = tables_->lock();
  locked->close_view(std::move(*table_));
  table_.reset();
}

const Node* TableView::get(NodeId id) const {
  return table_ ? NodeTables::get(*table_, id) : nullptr;
}

}  // namespace quorvelfs_core
