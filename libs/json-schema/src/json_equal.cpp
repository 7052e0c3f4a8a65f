/*
 * Compares JSON values by what they mean rather than how they are stored. Numbers are ordered
 * exactly across signed, unsigned and floating kinds, without rounding an integer to a double.
 * `same_json()` uses that ordering for numbers and recurses through arrays and objects for the
 * rest.
 */
#include "qv_json_schema/json_equal.hpp"

#include <cmath>
#include <cstdint>

namespace qv_json_schema {

using qv_json::Kind;
using qv_json::Value;

namespace {

using Wide = __int128;

// 128 bits hold the whole signed and unsigned 64-bit ranges, so -1 and 18446744073709551615 stay
// apart. The number must not be of the floating kind.
Wide integer_of(const Value& number) {
  return number.kind() == Kind::unsigned_integer ? Wide{number.as_unsigned()}
                                                 : Wide{number.as_signed()};
}

// An integer against a double, exactly: the double's integral part is exact
// in 128 bits wherever it can equal any 64-bit integer.
std::partial_ordering compare_integer_with_float(Wide integer, double real) {
  if (std::isnan(real))
    return std::partial_ordering::unordered;
  // 2^100 is far outside any 64-bit integer, so beyond it the sign alone decides. These two tests
  // also catch the infinities, and they must precede the cast below, which is undefined for a
  // double that does not fit.
  constexpr double kTwoTo100 = 1267650600228229401496703205376.0;
  if (real >= kTwoTo100)
    return std::partial_ordering::less;
  if (real <= -kTwoTo100)
    return std::partial_ordering::greater;
  const double whole = std::trunc(real);
  const Wide whole_integer = static_cast<Wide>(whole);
  if (integer != whole_integer)
    return integer < whole_integer ? std::partial_ordering::less : std::partial_ordering::greater;
  // For 2 against 2.5 the parts are equal and 2.5 > 2, so the integer is less. For -2 against -2.5
  // truncation gives -2, and the integer is greater.
  if (real == whole)
    return std::partial_ordering::equivalent;
  // Same integral part: the fraction decides.
  return real > whole ? std::partial_ordering::less : std::partial_ordering::greater;
}

}  // namespace

std::partial_ordering compare_numbers(const Value& a, const Value& b) {
  const bool a_float = a.kind() == Kind::floating;
  const bool b_float = b.kind() == Kind::floating;
  if (a_float && b_float)
    return a.as_float() <=> b.as_float();
  if (!a_float && !b_float)
    return integer_of(a) <=> integer_of(b);
  // The helper takes the integer first, so the result is turned round by `0 <=>`: for 2.5 against
  // 2 it says less, which becomes greater. Unordered stays unordered.
  if (a_float)
    return 0 <=> compare_integer_with_float(integer_of(b), a.as_float());
  return compare_integer_with_float(integer_of(a), b.as_float());
}

bool is_integral_number(const Value& number) {
  if (number.kind() != Kind::floating)
    return true;
  const double real = number.as_float();
  // 3.0 counts as an integer and 3.5 does not. Infinity equals its own truncation, so it needs the
  // separate finiteness test.
  return std::isfinite(real) && std::trunc(real) == real;
}

bool same_json(const Value& a, const Value& b) {
  // Numbers come before the kind check, since 1 and 1.0 differ in kind yet are equal.
  if (a.is_number() && b.is_number())
    return compare_numbers(a, b) == std::partial_ordering::equivalent;
  if (a.kind() != b.kind())
    return false;
  switch (a.kind()) {
    case Kind::null:
      return true;
    case Kind::boolean:
      return a.as_bool() == b.as_bool();
    case Kind::string:
      return a.as_string() == b.as_string();
    case Kind::array: {
      const auto& left = a.as_array();
      const auto& right = b.as_array();
      if (left.size() != right.size())
        return false;
      for (std::size_t i = 0; i < left.size(); ++i) {
        if (!same_json(left[i], right[i]))
          return false;
      }
      return true;
    }
    case Kind::object: {
      const auto& left = a.as_object();
      const auto& right = b.as_object();
      // Member order does not matter. Equal sizes plus finding each left key on the right gives
      // equal key sets, provided keys are unique within an object.
      if (left.size() != right.size())
        return false;
      for (const qv_json::Member& member : left) {
        const Value* other = b.find(member.key);
        if (other == nullptr || !same_json(member.value, *other))
          return false;
      }
      return true;
    }
    default:
      return false;  // numbers were handled above
  }
}

}  // namespace qv_json_schema
