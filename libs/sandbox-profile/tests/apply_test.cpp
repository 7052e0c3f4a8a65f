/*
 * Checks that only an acceptable profile text gets as far as the platform call, and that a refusal
 * comes back as readable text. The scripted platforms count calls or refuse on demand. The journal
 * one records what it is handed, so a test can compare those records with the builder's own
 * output.
 */
#include "qv_sandbox_macos/apply.hpp"

#include <gtest/gtest.h>

#include "qv_platform/sandbox_init.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace {

using qv_platform::sandbox::JournalSandboxInit;
using qv_platform::sandbox::ScriptedSandboxInit;
namespace macos = qv_sandbox_macos::macos;

TEST(ApplyProfile, ANulByteIsRefusedBeforeThePlatformIsCalled) {
  const auto init = ScriptedSandboxInit::accepting();
  // The length 27 counts 11 characters, the NUL and 15 more. Without it the string would stop at
  // the NUL and hold just "(version 1)".
  const auto applied = macos::apply_profile(std::string("(version 1)\0(allow default)", 27), init);
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error().display(), "invalid profile string");
  EXPECT_EQ(init.calls(), 0);
}

TEST(ApplyProfile, CarriesThePlatformsRefusal) {
  const auto with_text = ScriptedSandboxInit::refusing("profile syntax error");
  EXPECT_EQ(macos::apply_profile("(version 1)", with_text).error().display(),
            "sandbox_init failed: profile syntax error");
  const auto without_text = ScriptedSandboxInit::refusing(nullptr);
  EXPECT_EQ(macos::apply_profile("(version 1)", without_text).error().display(),
            "sandbox_init failed: unknown error");
}

TEST(ApplyBuilder, HandsTheBuiltTextToThePlatform) {
  const qv_testkit::TempDir scratch("qv-sbpl");
  const auto journal = scratch.path() / "journal";
  ASSERT_EQ(::setenv(qv_platform::sandbox::kInitJournalVariable, journal.c_str(), 1), 0);
  // Has to run while the variable is set; clearing it straight afterwards keeps the journal path
  // from later tests in this process.
  auto init = JournalSandboxInit::from_environment();
  ::unsetenv(qv_platform::sandbox::kInitJournalVariable);
  ASSERT_TRUE(init.has_value()) << init.error();

  macos::SbplBuilder options;
  options.read_subpaths = {"/usr"};
  ASSERT_TRUE(macos::apply_builder(options, *init).has_value());
  ASSERT_TRUE(macos::apply_builder(macos::SbplBuilder{}, *init).has_value());

  const auto records = qv_platform::sandbox::read_init_journal(journal);
  ASSERT_TRUE(records.has_value()) << records.error();
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ((*records)[0].pid, ::getpid());
  EXPECT_EQ((*records)[0].profile, *options.build());
  EXPECT_EQ((*records)[1].profile, *macos::SbplBuilder{}.build());
}

TEST(ApplyBuilder, APathWithAControlCharacterNeverReachesThePlatform) {
  const auto init = ScriptedSandboxInit::accepting();
  macos::SbplBuilder options;
  // Pasted in raw, the quote and parentheses would close the rule and the line feed would begin a
  // new one, "(allow default)".
  options.write_subpaths = {"/w\"))\n(allow default"};
  const auto applied = macos::apply_builder(options, init);
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error().kind(), macos::Error::Kind::InvalidPath);
  EXPECT_EQ(init.calls(), 0);
}

}  // namespace
