#pragma once
// The qv-background program: the command line and environment decide the
// run mode, the mode runs, and its outcome becomes the exit status.
//
//   int main(int argc, char** argv) { return qv_background::main(argc, argv); }

#include <expected>
#include <span>
#include <string>

#include "qv_background/tier1_config.hpp"
#include "qv_base/error_chain.hpp"

namespace qv_background {

// Runs the mode `config` chose: the help, a login-item command, a
// diagnostic mode or the resident launcher.
[[nodiscard]] std::expected<void, qv_base::ErrorChain> run(Tier1Config config);

// Parses `arguments` (the program name first) with the process environment,
// then runs; a parse error is returned as it is.
[[nodiscard]] std::expected<void, qv_base::ErrorChain> main(std::span<const std::string> arguments);

// The process entry: 0 on success, else the error report on stderr and 1.
[[nodiscard]] int main(int argc, char** argv);

}  // namespace qv_background
