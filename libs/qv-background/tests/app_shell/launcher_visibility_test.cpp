// Showing and hiding the launcher on the UI loop's manual clock: the
// presentation the window's bindings animate, the toolkit window's
// visibility, the visible flag, and which completions still take effect.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "launcher_window/headless_launcher_backend.hpp"
#include "qv_background/app_shell/launcher_animation_state.hpp"
#include "qv_background/app_shell/launcher_visibility.hpp"
#include "qv_background/launcher_window/launcher_window.hpp"
#include "qv_background/launcher_window/root_component.hpp"
#include "qv_base/channel.hpp"

namespace {

using namespace qv_background;
using namespace std::chrono_literals;
using generated_LauncherWindow::LauncherWindow;
using generated_LauncherWindow::testing::HeadlessLauncherBackend;
namespace ui = qv_platform::ui;

// What the window shows of the launcher's transition.
struct Presentation {
  // The time the bindings take to reach the values below; zero means that they apply at once.
  std::chrono::milliseconds duration;
  float opacity;
  float scale;
  // Read from the toolkit window, not from the shared visible flag, which a hide clears while the
  // window is still fading.
  bool visible;

  // Exact float comparison works here because the properties hold the values that were set, not
  // the frames in between.
  friend bool operator==(const Presentation&, const Presentation&) = default;
};

// gtest uses this to print both sides of a failed comparison.
std::ostream& operator<<(std::ostream& out, const Presentation& p) {
  return out << "{" << p.duration.count() << "ms, opacity " << p.opacity << ", scale " << p.scale
             << (p.visible ? ", visible}" : ", hidden}");
}

// The fade's end values do not stay behind: a hidden launcher is back at full opacity and scale.
constexpr Presentation kHiddenAtRest{0ms, 1.0F, 1.0F, false};
// Opacity and scale are the targets of the transition, so they read 1 from its first moment
// although the card is still drawn smaller.
constexpr Presentation kShowing{80ms, 1.0F, 1.0F, true};
constexpr Presentation kShownAtRest{0ms, 1.0F, 1.0F, true};
// The window has to stay visible for the whole 100 ms, or there would be nothing to see fading.
constexpr Presentation kFading{100ms, 0.0F, 0.985F, true};

class LauncherVisibilityTest : public ::testing::Test {
 public:
  Presentation presentation() const {
    const auto& properties = window->properties();
    return {properties.launcher_animation_ms.get(), properties.launcher_opacity.get(),
            properties.launcher_scale.get(), backend.adapter()->is_visible()};
  }
  LauncherAnimationSnapshot state() const { return animation->snapshot(); }

  // Moves the loop's clock on and runs what became due.
  void after(std::chrono::milliseconds step) {
    // Advancing the clock runs nothing by itself. The loop has to turn afterwards for timers that
    // became due to fire.
    backend.clock().advance(step);
    backend.loop().process_pending();
  }

  std::expected<void, qv_base::ErrorChain> show() {
    return show_launcher(window, visible, animation, LauncherActivation::leave_inactive);
  }
  std::expected<void, qv_base::ErrorChain> hide() {
    return hide_launcher(window, visible, animation);
  }

  // Declared before window, so it is destroyed after it; the window is created on this backend.
  HeadlessLauncherBackend backend;
  // The fixture's one strong reference. The test that drops the window relies on reset() here
  // destroying it.
  SharedLauncherWindow window = LauncherWindow::create(backend).value();
  LauncherVisibleFlag visible = std::make_shared<std::atomic<bool>>(false);
  SharedLauncherAnimation animation = std::make_shared<LauncherAnimationState>();
};

TEST_F(LauncherVisibilityTest, AShowFadesInFromItsStartValuesAndSettles) {
  window->properties().launcher_opacity.set(0.5F);  // a value the show must replace
  ASSERT_TRUE(show());
  EXPECT_TRUE(visible->load());
  EXPECT_EQ(presentation(), kShowing);
  EXPECT_EQ(state(), (LauncherAnimationSnapshot{1, LauncherPhase::showing}));
  EXPECT_EQ(window->properties().font_family.get(), "SF Pro Text") << "visuals applied on show";
  // At the first moment the card is 640 * 0.985 = 630.4 wide, while launcher_scale already holds
  // its target of 1.
  EXPECT_FLOAT_EQ(window->root().card_width(), 640 * 0.985F)
      << "the card grows from the show's start scale";

  // One millisecond short of the 80 ms transition the phase must not have changed yet; the next
  // step lands exactly on it.
  after(79ms);
  EXPECT_EQ(state().phase, LauncherPhase::showing);
  after(1ms);
  EXPECT_EQ(state().phase, LauncherPhase::shown);
  EXPECT_EQ(presentation(), kShownAtRest);
  EXPECT_FLOAT_EQ(window->root().card_width(), 640);
}

TEST_F(LauncherVisibilityTest, ShowThenHideWithin80MsFadesOutAndHidesAfter100) {
  ASSERT_TRUE(show());
  after(30ms);
  // The show began at 0 ms and is due to complete at 80. This hide at 30 ms takes generation 2 and
  // is due at 130.
  ASSERT_TRUE(hide());
  EXPECT_FALSE(visible->load());
  EXPECT_EQ(presentation(), kFading) << "the window stays shown while it fades";

  after(50ms);  // the show's completion is due, and finds a newer request
  EXPECT_EQ(state(), (LauncherAnimationSnapshot{2, LauncherPhase::hiding}));
  EXPECT_EQ(presentation(), kFading);

  // Now at 129 ms, the last moment of the fade; the next step reaches 130 and hides the window.
  after(49ms);
  EXPECT_TRUE(backend.adapter()->is_visible());
  after(1ms);
  EXPECT_EQ(state(), (LauncherAnimationSnapshot{2, LauncherPhase::hidden}));
  EXPECT_EQ(presentation(), kHiddenAtRest);
}

TEST_F(LauncherVisibilityTest, ASecondHideHidesAtOnceAndTheFirstCompletionDoesNothing) {
  ASSERT_TRUE(show());
  after(80ms);
  ASSERT_TRUE(hide());
  after(40ms);
  // At 120 ms, with the first hide due at 180, a second hide skips the rest of the fade and takes
  // generation 3.
  ASSERT_TRUE(hide());
  EXPECT_EQ(presentation(), kHiddenAtRest);
  EXPECT_EQ(state(), (LauncherAnimationSnapshot{3, LauncherPhase::hidden}));

  // Shown again before the first hide's timer: that timer must not hide it.
  ASSERT_TRUE(show());
  // The clock reaches 180 ms, when the first hide's completion is due. It belongs to generation 2
  // and the state is at 4, so the new show goes on until 200 ms.
  after(60ms);
  EXPECT_EQ(presentation(), kShowing);
  EXPECT_EQ(state(), (LauncherAnimationSnapshot{4, LauncherPhase::showing}));
  after(20ms);
  EXPECT_EQ(presentation(), kShownAtRest);
}

TEST_F(LauncherVisibilityTest, AHideWhileHiddenOnlyClearsTheVisibleFlag) {
  // The flag is set without a show, so the flag and the window disagree and the test can see that
  // hide() clears it.
  visible->store(true);
  window->properties().launcher_opacity.set(0.5F);
  ASSERT_TRUE(hide());
  EXPECT_FALSE(visible->load());
  // Generation 0 shows that a hide with nothing to hide does not count as a new request.
  EXPECT_EQ(state(), (LauncherAnimationSnapshot{0, LauncherPhase::hidden}));
  EXPECT_EQ(window->properties().launcher_opacity.get(), 0.5F) << "the window is left alone";
  EXPECT_FALSE(backend.adapter()->is_visible());
}

TEST_F(LauncherVisibilityTest, AShowWhileHidingComesBackAndTheOldHideDoesNothing) {
  ASSERT_TRUE(show());
  after(80ms);
  ASSERT_TRUE(hide());
  after(50ms);
  // At 130 ms, halfway through a fade due to end at 180. The show takes generation 3 and completes
  // at 210.
  ASSERT_TRUE(show());
  EXPECT_TRUE(visible->load());
  EXPECT_EQ(presentation(), kShowing);

  after(50ms);  // the hide's completion is due
  EXPECT_EQ(state(), (LauncherAnimationSnapshot{3, LauncherPhase::showing}));
  EXPECT_TRUE(backend.adapter()->is_visible());
  after(30ms);
  EXPECT_EQ(state().phase, LauncherPhase::shown);
  EXPECT_EQ(presentation(), kShownAtRest);
}

TEST_F(LauncherVisibilityTest, AFailingShowRecoversTheHiddenStateAndTheNextShowWorks) {
  backend.adapter()->show_error = ui::UiError::platform("no screen to map on");
  const auto shown = show();
  ASSERT_FALSE(shown);
  // with_causes() joins the operation's message and the toolkit's with a colon.
  EXPECT_EQ(shown.error().with_causes(), "failed to show launcher window: no screen to map on");
  EXPECT_FALSE(visible->load());
  EXPECT_EQ(state(), (LauncherAnimationSnapshot{2, LauncherPhase::hidden}))
      << "the show and the recovery each count";
  EXPECT_EQ(presentation(), kHiddenAtRest);
  // Longer than both the 80 ms show and the 100 ms hide, so a completion left over from either
  // would have run by now.
  after(200ms);
  EXPECT_EQ(state().phase, LauncherPhase::hidden) << "no completion of the failed show";

  backend.adapter()->show_error.reset();
  ASSERT_TRUE(show());
  after(80ms);
  EXPECT_EQ(presentation(), kShownAtRest);
}

// Three ways of hiding at once meet a window that refuses. Each must return the error, write one
// line to stderr and still clear the visible flag.
TEST_F(LauncherVisibilityTest, RefusedHidesAreReportedByTheOperationThatAskedForThem) {
  struct Case {
    const char* what;
    std::function<std::expected<void, qv_base::ErrorChain>(LauncherVisibilityTest&)> operation;
    const char* line;
  };
  // The hide message appears twice in the first two lines: once as the prefix of the report and
  // once as the error's own text. Recovery has a prefix of its own.
  const Case cases[] = {
      {"hide while hiding",
       [](LauncherVisibilityTest& t) {
         (void)t.hide();
         // The first hide starts the fade and leaves the window mapped, so the refusal is met by
         // this second one, which hides at once.
         return t.hide();
       },
       "qv-background failed to hide launcher window: failed to hide launcher window: busy\n"},
      {"hide at once",
       [](LauncherVisibilityTest& t) {
         return hide_launcher_immediately(t.window, t.visible, t.animation);
       },
       "qv-background failed to hide launcher window: failed to hide launcher window: busy\n"},
      {"recovery",
       [](LauncherVisibilityTest& t) {
         return recover_hidden_after_animation_error(t.window, t.visible, t.animation);
       },
       "qv-background failed to recover hidden launcher state: failed to hide launcher window: "
       "busy\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the refusal left by the previous case before the launcher is shown again.
    backend.adapter()->hide_error.reset();
    ASSERT_TRUE(show());
    backend.adapter()->hide_error = ui::UiError::platform("busy");
    ::testing::internal::CaptureStderr();
    const auto result = c.operation(*this);
    const std::string written = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().with_causes(), "failed to hide launcher window: busy");
    EXPECT_EQ(written, c.line);
    // Cleared although the window refused, so after such an error the flag and the window's real
    // visibility can differ.
    EXPECT_FALSE(visible->load()) << "the flag holds what was asked";
  }
}

TEST_F(LauncherVisibilityTest, ACompletionAfterTheWindowIsGoneDoesNothing) {
  ASSERT_TRUE(show());
  std::weak_ptr<LauncherWindow> weak = window;
  window.reset();
  // The show's completion is still pending here, so this also proves that a waiting completion
  // does not keep the window alive.
  ASSERT_TRUE(weak.expired());
  after(100ms);
  // The completion was due at 80 ms. With the window gone it leaves even the shared state as it
  // was, so the phase never reaches shown.
  EXPECT_EQ(state().phase, LauncherPhase::showing);
}

TEST_F(LauncherVisibilityTest, PostedRequestsRunOnTheUiLoopAndReply) {
  const WeakLauncherWindow handle(window);  // made on the UI thread, as the controller does
  const ui::LoopPoster poster = backend.loop().poster();
  auto [replies, inbox] = qv_base::channel<LauncherRequestReply>();
  // Both requests come from one thread, so they are queued, and later answered, show first and
  // then hide.
  std::thread worker([&, replies = std::move(replies)] {
    EXPECT_TRUE(post_show_launcher_request(poster, handle, visible, animation, replies));
    EXPECT_TRUE(
        post_hide_launcher_immediately_request(poster, handle, visible, animation, replies));
  });
  worker.join();
  EXPECT_FALSE(backend.adapter()->is_visible()) << "nothing runs before the loop turns";
  backend.loop().process_pending();
  // The show asked for activation, which only an X11 window offers; it is
  // still shown and then hidden at once.
  const std::optional<LauncherRequestReply> show_reply = inbox.receive();
  ASSERT_TRUE(show_reply);
  // The reply reports the failed activation, but the show has taken effect: it accounts for
  // generation 1 and the hide for 2.
  ASSERT_FALSE(*show_reply);
  EXPECT_EQ(show_reply->error().with_causes(), "launcher window is not an X11 window");
  const std::optional<LauncherRequestReply> hide_reply = inbox.receive();
  ASSERT_TRUE(hide_reply);
  EXPECT_TRUE(*hide_reply);
  EXPECT_EQ(presentation(), kHiddenAtRest);
  EXPECT_EQ(state(), (LauncherAnimationSnapshot{2, LauncherPhase::hidden}));

  ASSERT_TRUE(post_hide_launcher(poster, handle, visible, animation));
  // Set after posting, so it can be cleared only when the queued hide runs on the loop. The
  // launcher is already hidden, so the generation stays at 2.
  visible->store(true);
  backend.loop().process_pending();
  EXPECT_FALSE(visible->load()) << "the posted hide ran";

  auto [late, late_inbox] = qv_base::channel<LauncherRequestReply>();
  ASSERT_TRUE(post_show_launcher_request(poster, handle, visible, animation, late));
  ASSERT_TRUE(post_hide_launcher(poster, handle, visible, animation));
  // Dropped between posting and running. The handle is weak, so the show request finds no window
  // and answers with an error instead of staying silent.
  window.reset();
  backend.loop().process_pending();
  const std::optional<LauncherRequestReply> dropped = late_inbox.receive();
  ASSERT_TRUE(dropped);
  ASSERT_FALSE(*dropped);
  EXPECT_EQ(dropped->error().with_causes(), "launcher window was dropped");
  EXPECT_EQ(state().generation, 2U) << "nothing ran against the dropped window";

  ui::LoopPoster ended;
  {
    const auto other_loop = ui::EventLoop::create(backend.clock()).value();
    // The poster outlives its loop, which is destroyed at the end of this block; posting to it
    // must then return false.
    ended = other_loop->poster();
  }
  auto [refused, refused_inbox] = qv_base::channel<LauncherRequestReply>();
  // The sender is moved in, so the test keeps none, and receive() below returns empty instead of
  // waiting for a reply.
  EXPECT_FALSE(post_show_launcher_request(ended, handle, visible, animation, std::move(refused)));
  EXPECT_FALSE(refused_inbox.receive()) << "the reply went with the closure nobody queued";
}

TEST_F(LauncherVisibilityTest, APostedShowWithoutActivationNeedsNoX11Window) {
  auto [replies, inbox] = qv_base::channel<LauncherRequestReply>();
  ASSERT_TRUE(post_show_launcher_request(backend.loop().poster(), WeakLauncherWindow(window),
                                         visible, animation, std::move(replies),
                                         LauncherActivation::leave_inactive));
  backend.loop().process_pending();
  // A default reply is a success. The loop has already run the request, so there is no need to
  // wait, and an empty inbox would not compare equal.
  EXPECT_EQ(inbox.try_receive(), LauncherRequestReply());
  EXPECT_TRUE(backend.adapter()->is_visible());
  EXPECT_TRUE(visible->load());
}

}  // namespace
