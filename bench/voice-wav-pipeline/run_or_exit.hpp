#pragma once
// Runs a sound tool the voice benchmarks need (espeak-ng, sox) to its end,
// or ends the benchmark saying which one failed.

#include <sys/wait.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "qv_proc_contain/command.hpp"

namespace voice_bench {

inline void run_or_exit(const std::vector<std::string>& argv) {
  qv_proc_contain::Command command(argv.at(0));
  command.args({argv.begin() + 1, argv.end()}).set_stdout(qv_proc_contain::Stdio::Null);
  auto child = command.spawn();
  const auto status = child ? child->wait() : std::unexpected(child.error());
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    std::cerr << argv[0] << " failed; the benchmark needs espeak-ng and sox\n";
    std::exit(1);
  }
}

}  // namespace voice_bench
