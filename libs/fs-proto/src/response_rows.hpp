#pragma once
// The rows of `Response`, built in slices so that no source file instantiates the
// codecs of more than one slice of its variants.

#include "quorvelfs_proto/response.hpp"

namespace quorvelfs_proto::messages {

using ResponseSlices = qv_ssz::WideSlices<ResponseAlternatives, 29>;
static_assert(ResponseSlices::count == 4);

extern const ResponseSlices::Rows<0> response_rows_0;
extern const ResponseSlices::Rows<1> response_rows_1;
extern const ResponseSlices::Rows<2> response_rows_2;
extern const ResponseSlices::Rows<3> response_rows_3;

}  // namespace quorvelfs_proto::messages
