// The schema document and its validator are built once per process, however
// many threads ask for them at the same moment.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "config_core/layer_fault.hpp"
#include "config_core/loader.hpp"
#include "qv_trace/capture.hpp"

namespace {

using config_core::loader::parse_layer;
using config_core::provenance::Scope;

constexpr int kThreads = 8;

// Runs in a fresh process, where nothing has built the schema yet; exits 0
// when every thread got the same faults and each value was built once.
[[noreturn]] void parse_first_layers_at_once() {
  qv_trace::CaptureSubscriber capture;
  qv_trace::ScopedSubscriber installed(capture);
  std::latch start(kThreads);
  std::vector<std::string> outcomes(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      const auto layer = parse_layer("[sandbox]\nmod = 1\n[org]\nname = 5\n", Scope::User);
      outcomes[i] = layer ? "valid" : config_core::LayerFault::join(layer.error());
    });
  }
  for (std::thread& thread : threads)
    thread.join();

  const auto events = capture.events();
  const auto count = [&](std::string_view message) {
    return std::ranges::count(events, message, &qv_trace::CapturedEvent::message);
  };
  const bool same = std::ranges::all_of(outcomes, [&](const std::string& o) {
    return o ==
           "org: the value matches none of the permitted shapes; sandbox: unexpected key(s): mod";
  });
  if (!same)
    std::fprintf(stderr, "first outcome: %s\n", outcomes.front().c_str());
  std::exit(!same                                         ? 2
            : count("configuration schema built") != 1    ? 3
            : count("configuration schema compiled") != 1 ? 4
                                                          : 0);
}

TEST(SchemaOnceDeathTest, EightThreadsParseTheirFirstLayerAtOnce) {
  // Re-executes the test program for the child, so that the schema starts
  // unbuilt whatever other tests did in this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(parse_first_layers_at_once(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
