#pragma once
// The fixture of the editor backends' tests on the real Vim, Neovim and
// Emacs: a private home (HOME, XDG_CONFIG_HOME, XDG_DATA_HOME,
// XDG_STATE_HOME) and TMPDIR in a directory of the test's own, VIMINIT
// unset, on top of the backend fixture's fake-tool PATH, log capture and
// child census.
//
// The private home holds a Vim and Neovim configuration of the test's own:
// when the one-shot editor is told to quit, it reports what the script left
// behind (the current buffer's name, the working directory, the tab pages
// and windows) into files of the report directory, so a test sees what the
// editor really did before it quit.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv_mux_testing/fake_tool_test.hpp"
#include "qv_mux_testing/printers.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace qv_mux_editor_tests {

class EditorTest : public qv_mux_testing::FakeToolTest {
 protected:
  EditorTest();

  [[nodiscard]] const std::filesystem::path& root() const { return root_.path(); }
  // TMPDIR of the editors and of the script files.
  [[nodiscard]] std::filesystem::path temporary_dir() const { return root() / "tmp"; }
  // The entries of TMPDIR, by name.
  [[nodiscard]] std::vector<std::string> temporary_entries() const;

  // What the last editor reported when told to quit, its line feeds given
  // back ("buffer", "cwd", "layout"); nothing when it did not report.
  [[nodiscard]] std::optional<std::string> report(const std::string& name) const;
  void clear_reports() const;

  // The file an injected command would create; it must never appear.
  [[nodiscard]] std::filesystem::path marker() const { return root() / "injected"; }
  // Values that would run a command creating marker() if they left their
  // quoting in any of the three editors' languages, and a few that the
  // editors would expand if they read them as file names.
  [[nodiscard]] std::vector<std::string> hostile_values() const;

  // A directory that holds only `programs`, linked to the real ones, for a
  // PATH on which the others are missing.
  [[nodiscard]] std::filesystem::path path_with_only(const std::vector<std::string>& programs);

 private:
  qv_testkit::TempDir root_;
  std::vector<std::unique_ptr<qv_testkit::ScopedEnv>> environment_;
  int path_dirs_ = 0;
};

// Skips unless `program` is on PATH.
#define QV_SKIP_UNLESS_PROGRAM(program)                    \
  do {                                                     \
    if (!::qv_testkit::find_program(program))              \
      GTEST_SKIP() << "needs " << (program) << " on PATH"; \
  } while (false)

}  // namespace qv_mux_editor_tests
