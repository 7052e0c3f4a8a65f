#include "editor_fixture.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "qv_testkit/skip.hpp"

namespace qv_mux_editor_tests {
namespace {

namespace fs = std::filesystem;

// Reports once, at the first quit: the one-shot run quits the window its
// script opened first, and what it left is gone by the second.
constexpr std::string_view kReportingConfig = R"(function! s:Report() abort
  if exists('g:qv_reported')
    return
  endif
  let g:qv_reported = 1
  let l:dir = $QV_EDITOR_REPORT
  call writefile([bufname('%')], l:dir . '/buffer', 'b')
  call writefile([getcwd()], l:dir . '/cwd', 'b')
  let l:shape = winnr('$') == 1 ? 'one' : (winwidth(1) == &columns ? 'stacked' : 'side by side')
  call writefile([tabpagenr('$') . ' tabs, ' . winnr('$') . ' windows ' . l:shape], l:dir . '/layout', 'b')
endfunction
autocmd QuitPre * call s:Report()
)";

void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

EditorTest::EditorTest() : root_("qv-editor") {
  const fs::path home = root() / "home";
  for (const fs::path& dir :
       {home, home / "config", home / "data", home / "state", temporary_dir(), root() / "report"})
    fs::create_directories(dir);
  write_file(home / ".vimrc", kReportingConfig);
  write_file(home / "config" / "nvim" / "init.vim", kReportingConfig);
  const std::pair<const char*, std::optional<fs::path>> variables[] = {
      {"HOME", home},
      {"XDG_CONFIG_HOME", home / "config"},
      {"XDG_DATA_HOME", home / "data"},
      {"XDG_STATE_HOME", home / "state"},
      {"TMPDIR", temporary_dir()},
      {"QV_EDITOR_REPORT", root() / "report"},
      {"VIMINIT", std::nullopt},
      {"MYVIMRC", std::nullopt},
      {"NVIM_LISTEN_ADDRESS", std::nullopt},
  };
  for (const auto& [name, value] : variables) {
    environment_.push_back(std::make_unique<qv_testkit::ScopedEnv>(
        name, value ? value->c_str() : static_cast<const char*>(nullptr)));
  }
}

std::vector<std::string> EditorTest::temporary_entries() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(temporary_dir()))
    names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

std::optional<std::string> EditorTest::report(const std::string& name) const {
  std::ifstream in(root() / "report" / name, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // writefile() writes a line feed inside a line as a NUL.
  std::ranges::replace(text, '\0', '\n');
  return text;
}

void EditorTest::clear_reports() const {
  for (const auto& entry : fs::directory_iterator(root() / "report"))
    fs::remove(entry.path());
}

std::vector<std::string> EditorTest::hostile_values() const {
  const std::string m = marker().string();
  return {
      // Vimscript: a bar or a line feed starts a command; a quote ends the string.
      "x|call writefile([], '" + m + "')",
      "x\ncall writefile([], '" + m + "')",
      "x\"|call writefile([], '" + m + "')|\"",
      "x\\\"|call writefile([], '" + m + "')|\\\"",
      // Lua: a quote ends the string, a line feed starts a statement.
      "x\") vim.fn.writefile({}, '" + m + "') --",
      "x\\\") vim.fn.writefile({}, '" + m + "') --",
      "x\nvim.fn.writefile({}, '" + m + "')\n",
      // Emacs Lisp: a quote ends the string.
      "x\") (write-region \"\" nil \"" + m + "\") (\"",
      "x\\\") (write-region \"\" nil \"" + m + "\") (\"",
      // File-name expansion and characters beyond ASCII.
      "50% of #1 <cword> `date` $HOME caf\u00e9 \U0001F600",
  };
}

fs::path EditorTest::path_with_only(const std::vector<std::string>& programs) {
  const fs::path dir = root() / ("path-" + std::to_string(++path_dirs_));
  fs::create_directories(dir);
  for (const std::string& program : programs) {
    const auto real = qv_testkit::find_program(program);
    if (real)
      fs::create_symlink(*real, dir / program);
  }
  return dir;
}

}  // namespace qv_mux_editor_tests
