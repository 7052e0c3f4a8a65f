// The update relay: one UI task per status-bar update, in order, on a real
// event loop.

#include <gtest/gtest.h>

#include <vector>

#include "qv_background/tray/update_relay.hpp"
#include "qv_platform/ui/event_loop.hpp"

namespace qv_background::tray {
namespace {

TEST(TrayUpdateRelay, EachUpdateIsOneTaskOnTheUiThreadInTheOrderSent) {
  auto loop = qv_platform::ui::EventLoop::create().value();
  auto [updates, inbox] = qv_base::channel<TrayUpdate>();
  std::vector<TrayUpdate> applied;
  std::vector<bool> on_ui_thread;
  // The two appearance updates differ and are not neighbours, so merged or reordered updates would
  // show.
  const std::vector<TrayUpdate> sent = {
      tray_update::Appearance{true},
      tray_update::AudioState{audio::AudioEntryState::Capturing},
      tray_update::Appearance{false},
      tray_update::Activity{std::nullopt},
  };
  // The callback runs on the loop's thread, here the test's own, so the two vectors need no lock.
  auto relay = spawn_tray_update_relay(std::move(inbox), loop->poster(), [&](TrayUpdate update) {
                 on_ui_thread.push_back(loop->on_ui_thread());
                 applied.push_back(std::move(update));
                 // Ends run() after the last expected update; otherwise the loop would go on
                 // waiting.
                 if (applied.size() == 4)
                   loop->quit();
               }).value();
  for (const TrayUpdate& update : sent)
    updates.send(update);
  loop->run();
  EXPECT_EQ(applied, sent);
  EXPECT_EQ(on_ui_thread, std::vector<bool>(4, true));
  { auto gone = std::move(updates); }
  // The sender was destroyed just above, which lets the relay finish; joining before that could
  // wait forever.
  relay.join();
}

TEST(TrayUpdateRelay, UpdatesForALoopThatIsGoneAreDroppedSilently) {
  qv_platform::ui::LoopPoster poster;
  {
    auto loop = qv_platform::ui::EventLoop::create().value();
    // The poster is kept beyond the life of its loop, which ends with this block.
    poster = loop->poster();
  }
  auto [updates, inbox] = qv_base::channel<TrayUpdate>();
  updates.send(tray_update::Appearance{true});
  { auto gone = std::move(updates); }
  int ran = 0;
  // Called directly on this thread; it returns because the channel is already closed.
  run_tray_update_relay(inbox, poster, [&](TrayUpdate) { ++ran; });
  EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace qv_background::tray
