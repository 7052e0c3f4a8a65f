#pragma once
// A fake `open` first on PATH that records each opening. Openers are not
// waited for by the code under test, so calls are read only once the
// openers have ended (and been reaped): a fake still running may not have
// written its call whole. Also forgets any "quorvel" scheme handler a test
// registered, since the launch services are process-wide.

#include <gtest/gtest.h>

#include <sys/types.h>
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "qv_platform/launch_services.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/process_census.hpp"

namespace qv_background::testing {

class RecordingOpen {
 public:
  RecordingOpen() = default;
  RecordingOpen(const RecordingOpen&) = delete;
  RecordingOpen& operator=(const RecordingOpen&) = delete;
  ~RecordingOpen() {
    qv_platform::launch_services::process_launch_services().set_scheme_handler("quorvel",
                                                                               std::nullopt);
  }

  // Whether every opener started since construction has ended.
  [[nodiscard]] bool openers_gone() const {
    return std::ranges::all_of(qv_testkit::children_of_this_process(), [&](pid_t pid) {
      return std::ranges::find(children_before_, pid) != children_before_.end();
    });
  }
  // For a fixture's TearDown: openers still running would record into a
  // fake that is gone.
  void expect_openers_reaped() const {
    EXPECT_TRUE(qv_testkit::eventually([&] { return openers_gone(); }))
        << "an opener was left unreaped";
  }
  // The arguments of each opening so far, once `expected` openers ran and ended.
  std::vector<std::vector<std::string>> openings(std::size_t expected) {
    EXPECT_TRUE(qv_testkit::eventually([&] {
      return open_.calls().size() >= expected && openers_gone();
    })) << "fewer than "
        << expected << " openers ran and ended";
    std::vector<std::vector<std::string>> args;
    for (const auto& call : open_.calls())
      args.push_back(call.args());
    return args;
  }
  [[nodiscard]] bool none() const { return open_.calls().empty(); }

 private:
  const std::vector<pid_t> children_before_ = qv_testkit::children_of_this_process();
  qv_testkit::FakeBin bin_;
  qv_testkit::FakeTool& open_ = bin_.add("open");
  qv_testkit::ScopedEnv path_{"PATH", bin_.path_with_system()};
};

}  // namespace qv_background::testing
