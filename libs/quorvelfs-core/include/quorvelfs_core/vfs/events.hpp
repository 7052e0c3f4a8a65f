#pragma once
// Change events: each successful change to the name space, to contents and
// attributes, and to the set of branches and snapshots, delivered
// synchronously to the sinks the engine's owner registered.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "quorvelfs_core/ids.hpp"

namespace quorvelfs_core::vfs {

namespace events {
// Paths are the caller's bytes as text, invalid UTF-8 replaced by U+FFFD.
struct Created {
  std::string path;
  friend bool operator==(const Created&, const Created&) = default;
};
struct Removed {
  std::string path;
  friend bool operator==(const Removed&, const Removed&) = default;
};
struct Modified {
  std::string path;
  friend bool operator==(const Modified&, const Modified&) = default;
};
struct Moved {
  std::string from;
  std::string to;
  friend bool operator==(const Moved&, const Moved&) = default;
};
struct SnapshotCreated {
  SnapshotId id;
  std::optional<std::string> name;
  friend bool operator==(const SnapshotCreated&, const SnapshotCreated&) = default;
};
struct BranchCreated {
  BranchId id;
  std::optional<std::string> name;
  friend bool operator==(const BranchCreated&, const BranchCreated&) = default;
};
}  // namespace events

using EventKind = std::variant<events::Created, events::Removed, events::Modified, events::Moved,
                               events::SnapshotCreated, events::BranchCreated>;

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Runs on the thread that made the change, with the sink table locked: a
  // sink must not make the engine emit another event from in here.
  virtual void on_event(const EventKind& event) = 0;
};

// The engine's `event_sinks` table, keyed by an id the registrant chooses.
class EventSinks {
 public:
  void add(std::uint64_t id, std::shared_ptr<EventSink> sink);
  void remove(std::uint64_t id);
  // Calls every sink in id order, all under one lock, so deliveries from
  // different threads never interleave.
  void deliver(const EventKind& event);
  // Whether any sink is registered: with none, an event has no one to tell,
  // and a request need not keep what only an event would carry.
  [[nodiscard]] bool listening() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::uint64_t, std::shared_ptr<EventSink>> sinks_;
};

}  // namespace quorvelfs_core::vfs
