// The idle-CPU diagnostic mode in this process under a private Xvfb: it
// ends with its error, and by then the coding shortcut it registered is
// free for another client and its launcher window gone.

#include "qv_background/diagnostics/hotkey_modes.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app_shell/launcher_hotkeys.hpp"
#include "qv_background/diagnostics/audio_footprint.hpp"
#include "qv_platform/ui/global_hotkeys.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/xvfb_server.hpp"

namespace qv_background::testing {
namespace {

TEST(MeasureIdleCpuMode, EndsWithItsErrorHavingLetTheShortcutGo) {
  auto server = qv_testkit::XvfbServer::start();
  if (!server)
    GTEST_SKIP() << "no private X server: " << server.error();
  const qv_testkit::ScopedEnv display("DISPLAY", (*server)->display());

  const auto result = run_measure_idle_cpu_mode(Tier1Config{});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().chain(),
            (std::vector<std::string>{
                "failed to read initial CPU sample",
                "--measure-idle-cpu-seconds is currently implemented with Linux /proc",
                std::string(kIdleCpuSamplerLeftOut)}));

  // A grab still held by this process's connection would refuse this one.
  qv_platform::ui::GlobalHotKeyHandlerSlot slot;
  auto other = qv_platform::ui::GlobalHotKeyManager::create(
      {.display = (*server)->display(), .handlers = &slot, .key_events = {}});
  ASSERT_TRUE(other) << other.error().message;
  EXPECT_TRUE((*other)->register_hotkey(kCoding));
}

}  // namespace
}  // namespace qv_background::testing
