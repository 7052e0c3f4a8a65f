#pragma once
// The SSZ (Simple Serialize) codec used by every wire protocol of the system:
// records declared once as field tables, unions with explicit selectors, decode
// errors with their texts, and length-prefixed frames. See codec.hpp for the
// layout rules and how to declare a record or a union, wide_union.hpp for unions
// of many alternatives, frame.hpp for frames.

#include "qv_ssz/bytes.hpp"         // IWYU pragma: export
#include "qv_ssz/codec.hpp"         // IWYU pragma: export
#include "qv_ssz/decode_error.hpp"  // IWYU pragma: export
#include "qv_ssz/frame.hpp"         // IWYU pragma: export
#include "qv_ssz/layout.hpp"        // IWYU pragma: export
#include "qv_ssz/wide_union.hpp"    // IWYU pragma: export
