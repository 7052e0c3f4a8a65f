/*
 * Checks that an event reaches every registered sink in order of id, and that a removed sink gets
 * no more.
 */
#include "quorvelfs_core/vfs/events.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorvelfs_core::vfs {
namespace {

struct Recorder : EventSink {
  std::string label;
  std::vector<std::string>* log;
  Recorder(std::string l, std::vector<std::string>* out) : label(std::move(l)), log(out) {}
  void on_event(const EventKind& event) override {
    // index() is the event's position in the variant, so reordering its alternatives changes the
    // expected numbers.
    log->push_back(label + ":" + std::to_string(event.index()));
  }
};

TEST(EventSinks, DeliversToEverySinkInIdOrder) {
  std::vector<std::string> log;
  EventSinks sinks;
  // Added first under the higher id, so insertion order would fail.
  sinks.add(9, std::make_shared<Recorder>("late", &log));
  sinks.add(1, std::make_shared<Recorder>("early", &log));
  sinks.deliver(events::Moved{"/a", "/b"});
  sinks.remove(9);
  sinks.deliver(events::BranchCreated{BranchId{5}, std::nullopt});
  EXPECT_EQ(log, (std::vector<std::string>{"early:3", "late:3", "early:5"}));
}

}  // namespace
}  // namespace quorvelfs_core::vfs
