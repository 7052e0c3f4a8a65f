#pragma once
// A temporary home, an existing program and fake launchctl, systemctl,
// loginctl and reg on PATH, for driving the engine end to end.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qv_core/autostart/engine.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace qv_core::resident::autostart {

class EngineTest : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kUid = 501;

  EngineTest() {
    std::filesystem::create_directories(program_.parent_path());
    std::ofstream(program_) << "#!/bin/sh\n";
  }

  AutostartSpec spec(std::vector<std::string> args = {"--serve"}) const {
    AutostartSpec spec;
    spec.program = program_;
    spec.args = std::move(args);
    spec.names = names_;
    spec.start_now = true;
    return spec;
  }

  AutostartEngine engine(Platform platform,
                         std::vector<std::filesystem::path> system_dirs = {}) const {
    return AutostartEngine({home_.path(), std::move(system_dirs), std::nullopt}, names_,
                           system_command_runner(), kUid, platform);
  }

  // The argument lists of the calls of `tool`, oldest first.
  static std::vector<std::vector<std::string>> calls_of(const qv_testkit::FakeTool& tool) {
    std::vector<std::vector<std::string>> calls;
    for (const auto& call : tool.calls())
      calls.push_back(call.args());
    return calls;
  }

  static std::string read(const std::filesystem::path& path) {
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

  qv_testkit::TempDir home_{"qv-autostart"};
  std::filesystem::path program_ = home_.path() / "app" / "qv-background";
  AutostartNames names_{"dev.quorvel.background", "Quorvel Background Process",
                        "Quorvel background process", "quorvel-background.service"};
  qv_testkit::FakeBin bin_;
  qv_testkit::FakeTool& launchctl_ = bin_.add("launchctl");
  qv_testkit::FakeTool& systemctl_ = bin_.add("systemctl");
  qv_testkit::FakeTool& loginctl_ = bin_.add("loginctl");
  qv_testkit::FakeTool& reg_ = bin_.add("reg");
  // Only the fakes: a real systemctl or launchctl must never answer.
  qv_testkit::ScopedEnv path_{"PATH", bin_.dir().string()};
};

}  // namespace qv_core::resident::autostart
