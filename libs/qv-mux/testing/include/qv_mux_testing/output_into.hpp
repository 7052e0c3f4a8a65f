#pragma once
// A shell command whose output reaches its file all at once: a test that
// waits for the file to appear must never read it half written, as it could
// after a plain `>`.

#include <filesystem>
#include <string>
#include <string_view>

namespace qv_mux_testing {

// `PRODUCER > 'FILE.part' && mv 'FILE.part' 'FILE'`, the paths quoted for
// the shell; PRODUCER is shell text, used as it is.
[[nodiscard]] std::string output_into(const std::filesystem::path& file, std::string_view producer);

}  // namespace qv_mux_testing
