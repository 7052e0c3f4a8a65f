// Walking an instance against the compiled nodes.

#include "qv_json_schema/validator.hpp"

#include <algorithm>
#include <array>

#include "json_pointer.hpp"
#include "qv_json_schema/json_equal.hpp"
#include "validator_program.hpp"

namespace qv_json_schema {

using qv_json::Kind;
using qv_json::Value;

namespace {

// Indexed by the numeric value of `Keyword` in `keyword_name()`, so the order here must follow the
// enumerators.
constexpr std::array<std::string_view, 11> kKeywordNames = {
    "type",    "enum",    "const",   "required", "additionalProperties", "anyOf", "oneOf",
    "minimum", "maximum", "pattern", "false",
};

// 3 and 3.0 carry both the number and the integer bit, while 3.5 carries only the number bit. A
// schema type then matches when it shares any bit with the instance.
std::uint8_t type_bits_of(const Value& instance) {
  switch (instance.kind()) {
    case Kind::null:
      return kNullType;
    case Kind::boolean:
      return kBooleanType;
    case Kind::string:
      return kStringType;
    case Kind::array:
      return kArrayType;
    case Kind::object:
      return kObjectType;
    default:
      return is_integral_number(instance) ? kNumberType | kIntegerType : kNumberType;
  }
}

// Elements are compared with `same_json()`, so 1.0 matches a listed 1. An empty list matches
// nothing.
bool in_list(const Value& list, const Value& instance) {
  return std::ranges::any_of(list.as_array(),
                             [&](const Value& allowed) { return same_json(allowed, instance); });
}

// One walk of an instance. With no collector it only answers whether the
// instance is valid, and stops at the first failure.
class Walk {
 public:
  // Holds a reference to the program's nodes and keeps state for one instance, so a walk is made
  // afresh for each call and must not outlive the program.
  Walk(const Validator::Program& program, std::vector<Violation>* collector)
      : nodes_(program.nodes), collector_(collector) {}

  // Checks one instance against one node and calls the four checks below as needed. They call back
  // into it for nested values and subschemas.
  bool check(NodeId id, const Value& instance);

 private:
  // Records a violation at the current location; the caller returns false
  // at once when nobody collects.
  void report(Keyword keyword, Violation details = {}) {
    if (collector_ == nullptr)
      return;
    details.instance_pointer = location_;
    details.keyword = keyword;
    collector_->push_back(std::move(details));
  }
  [[nodiscard]] bool collecting() const { return collector_ != nullptr; }

  // Whether `instance` matches `id`, reporting nothing.
  bool matches(NodeId id, const Value& instance) {
    // Taking the collector away silences reports and makes the inner check stop at its first
    // failure. It is put back before returning, so nested calls restore correctly.
    std::vector<Violation>* saved = std::exchange(collector_, nullptr);
    const bool valid = check(id, instance);
    collector_ = saved;
    return valid;
  }

  // Descends into a member or element. With `location_` at "/a" and the token "b/c", the child is
  // checked at "/a/b~1c"; cutting back to the old length then restores "/a" without a copy of the
  // string.
  bool check_at(NodeId id, const Value& instance, std::string_view token) {
    const std::size_t length = location_.size();
    pointer::append_token(location_, token);
    const bool valid = check(id, instance);
    location_.resize(length);
    return valid;
  }

  bool check_scalars(const Node& node, const Value& instance);
  bool check_object(const Node& node, const Value& instance);
  bool check_items(const Node& node, const Value& instance);
  bool check_combinators(const Node& node, const Value& instance);

  const std::vector<Node>& nodes_;
  // Null means only the verdict is wanted; `matches()` also clears it for a while.
  std::vector<Violation>* collector_;
  // JSON Pointer of the value being checked, empty at the root.
  std::string location_;
};

bool Walk::check(NodeId id, const Value& instance) {
  const Node& node = nodes_[id];
  if (node.form == Node::Form::accept_all)
    return true;
  if (node.form == Node::Form::refuse_all) {
    report(Keyword::false_schema);
    return false;
  }
  bool valid = true;
  // Each step is skipped once something failed and nobody collects.
  auto step = [&](bool passed) {
    // Returns whether to go on. A failure stays recorded in `valid`, and with a collector the walk
    // continues so that one pass gathers the remaining violations too.
    valid = valid && passed;
    return valid || collecting();
  };
  // The referenced node is checked against the same instance, and the node's other keywords still
  // apply afterwards.
  if (node.ref && !step(check(*node.ref, instance)))
    return false;
  if (!step(check_scalars(node, instance)))
    return false;
  if (instance.is_object() && !step(check_object(node, instance)))
    return false;
  if (instance.is_array() && !step(check_items(node, instance)))
    return false;
  // As the last step, its answer about going on is not needed; `valid` already includes the
  // result.
  step(check_combinators(node, instance));
  return valid;
}

bool Walk::check_scalars(const Node& node, const Value& instance) {
  bool valid = true;
  // Returns true when the caller should stop, the reverse of `step` in `check()`.
  auto fail = [&](Keyword keyword, Violation details = {}) {
    report(keyword, std::move(details));
    valid = false;
    return !collecting();
  };
  // No bits set means the schema has no "type", which permits every type.
  if (node.types != 0 && (type_bits_of(instance) & node.types) == 0) {
    if (fail(Keyword::type, {.names = node.type_names}))
      return false;
  }
  if (node.enum_values && !in_list(*node.enum_values, instance)) {
    if (fail(Keyword::enum_values, {.expected = *node.enum_values}))
      return false;
  }
  if (node.const_value && !same_json(*node.const_value, instance)) {
    if (fail(Keyword::const_value, {.expected = *node.const_value}))
      return false;
  }
  // Bounds concern numbers only, so a string passes "minimum". Both are inclusive: with a minimum
  // of 3, 3 passes and 2.5 fails.
  if (instance.is_number()) {
    if (node.minimum && compare_numbers(instance, *node.minimum) < 0) {
      if (fail(Keyword::minimum, {.expected = *node.minimum}))
        return false;
    }
    if (node.maximum && compare_numbers(instance, *node.maximum) > 0) {
      if (fail(Keyword::maximum, {.expected = *node.maximum}))
        return false;
    }
  }
  // The match may lie anywhere in the string, so the pattern "b" accepts "abc" unless it is
  // anchored.
  if (node.pattern && instance.is_string() &&
      !re2::RE2::PartialMatch(instance.as_string(), *node.pattern)) {
    if (fail(Keyword::pattern, {.pattern = node.pattern->pattern()}))
      return false;
  }
  return valid;
}

// Each missing required name gets its own violation, while unexpected keys are gathered into a
// single one at the object's location.
bool Walk::check_object(const Node& node, const Value& instance) {
  bool valid = true;
  for (const std::string& name : node.required) {
    if (instance.find(name) == nullptr) {
      report(Keyword::required, {.names = {name}});
      valid = false;
      if (!collecting())
        return false;
    }
  }
  std::vector<std::string> unexpected;
  // "additionalProperties": false is recognised up front. Passing such keys to `check_at()` would
  // instead report a separate false-schema violation inside each member.
  const bool refuse_others = node.additional_properties &&
                             nodes_[*node.additional_properties].form == Node::Form::refuse_all;
  for (const qv_json::Member& member : instance.as_object()) {
    const auto declared =
        std::ranges::find(node.properties, member.key, &std::pair<std::string, NodeId>::first);
    // A declared property takes its own schema, any other key the additional one. If neither
    // exists this stays empty and the member is accepted unchecked.
    std::optional<NodeId> schema;
    if (declared != node.properties.end())
      schema = declared->second;
    else if (refuse_others)
      unexpected.push_back(member.key);
    else
      schema = node.additional_properties;
    if (schema && !check_at(*schema, member.value, member.key)) {
      valid = false;
      if (!collecting())
        return false;
    }
  }
  if (!unexpected.empty()) {
    report(Keyword::additional_properties, {.names = std::move(unexpected)});
    valid = false;
  }
  return valid;
}

bool Walk::check_items(const Node& node, const Value& instance) {
  if (!node.items)
    return true;
  bool valid = true;
  const auto& elements = instance.as_array();
  for (std::size_t i = 0; i < elements.size(); ++i) {
    // Every element is checked against the one "items" schema, with its index as the pointer
    // token: "0", "1" and so on.
    if (!check_at(*node.items, elements[i], std::to_string(i))) {
      valid = false;
      if (!collecting())
        return false;
    }
  }
  return valid;
}

bool Walk::check_combinators(const Node& node, const Value& instance) {
  bool valid = true;
  // All parts must hold, so they are checked openly and report their own violations, unlike the
  // alternatives below, which are tried in silence.
  for (NodeId part : node.all_of) {
    if (!check(part, instance)) {
      valid = false;
      if (!collecting())
        return false;
    }
  }
  if (!node.any_of.empty() &&
      std::ranges::none_of(node.any_of, [&](NodeId option) { return matches(option, instance); })) {
    valid = false;
    if (!collecting())
      return false;
    // An optional value that is present failed its one real alternative:
    // what failed inside it (a misspelled key, a wrong member) is what the
    // reader needs, not that "null" did not match either.
    const std::size_t reported = collector_->size();
    if (node.any_of_non_null && !instance.is_null())
      check(*node.any_of_non_null, instance);
    // Nothing was added when there is no single real alternative to look into, so the general
    // violation is reported. A failure is thus never left without a report.
    if (collector_->size() == reported)
      report(Keyword::any_of);
  }
  if (!node.one_of.empty()) {
    std::size_t matching = 0;
    for (NodeId option : node.one_of) {
      // A second match already settles the failure, so the remaining options are not tried. Zero
      // matches and two both end in the same violation.
      if (matches(option, instance) && ++matching > 1)
        break;
    }
    if (matching != 1) {
      report(Keyword::one_of);
      valid = false;
    }
  }
  return valid;
}

}  // namespace

std::string_view keyword_name(Keyword keyword) {
  return kKeywordNames[static_cast<std::size_t>(keyword)];
}

// The "#" turns the pointer into a fragment, as in "(at #/properties/a)"; the root shows as "(at
// #)".
std::string CompileError::describe() const {
  return message + " (at #" + schema_pointer + ")";
}

std::expected<Validator, CompileError> Validator::compile(const Value& document,
                                                          CompileOptions options) {
  auto program = compile_program(document, options);
  if (!program)
    return std::unexpected(std::move(program).error());
  return Validator(std::move(*program));
}

// Collects violations from the whole walk; an empty list means the instance is valid.
std::vector<Violation> Validator::validate(const Value& instance) const {
  std::vector<Violation> violations;
  Walk(*program_, &violations).check(program_->root, instance);
  return violations;
}

// Gives the same verdict as `validate()` but stops at the first failure and records nothing.
bool Validator::is_valid(const Value& instance) const {
  return Walk(*program_, nullptr).check(program_->root, instance);
}

}  // namespace qv_json_schema
