// Arbitrary bytes through the JSON readers of pushed events and agent
// choices: nothing may crash, hang or leak, reading must be deterministic,
// and what the writer produces must parse back to the same document.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qv_domain_types/agent.hpp"
#include "qv_domain_types/session_event.hpp"
#include "qv_json/parse.hpp"
#include "qv_json/write.hpp"

namespace {

void check(bool condition) {
  if (!condition)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto event = qv_domain_types::session_event::read_session_event(text);
  const auto again = qv_domain_types::session_event::read_session_event(text);
  check(event.has_value() == again.has_value());
  if (event) {
    check(*event == *again);
  } else {
    check(event.error() == again.error());
  }

  if (const auto document = qv_json::parse(text)) {
    const auto reparsed = qv_json::parse(qv_json::to_compact(*document));
    check(reparsed.has_value() && *reparsed == *document);
    check(qv_json::parse(qv_json::to_pretty(*document)).has_value());

    if (const auto choice = qv_domain_types::agent::read_agent_choice(*document)) {
      // A written choice reads back through the native shape unchanged.
      if (const auto written = qv_domain_types::agent::write_agent_choice(*choice)) {
        const auto round_trip = qv_domain_types::agent::agent_choice_from_json(*written);
        check(round_trip.has_value() && *round_trip == *choice);
      }
    }
  }
  return 0;
}
