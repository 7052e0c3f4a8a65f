/*
 * Runs Emacs in a private tmux session with a generated start-up file. start() checks for the
 * programs, writes the Lisp, constructs the object, launches Emacs and polls for the readiness
 * file, whose single line says whether vterm loaded. The object exists before the launch, so an
 * error return after that point still runs the destructor and leaves no tmux server.
 */
#include "qv_mux_testing/private_emacs.hpp"

#include <chrono>
#include <fstream>

#include "qv_base/error_chain.hpp"
#include "qv_mux/editor_script_text.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/skip.hpp"

namespace qv_mux_testing {

namespace fs = std::filesystem;
using qv_mux::editor_text::elisp_string_literal;

PrivateEmacs::PrivateEmacs(const fs::path& socket)
    : tmux_(std::make_unique<qv_testkit::PrivateTmux>()),
      socket_("EMACS_SOCKET_NAME", socket.string()) {}

PrivateEmacs::~PrivateEmacs() {
  // Members are destroyed after this body, so EMACS_SOCKET_NAME stays set until the server has
  // been told to go.
  tmux_->kill_server();
}

std::expected<std::unique_ptr<PrivateEmacs>, qv_base::ErrorChain> PrivateEmacs::start(
    const fs::path& dir) {
  for (const char* program : {"emacs", "emacsclient", "tmux"}) {
    if (!qv_testkit::find_program(program))
      return std::unexpected(qv_base::ErrorChain("needs " + std::string(program) + " on PATH"));
  }
  const fs::path socket = dir / "emacs-server";
  const fs::path ready = dir / "emacs-ready";
  // The order of the Lisp matters: server-name is set before server-start reads it, and the
  // readiness file comes last, so its presence means the server was started. The third argument of
  // require, t, makes a missing vterm return nil instead of stopping the start-up.
  const fs::path init = dir / "emacs-init.el";
  // The readiness file is renamed into place, so it is never read half written.
  std::ofstream(init)
      << "(add-to-list 'package-directory-list \"/usr/share/emacs/site-lisp/elpa\")\n"
      << "(package-initialize)\n"
      << "(setq server-name " << elisp_string_literal(socket.string()) << ")\n"
      << "(server-start)\n"
      << "(with-temp-file " << elisp_string_literal(ready.string() + ".part")
      << " (insert (if (require 'vterm nil t) \"vterm\" \"no vterm\")))\n"
      << "(rename-file " << elisp_string_literal(ready.string() + ".part") << " "
      << elisp_string_literal(ready.string()) << ")\n";
  // make_unique cannot reach the private constructor, hence the plain new.
  std::unique_ptr<PrivateEmacs> emacs(new PrivateEmacs(socket));
  // A detached session has no client to take a size from, so -x and -y give one.
  const auto started = emacs->tmux_->tmux({"new-session", "-d", "-s", "emacs", "-x", "160", "-y",
                                           "48", "exec emacs -Q -nw -l " + init.string()});
  if (!started.ok())
    return std::unexpected(qv_base::ErrorChain("tmux could not start Emacs: " + started.err));
  if (!qv_testkit::eventually([&] { return fs::exists(ready); }, std::chrono::seconds(30)))
    return std::unexpected(
        qv_base::ErrorChain("the Emacs server did not come up within 30 seconds"));
  std::ifstream answer(ready);
  std::string loaded;
  std::getline(answer, loaded);
  emacs->vterm_ = loaded == "vterm";
  return emacs;
}

}  // namespace qv_mux_testing
