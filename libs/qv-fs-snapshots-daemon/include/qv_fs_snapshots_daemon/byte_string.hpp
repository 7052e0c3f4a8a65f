#pragma once

#include "qv_ssz/bytes.hpp"

namespace qv_fs_snapshots_daemon::types {

// Raw bytes carried by the daemon's records: paths, dataset names, tokens.
// No character set and no maximum length are implied; where the daemon shows
// one as text it decodes it lossily.
using ByteString = qv_ssz::Bytes;

}  // namespace qv_fs_snapshots_daemon::types
