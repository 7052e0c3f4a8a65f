#pragma once
// What every backend uses to run its tool: the timed command runner, the
// run without a deadline, the tool probe and the command-line texts.

#include "qv_mux/command_text.hpp"
#include "qv_mux/probe.hpp"
#include "qv_mux/run_to_completion.hpp"
#include "qv_mux/timed_command.hpp"
