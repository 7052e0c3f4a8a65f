#pragma once
// A branch's node table as it was when the view was taken, read without the
// node-tables lock. Listing a directory reads the node of every child; under
// the engine's lock, readers of directories of tens of thousands of names
// held everyone else's requests back for as long as their listings took.
// A view is a copy of the table, constant-time as tables share structure,
// taken and let go under short holds: a node it shares is copied before it
// changes (NodeTables::get_mut), so nothing it reads changes under it.

#include <memory>
#include <optional>

#include "quorvelfs_core/ids.hpp"
#include "quorvelfs_core/node_tables.hpp"
#include "quorvelfs_core/types.hpp"
#include "qv_base/guarded.hpp"

namespace quorvelfs_core {

class TableView {
 public:
  using TablesRef = std::shared_ptr<qv_base::Guarded<NodeTables>>;

  // Takes the lock for as long as copying the table takes.
  TableView(TablesRef tables, BranchId branch);
  // Lets the copy go under the lock: the last holder of a node replaced
  // meanwhile releases its blobs, which the tables do locked.
  ~TableView();
  TableView(const TableView&) = delete;
  TableView& operator=(const TableView&) = delete;

  // The node as the branch had it when the view was taken; null when it
  // had none, or the branch no table.
  [[nodiscard]] const Node* get(NodeId id) const;

 private:
  TablesRef tables_;
  std::optional<NodeTable> table_;
};

}  // namespace quorvelfs_core
