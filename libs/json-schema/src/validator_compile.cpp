// From a schema document to the nodes the validator walks.

#include <algorithm>
#include <array>
#include <charconv>
#include <map>

#include "json_pointer.hpp"
#include "qv_base/try.hpp"
#include "validator_program.hpp"

namespace qv_json_schema {

using qv_json::Member;
using qv_json::Value;

namespace {

// Assertion keywords this validator does not implement. Ignoring one would
// let values pass that the schema means to refuse, so a document using any
// of them is refused instead. Draft-07 first, then those 2020-12 adds.
constexpr std::string_view kUnsupportedKeywords[] = {
    "$id",
    "additionalItems",
    "dependencies",
    "not",
    "if",
    "then",
    "else",
    "patternProperties",
    "propertyNames",
    "contains",
    "minLength",
    "maxLength",
    "minItems",
    "maxItems",
    "uniqueItems",
    "minProperties",
    "maxProperties",
    "multipleOf",
    "exclusiveMinimum",
    "exclusiveMaximum",
    "$anchor",
    "$dynamicRef",
    "$dynamicAnchor",
    "$recursiveRef",
    "$recursiveAnchor",
    "unevaluatedProperties",
    "unevaluatedItems",
    "dependentRequired",
    "dependentSchemas",
    "prefixItems",
    "minContains",
    "maxContains",
};

struct TypeName {
  std::string_view name;
  std::uint8_t bit;
};
// "number" and "integer" have separate bits. A schema of "number" still accepts 3, because the
// walk gives an integral value both bits.
constexpr std::array<TypeName, 7> kTypeNames = {{
    {"null", kNullType},
    {"boolean", kBooleanType},
    {"object", kObjectType},
    {"array", kArrayType},
    {"number", kNumberType},
    {"string", kStringType},
    {"integer", kIntegerType},
}};

// Whether `schema` is exactly {"type": "null"}: the alternative that makes
// another schema optional.
bool only_null(const Value& schema) {
  // Exactly one member is required, so {"type": "null", "description": "x"} does not count.
  if (!schema.is_object() || schema.as_object().size() != 1)
    return false;
  const Value* type = schema.find("type");
  return type != nullptr && type->is_string() && type->as_string() == "null";
}

// The index of X when `alternatives` is [X, {"type": "null"}] or
// [{"type": "null"}, X].
std::optional<std::size_t> non_null_alternative(const Value& alternatives) {
  if (!alternatives.is_array() || alternatives.as_array().size() != 2)
    return std::nullopt;
  const auto& pair = alternatives.as_array();
  // If both alternatives are null there is no real one to single out, and neither test succeeds.
  if (only_null(pair[1]) && !only_null(pair[0]))
    return 0;
  if (only_null(pair[0]) && !only_null(pair[1]))
    return 1;
  return std::nullopt;
}

std::string backticked(std::string_view text) {
  return "`" + std::string(text) + "`";
}

// Turns schema values into a flat list of nodes that refer to each other by index. `compile()`
// goes down through the keywords, `resolve()` finds the targets of references, and
// `refuse_cycles()` inspects the finished list before `take_nodes()` gives it away.
class Compiler {
 public:
  Compiler(const Value& document, CompileOptions options)
      : document_(document), options_(options) {}

  std::expected<NodeId, CompileError> compile(const Value& schema, const std::string& at);
  std::expected<void, CompileError> refuse_cycles() const;
  std::vector<Node> take_nodes() && { return std::move(nodes_); }

 private:
  struct Target {
    // Points into the document being compiled, so it is valid only as long as that document is.
    const Value* schema;
    std::string pointer;
  };

  std::expected<void, CompileError> compile_keyword(const Member& keyword, const std::string& at,
                                                    Node& node);
  std::expected<NodeId, CompileError> compile_child(const Value& schema, const std::string& at,
                                                    std::string_view keyword);
  std::expected<std::vector<NodeId>, CompileError> compile_list(const Value& list,
                                                                const std::string& at,
                                                                std::string_view keyword);
  std::expected<Target, CompileError> resolve(const std::string& ref, const std::string& at) const;

  const Value& document_;
  CompileOptions options_;
  // A `NodeId` is an index into this list, which only grows while compiling; `pointers_` grows in
  // step with it.
  std::vector<Node> nodes_;
  std::vector<std::string> pointers_;  // where each node's schema lies, for errors
  // Keyed by the address of the schema inside the document, so the document must stay in place and
  // unchanged during compilation.
  std::map<const Value*, NodeId> compiled_;
};

CompileError error_at(const std::string& at, std::string message) {
  return CompileError{at, std::move(message)};
}

// Extends a copy, so "/properties" and "a/b" give "/properties/a~1b" and `at` stays usable for
// siblings.
std::string child_pointer(const std::string& at, std::string_view token) {
  std::string out = at;
  pointer::append_token(out, token);
  return out;
}

std::expected<NodeId, CompileError> Compiler::compile(const Value& schema, const std::string& at) {
  // A schema reached twice, such as a definition with several references, shares one node. That
  // node keeps the pointer by which it was first reached.
  if (auto known = compiled_.find(&schema); known != compiled_.end())
    return known->second;
  // The id is reserved and registered before any keyword is compiled. A schema that refers to
  // itself then finds its own id here instead of recursing without end.
  const auto id = static_cast<NodeId>(nodes_.size());
  nodes_.emplace_back();
  pointers_.push_back(at);
  compiled_.emplace(&schema, id);

  // Filled as a local and stored at the end, because compiling children appends to `nodes_` and
  // could invalidate a reference into it.
  Node node;
  if (schema.is_bool()) {
    node.form = schema.as_bool() ? Node::Form::accept_all : Node::Form::refuse_all;
  } else if (!schema.is_object()) {
    return std::unexpected(error_at(at, "a schema must be an object or a boolean"));
  } else {
    for (const Member& keyword : schema.as_object())
      QV_TRY(compile_keyword(keyword, at, node));
  }
  nodes_[id] = std::move(node);
  return id;
}

std::expected<NodeId, CompileError> Compiler::compile_child(const Value& schema,
                                                            const std::string& at,
                                                            std::string_view keyword) {
  return compile(schema, child_pointer(at, keyword));
}

std::expected<std::vector<NodeId>, CompileError> Compiler::compile_list(const Value& list,
                                                                        const std::string& at,
                                                                        std::string_view keyword) {
  const std::string here = child_pointer(at, keyword);
  // An empty list is refused because the walk reads an empty list in a node as the keyword being
  // absent.
  if (!list.is_array() || list.as_array().empty())
    return std::unexpected(error_at(here, backticked(keyword) + " must be a non-empty list"));
  std::vector<NodeId> ids;
  for (std::size_t i = 0; i < list.as_array().size(); ++i)
    ids.push_back(QV_TRY(compile(list.as_array()[i], child_pointer(here, std::to_string(i)))));
  return ids;
}

// Translates one keyword into its part of `node`. `here` is the keyword's own location, while
// `compile_child()` and `compile_list()` take `at` and append the key themselves.
std::expected<void, CompileError> Compiler::compile_keyword(const Member& keyword,
                                                            const std::string& at, Node& node) {
  const std::string_view key = keyword.key;
  const Value& value = keyword.value;
  const std::string here = child_pointer(at, key);
  auto refuse = [&](std::string message) -> std::expected<void, CompileError> {
    return std::unexpected(error_at(here, std::move(message)));
  };

  if (std::ranges::find(kUnsupportedKeywords, key) != std::end(kUnsupportedKeywords))
    return refuse("keyword " + backticked(key) + " is not supported by this validator");

  if (key == "type") {
    std::vector<const Value*> names;
    if (value.is_string()) {
      names.push_back(&value);
    } else if (value.is_array()) {
      for (const Value& name : value.as_array())
        names.push_back(&name);
    }
    // Stays empty for an empty list as well as for a value that is neither string nor list, so one
    // test covers both.
    if (names.empty())
      return refuse("`type` must be a type name or a list of them");
    for (const Value* name : names) {
      const auto known = std::ranges::find_if(kTypeNames, [&](const TypeName& type) {
        // A list entry that is not a string equals no known name and is refused below, so
        // `as_string()` after the search is reached only for strings.
        return name->is_string() && type.name == name->as_string();
      });
      if (known == kTypeNames.end())
        return refuse("`type` names no JSON type: " + (name->is_string() ? name->as_string() : ""));
      // The bits of a list are combined: ["string", "null"] accepts either. The names are kept
      // beside them for the violation report.
      node.types |= known->bit;
      node.type_names.push_back(name->as_string());
    }
  } else if (key == "enum") {
    if (!value.is_array())
      return refuse("`enum` must be a list");
    node.enum_values = value;
  } else if (key == "const") {
    node.const_value = value;
  } else if (key == "minimum" || key == "maximum") {
    if (!value.is_number())
      return refuse(backticked(key) + " must be a number");
    (key == "minimum" ? node.minimum : node.maximum) = value;
  } else if (key == "pattern") {
    if (!value.is_string())
      return refuse("`pattern` must be a string");
    re2::RE2::Options options;
    // RE2 would otherwise write a bad pattern to its log; the error is returned to the caller
    // instead.
    options.set_log_errors(false);
    auto pattern = std::make_unique<const re2::RE2>(value.as_string(), options);
    if (!pattern->ok())
      return refuse("`pattern` " + backticked(value.as_string()) +
                    " is invalid: " + pattern->error());
    node.pattern = std::move(pattern);
  } else if (key == "required") {
    if (!value.is_array())
      return refuse("`required` must be a list of names");
    for (const Value& name : value.as_array()) {
      if (!name.is_string())
        return refuse("`required` must be a list of names");
      node.required.push_back(name.as_string());
    }
  } else if (key == "properties") {
    if (!value.is_object())
      return refuse("`properties` must be an object");
    for (const Member& property : value.as_object()) {
      // The property name becomes part of the schema pointer, so an error inside it is located at,
      // for example, "/properties/a/type".
      const NodeId id = QV_TRY(compile(property.value, child_pointer(here, property.key)));
      node.properties.emplace_back(property.key, id);
    }
  } else if (key == "additionalProperties") {
    node.additional_properties = QV_TRY(compile_child(value, at, key));
  } else if (key == "items") {
    if (value.is_array())
      return refuse("`items` as a list of schemas (tuple form) is not supported");
    node.items = QV_TRY(compile_child(value, at, key));
  } else if (key == "allOf") {
    node.all_of = QV_TRY(compile_list(value, at, key));
  } else if (key == "anyOf") {
    node.any_of = QV_TRY(compile_list(value, at, key));
    const auto index = non_null_alternative(value);
    // `index` counts within the JSON list, and `compile_list()` keeps that order, so it also picks
    // the matching node id. Without this option the field stays empty and a failure is reported as
    // a plain "anyOf".
    if (index && options_.optional_failures == OptionalFailures::reported_inside)
      node.any_of_non_null = node.any_of[*index];
  } else if (key == "oneOf") {
    node.one_of = QV_TRY(compile_list(value, at, key));
  } else if (key == "$ref") {
    if (!value.is_string())
      return refuse("`$ref` must be a string");
    // The target is compiled under its own pointer, so an error inside it names the definition and
    // not the place that refers to it. "definitions" is not handled as a keyword, so its schemas
    // are compiled only when a reference reaches them.
    const Target target = QV_TRY(resolve(value.as_string(), here));
    node.ref = QV_TRY(compile(*target.schema, target.pointer));
  }
  // Anything else is an annotation.
  return {};
}

// Follows a reference such as "#/definitions/A" from the document root one token at a time; "#"
// alone is the root. References to other documents are refused.
std::expected<Compiler::Target, CompileError> Compiler::resolve(const std::string& ref,
                                                                const std::string& at) const {
  auto refuse = [&](std::string_view why) {
    return std::unexpected(error_at(at, "`$ref` \"" + ref + "\" " + std::string(why)));
  };
  if (ref.empty() || ref.front() != '#')
    return refuse("is not a JSON Pointer into this document");
  // Percent escapes belong to the URI and are undone before the pointer is split, so a "%2F" acts
  // as a separator, while a slash inside a key has to be written "~1".
  const auto fragment = pointer::percent_decoded(std::string_view(ref).substr(1));
  const auto tokens = fragment ? pointer::tokens_of(*fragment) : std::nullopt;
  if (!tokens)
    return refuse("is not a JSON Pointer into this document");

  const Value* current = &document_;
  std::string location;
  for (const std::string& token : *tokens) {
    if (current->is_object()) {
      current = current->find(token);
    } else if (current->is_array()) {
      std::size_t index = 0;
      const auto [end, status] = std::from_chars(token.data(), token.data() + token.size(), index);
      // An array index has one spelling: "0" and "12" are accepted, "01" is not. Trailing
      // characters, overflow and an index past the end also lead to null.
      const bool canonical = !token.empty() && (token == "0" || token.front() != '0');
      current = status == std::errc() && end == token.data() + token.size() && canonical &&
                        index < current->as_array().size()
                    ? &current->as_array()[index]
                    : nullptr;
    } else {
      // A string, number, boolean or null has nothing below it.
      current = nullptr;
    }
    if (current == nullptr)
      return refuse("points at nothing");
    // Rebuilt from the decoded tokens, so differently escaped references to one place give the
    // same location.
    pointer::append_token(location, token);
  }
  return Target{current, location};
}

// A reference or combinator chain that comes back to where it started without
// stepping into a member or element would validate for ever.
std::expected<void, CompileError> Compiler::refuse_cycles() const {
  // Depth-first search: `open` marks nodes on the current path, and `done` marks those whose
  // onward links are already known to be free of loops.
  enum class Mark : std::uint8_t { unseen, open, done };
  std::vector<Mark> marks(nodes_.size(), Mark::unseen);
  // A lambda cannot name itself, so it receives itself as `self` in order to recurse.
  auto visit = [&](auto& self, NodeId id) -> bool {
    if (marks[id] == Mark::open)
      return false;
    if (marks[id] == Mark::done)
      return true;
    marks[id] = Mark::open;
    const Node& node = nodes_[id];
    // Only links that apply to the same value are followed. Properties and items are left out,
    // since each step through them goes deeper into a finite instance: a list node whose "next"
    // property refers back to the node is fine, while a schema {"$ref": "#"} at the root is not.
    std::vector<NodeId> same_value = node.all_of;
    same_value.insert(same_value.end(), node.any_of.begin(), node.any_of.end());
    same_value.insert(same_value.end(), node.one_of.begin(), node.one_of.end());
    if (node.ref)
      same_value.push_back(*node.ref);
    for (NodeId next : same_value) {
      if (!self(self, next))
        return false;
    }
    // Set only after all links succeeded, so a node shared by several paths is searched once and
    // is not mistaken for a loop.
    marks[id] = Mark::done;
    return true;
  };
  // Every node serves as a start, because some are linked only through properties or items. The
  // error names the start of the search, which may lead into the loop without lying on it.
  for (NodeId id = 0; id < nodes_.size(); ++id) {
    if (!visit(visit, id)) {
      return std::unexpected(
          error_at(pointers_[id], "references lead back here without descending into the value"));
    }
  }
  return {};
}

}  // namespace

std::expected<std::shared_ptr<const Validator::Program>, CompileError> compile_program(
    const Value& document, CompileOptions options) {
  Compiler compiler(document, options);
  const NodeId root = QV_TRY(compiler.compile(document, ""));
  // This must run before the nodes are moved out below, and before any walk, which has no guard of
  // its own against such loops.
  QV_TRY(compiler.refuse_cycles());
  auto program = std::make_shared<Validator::Program>();
  program->nodes = std::move(compiler).take_nodes();
  program->root = root;
  return program;
}

}  // namespace qv_json_schema
