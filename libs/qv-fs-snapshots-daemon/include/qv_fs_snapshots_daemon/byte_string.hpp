#pragma once

#include <string>
#include <string_view>

#include "qv_base/utf8.hpp"
#include "qv_ssz/bytes.hpp"

namespace qv_fs_snapshots_daemon::types {

// Raw bytes carried by the daemon's records: paths, dataset names, tokens.
// No character set and no maximum length are implied; where the daemon shows
// one as text it decodes it lossily.
using ByteString = qv_ssz::Bytes;

// The bytes as text, each sequence that is not UTF-8 shown as U+FFFD.
[[nodiscard]] inline std::string lossy_text(const ByteString& bytes) {
  return qv_base::utf8_lossy(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace qv_fs_snapshots_daemon::types
