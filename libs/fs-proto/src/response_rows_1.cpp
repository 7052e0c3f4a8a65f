/*
 * Builds the codec rows of response alternatives 29 to 57 at compile time.
 */
#include <qv_ssz/wide_union_rows.hpp>

#include "response_rows.hpp"

namespace quorvelfs_proto::messages {

constinit const ResponseSlices::Rows<1> response_rows_1 =
    qv_ssz::wide_slice_rows<ResponseSlices, 1>();

}  // namespace quorvelfs_proto::messages
