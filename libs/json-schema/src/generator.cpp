/*
 * Collects named type schemas under "definitions" and assembles the final draft-07 document, with
 * helpers that edit schemas already built. `reference()` runs a type's build the first time its
 * identity is seen and afterwards answers with a "$ref" alone, so recursive types terminate.
 * `into_document()` comes last: it consumes the generator, joins root and definitions, and then
 * rewrites every "$ref" that has neighbours. The editing functions take a schema by value and
 * return the changed one, while `move_refs_beside_keywords()` works in place and recurses through
 * the keywords that hold subschemas.
 */
#include "qv_json_schema/generator.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "qv_base/text.hpp"
#include "qv_json_schema/fragments.hpp"

namespace qv_json_schema {

using qv_json::Member;
using qv_json::Value;

namespace {

Value* member_of(Value& object, std::string_view key) {
  for (Member& member : object.as_object()) {
    if (member.key == key)
      return &member.value;
  }
  return nullptr;
}

}  // namespace

// The part after the last "::", so "a::b::Item" gives "Item"; an identity without a separator is
// returned whole. The result is a view into `identity`.
std::string_view schema_name_of(std::string_view identity) {
  const std::size_t separator = identity.rfind("::");
  return separator == std::string_view::npos ? identity : identity.substr(separator + 2);
}

// ---- Generator ---------------------------------------------------------------

std::string SchemaGenerator::free_name(std::string_view wanted) const {
  // Two identities can share a short name. The first keeps "Item", the next gets "Item2", then
  // "Item3"; counting starts at 2 and stops at the first name not taken.
  std::string name(wanted);
  for (unsigned number = 2; names_.contains(name); ++number)
    name = std::string(wanted) + std::to_string(number);
  return name;
}

// Lookup goes by identity, not by name, so types with equal short names keep separate definitions.
Value SchemaGenerator::reference(const NamedType& type) {
  if (auto known = name_by_identity_.find(type.identity); known != name_by_identity_.end())
    return qv_json_schema::reference(known->second);

  const std::string name = free_name(schema_name_of(type.identity));
  name_by_identity_.emplace(type.identity, name);
  names_.insert(name);
  // Reserved before the build, so the type's own uses of itself find it.
  definitions_.push(name, Value(true));
  // The build may call `reference()` for other types and so append to `definitions_`. The
  // placeholder is therefore looked up again by name afterwards; a pointer taken before the build
  // could dangle.
  Value schema = type.build(*this);
  *member_of(definitions_, name) = std::move(schema);
  return qv_json_schema::reference(name);
}

Value SchemaGenerator::into_document(Value root) && {
  Value document = Value::object();
  document.push("$schema", kDraft07MetaSchema);
  if (root.is_object()) {
    for (Member& member : root.as_object())
      document.push(std::move(member.key), std::move(member.value));
  }
  if (!definitions_.as_object().empty())
    document.push("definitions", std::move(definitions_));
  // This must follow the assembly: a root of {"$ref": ...} was alone until "$schema" and
  // "definitions" joined it, and only now needs its reference moved into "allOf".
  move_refs_beside_keywords(document);
  return document;
}

// ---- Edits -------------------------------------------------------------------

std::string text_form(std::string_view text) {
  // Joins the lines of a paragraph with one space and separates paragraphs with one blank line.
  // "One\n  two\n\n\nThree\n" becomes "One two\n\nThree".
  std::string out;
  bool in_paragraph = false;
  bool blank_since = false;
  while (!text.empty()) {
    // Without a newline `find` gives npos, and the minimum turns that into the rest of the text.
    // The second minimum below keeps the removal within bounds on that last line.
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = qv_base::trim_ascii(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.empty()) {
      // Blank lines are only remembered here and written when another line follows, so leading and
      // trailing ones vanish and a run of them counts once.
      blank_since = in_paragraph;
      continue;
    }
    if (in_paragraph)
      out += blank_since ? "\n\n" : " ";
    out += line;
    in_paragraph = true;
    blank_since = false;
  }
  return out;
}

Value with_description(Value schema, std::string_view text) {
  std::string description = text_form(text);
  if (description.empty())
    return schema;
  // A boolean has no members to describe. `true` becomes an empty object, which accepts the same
  // values, while `false` is returned as it is because an object holding only a description would
  // accept everything.
  if (schema.is_bool()) {
    if (!schema.as_bool())
      return schema;
    schema = Value::object();
  }
  // An existing description is replaced where it stands; a second member with the same key is not
  // added.
  if (Value* existing = member_of(schema, "description")) {
    *existing = Value(std::move(description));
    return schema;
  }
  return described(std::move(schema), description);
}

// Widens a schema to accept null as well. `true` already does, and `false` turns into {"type":
// "null"}.
Value optional_schema(Value schema) {
  if (schema.is_bool())
    return schema.as_bool() ? schema : type_only("null");
  if (Value* type = member_of(schema, "type")) {
    if (type->is_string()) {
      // "string" becomes ["string", "null"]. A type that already names null, alone or in a list,
      // is left alone so that null is not listed twice.
      if (type->as_string() != "null") {
        Value both = Value::array();
        both.push(std::move(*type)).push(Value("null"));
        *type = std::move(both);
      }
    } else if (type->is_array()) {
      const auto& types = type->as_array();
      if (std::ranges::find(types, Value("null")) == types.end())
        type->push(Value("null"));
    }
    return schema;
  }
  // With no "type" to widen, as in a bare "$ref", the schema becomes the first of two
  // alternatives, the second being {"type": "null"}.
  Value any_of = Value::array();
  any_of.push(std::move(schema)).push(type_only("null"));
  Value out = Value::object();
  out.push("anyOf", std::move(any_of));
  return out;
}

namespace {

// "additionalProperties" of a record that embeds another; nullptr for absent.
const Value* merged_additional(const Value* own, const Value* embedded, Value& scratch) {
  // An absent keyword permits any extra key, so if either side lacks it the merged record must
  // lack it too.
  if (own == nullptr || embedded == nullptr)
    return nullptr;
  // The merged record accepts an extra key when either side would, so an explicit `true` wins over
  // `false` and over a schema.
  if ((own->is_bool() && own->as_bool()) || (embedded->is_bool() && embedded->as_bool())) {
    scratch = Value(true);
    return &scratch;
  }
  if (own->is_bool())  // false beside false or beside a schema
    return embedded;
  if (embedded->is_bool())
    return own;
  scratch = flatten(*own, *embedded);
  return &scratch;
}

void join_required(Value& own, const Value& embedded) {
  std::vector<std::string> names;
  // The cast gives both list elements the same type, which the braced list needs for its element
  // type to be deduced.
  for (const Value* list : {static_cast<const Value*>(&own), &embedded}) {
    for (const Value& name : list->as_array())
      names.push_back(name.as_string());
  }
  // `unique` drops only neighbouring duplicates, hence the sort first. ["b", "a"] joined with
  // ["b", "c"] gives ["a", "b", "c"].
  std::ranges::sort(names);
  const auto [first, last] = std::ranges::unique(names);
  names.erase(first, last);
  Value joined = Value::array();
  for (std::string& name : names)
    joined.push(Value(std::move(name)));
  own = std::move(joined);
}

}  // namespace

// Merges an embedded record's object schema into `own`. Properties and required names are united,
// "additionalProperties" is combined by its own rule, and for any other keyword present on both
// sides `own` wins. If either side is not an object, `own` comes back unchanged.
Value flatten(Value own, const Value& embedded) {
  if (!own.is_object() || !embedded.is_object())
    return own;
  Value scratch;
  const Value* additional = merged_additional(own.find("additionalProperties"),
                                              embedded.find("additionalProperties"), scratch);
  // `additional` may point into `own`, `embedded` or `scratch`, so the value is copied before
  // `own` is taken apart. It is added at the end, after the loops have skipped the originals.
  Value additional_copy = additional != nullptr ? *additional : Value();

  Value out = Value::object();
  for (Member& member : own.as_object()) {
    if (member.key == "additionalProperties")
      continue;
    out.push(std::move(member.key), std::move(member.value));
  }
  for (const Member& member : embedded.as_object()) {
    Value* mine = member_of(out, member.key);
    if (member.key == "additionalProperties")
      continue;
    if (mine == nullptr) {
      out.push(member.key, member.value);
    } else if (member.key == "properties") {
      for (const Member& property : member.value.as_object()) {
        // A property the outer record declares itself hides an embedded one with the same key.
        if (mine->find(property.key) == nullptr)
          mine->push(property.key, property.value);
      }
    } else if (member.key == "required") {
      join_required(*mine, member.value);
    }
  }
  if (additional != nullptr)
    out.push("additionalProperties", std::move(additional_copy));
  return out;
}

namespace {

// Keywords whose value is one subschema, a list of them, or a table of them.
constexpr std::array<std::string_view, 8> kSingleSubschema = {
    "additionalProperties", "items", "not", "if", "then", "else", "contains", "propertyNames"};
constexpr std::array<std::string_view, 3> kSubschemaLists = {"anyOf", "oneOf", "allOf"};
constexpr std::array<std::string_view, 5> kSubschemaTables = {
    "properties", "definitions", "patternProperties", "$defs", "dependencies"};

bool listed(std::span<const std::string_view> keywords, std::string_view key) {
  return std::ranges::find(keywords, key) != keywords.end();
}

// Draft-07 ignores keywords beside "$ref", so the reference moves into "allOf", where both apply:
// {"description": "x", "$ref": "#/definitions/A"} becomes {"description": "x", "allOf": [{"$ref":
// "#/definitions/A"}]}. A "$ref" that is alone stays.
void move_own_ref(Value& schema) {
  qv_json::Object& members = schema.as_object();
  if (members.size() < 2)
    return;
  auto ref = std::ranges::find(members, std::string_view("$ref"), &Member::key);
  if (ref == members.end())
    return;
  Value target = Value::object();
  target.push("$ref", std::move(ref->value));
  if (Value* all_of = member_of(schema, "allOf"); all_of != nullptr && all_of->is_array()) {
    // Insert before erasing: `all_of` points at a member of the same list, and erasing "$ref" can
    // shift that member.
    all_of->as_array().insert(all_of->as_array().begin(), std::move(target));
    members.erase(ref);
    return;
  }
  Value single = Value::array();
  single.push(std::move(target));
  // The "$ref" member itself is renamed, so the new "allOf" keeps its position among the keywords.
  ref->key = "allOf";
  ref->value = std::move(single);
}

}  // namespace

// Only keywords known to hold schemas are entered. Values under "default", "enum" or "const" are
// plain data, where a "$ref" key means nothing. Anything that is not an object ends the recursion,
// which covers boolean schemas and the name lists "dependencies" may hold.
void move_refs_beside_keywords(Value& schema) {
  if (!schema.is_object())
    return;
  move_own_ref(schema);
  for (Member& member : schema.as_object()) {
    Value& value = member.value;
    if (listed(kSingleSubschema, member.key)) {
      if (value.is_array()) {  // the list form of "items"
        for (Value& item : value.as_array())
          move_refs_beside_keywords(item);
      } else {
        move_refs_beside_keywords(value);
      }
    } else if (listed(kSubschemaLists, member.key) && value.is_array()) {
      for (Value& item : value.as_array())
        move_refs_beside_keywords(item);
    } else if (listed(kSubschemaTables, member.key) && value.is_object()) {
      // The table is not a schema, so its keys are never read as keywords; a property that happens
      // to be called "$ref" is left in place.
      for (Member& entry : value.as_object())
        move_refs_beside_keywords(entry.value);
    }
  }
}

}  // namespace qv_json_schema
