/*
 * Turns schema documents into a Catalog and moves a Catalog to and from its stored JSON form.
 * Extender checks a schema and appends what it defines, ToJson writes the stored document, and
 * SchemaOfStored turns such a document back into a schema. FromJson replays that schema through
 * Extender and demands that ToJson then gives the same document again. ExtendCatalog makes its
 * copy by the same round trip before it applies the new schema. A class property that is to be
 * kept therefore has to be handled in AddClass, ToJson and SchemaOfStored alike.
 */
#include "geodb/model/catalog.h"

#include <algorithm>
#include <cctype>

#include "geodb/failure.h"
#include "geodb/json_input.h"
#include "quillmark/platform/codes.h"
#include "quillmark/platform/object.h"

namespace geodb {

namespace platform = quillmark::platform;
using json = nlohmann::json;
using platform::PlatformError;

namespace {

struct NamedKind {
  const char* name;
  FieldKind kind;
};
// Read in both directions: AddFields looks up the kind of a name, KindName the name of a kind. The
// names are also written to the stored catalog, so renaming one makes databases that use it
// unreadable.
constexpr NamedKind kFieldKinds[] = {
    {"oid", FieldKind::Oid},         {"geometry", FieldKind::Geometry}, {"text", FieldKind::Text},
    {"integer", FieldKind::Integer}, {"double", FieldKind::Double},     {"date", FieldKind::Date},
};

const char* KindName(FieldKind kind) {
  for (const auto& k : kFieldKinds)
    if (k.kind == kind) return k.name;
  // Reached only by a kind that kFieldKinds lacks. ToJson would store the "?" and FromJson would
  // then refuse it as an unknown type, so a new FieldKind needs its row in the table.
  return "?";
}

struct NamedFeatureType {
  const char* name;
  std::int32_t code;
};
// Schemas use the names and stored catalogs the codes. No row may have the code 0, because
// AddClass takes a feature type still at 0 as a name that was not found.
constexpr NamedFeatureType kFeatureTypes[] = {
    {"simple", platform::kFeatureTypeSimple},
    {"simple_junction", platform::kFeatureTypeSimpleJunction},
    {"simple_edge", platform::kFeatureTypeSimpleEdge},
    {"annotation", platform::kFeatureTypeAnnotation},
};

bool SameName(const std::string& a, const std::string& b) { return Upper(a) == Upper(b); }

// Reads an optional text member; fails naming the member when it is not a text.
std::string TextMember(const json& object, const char* key, const std::string& where,
                       const std::string& fallback = {}) {
  auto it = object.find(key);
  // An explicit null counts as absent, so "alias": null gives the class name just as a missing
  // alias does.
  if (it == object.end() || it->is_null()) return fallback;
  if (!it->is_string()) throw PlatformError(where + ": \"" + key + "\" must be a text");
  return it->get<std::string>();
}

// Nothing is converted: 1 or "true" is refused, and only an absent or null member gives the
// fallback.
bool BoolMember(const json& object, const char* key, const std::string& where, bool fallback) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return fallback;
  if (!it->is_boolean()) throw PlatformError(where + ": \"" + key + "\" must be true or false");
  return it->get<bool>();
}

// Returns a reference, either into the given object or to the shared empty list, so the object
// must outlive its use. The empty list is static because a local one would be gone by the time the
// caller iterates over it.
const json& ArrayMember(const json& object, const char* key, const std::string& where) {
  static const json kEmpty = json::array();
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return kEmpty;
  if (!it->is_array()) throw PlatformError(where + ": \"" + key + "\" must be a list");
  return *it;
}

void RequireName(const std::string& name, const std::string& what) {
  if (!IsValidName(name))
    throw PlatformError("Invalid " + what + " name " + Quoted(name) +
                        ": use letters, digits and underscores, starting with a letter or "
                        "underscore, at most 64 characters");
}

// Checks and appends in one pass, directly on the catalog it is given. After an exception that
// catalog may hold part of the schema, so callers hand it one they can throw away. Since FromJson
// runs stored catalogs through the same checks, making a check stricter also shuts out existing
// databases that break the new rule.
class Extender {
 public:
  explicit Extender(Catalog& c) : c_(c) {}

  void Apply(const json& schema) {
    if (!schema.is_object()) throw PlatformError("The schema must be a JSON object");
    RequireKnownMembers(schema, {"feature_datasets", "classes", "relationships", "networks"}, "Schema");
    // The order of the four lists matters: classes name feature datasets, and relationships and
    // networks name classes, each looked up among what the catalog already holds. A schema may
    // thus refer to its own entries as well as to older ones.
    for (const auto& fd : ArrayMember(schema, "feature_datasets", "Schema")) AddFeatureDataset(fd);
    for (const auto& cls : ArrayMember(schema, "classes", "Schema")) AddClass(cls);
    for (const auto& rel : ArrayMember(schema, "relationships", "Schema")) AddRelationship(rel);
    for (const auto& net : ArrayMember(schema, "networks", "Schema")) AddNetwork(net);
  }

 private:
  // The four kinds of dataset share one set of names, so a class cannot be called like a network.
  // Entries are appended one by one, so a name used twice within the same schema is caught here
  // too.
  void RequireNew(const std::string& name, const std::string& what) {
    RequireName(name, what);
    if (c_.NameTaken(name)) throw PlatformError("A dataset named " + Quoted(name) + " already exists");
  }

  void RequireFeatureDataset(const std::string& name, const std::string& where) {
    // An empty name means the top level and needs no lookup. Other names must match in exact
    // spelling, although NameTaken ignores case.
    if (name.empty()) return;
    for (const auto& fd : c_.feature_datasets)
      if (fd == name) return;
    throw PlatformError(where + ": there is no feature dataset " + Quoted(name));
  }

  void AddFeatureDataset(const json& fd) {
    if (!fd.is_object()) throw PlatformError("Each feature dataset must be a JSON object");
    std::string name = TextMember(fd, "name", "Feature dataset");
    RequireNew(name, "feature dataset");
    RequireKnownMembers(fd, {"name"}, "Feature dataset " + Quoted(name));
    c_.feature_datasets.push_back(name);
  }

  // The definition is built apart from the catalog and appended as the last step, so a class that
  // fails a check leaves no trace in it.
  void AddClass(const json& cls) {
    if (!cls.is_object()) throw PlatformError("Each class must be a JSON object");
    auto def = std::make_unique<ClassDef>();
    def->name = TextMember(cls, "name", "Class");
    RequireNew(def->name, "class");
    const std::string where = "Class " + Quoted(def->name);
    RequireKnownMembers(cls, {"name", "alias", "type", "geometry", "feature_type", "feature_dataset", "auto_create",
                              "spatial_reference", "fields", "has_z", "has_m"},
                        where);
    def->alias = TextMember(cls, "alias", where, def->name);
    // The limit counts bytes, not letters: 128 letters of two bytes each in UTF-8 make 256 and are
    // refused. The lambda takes unsigned char because a byte such as 0xC3 would be negative as a
    // signed char and pass for a control character.
    if (def->alias.size() > 255 ||
        std::any_of(def->alias.begin(), def->alias.end(), [](unsigned char ch) { return ch < 32; }))
      throw PlatformError(where + ": the alias must be at most 255 characters without control characters");
    std::string type = TextMember(cls, "type", where, "table");
    if (type == "feature") {
      def->is_feature = true;
      std::string geometry = TextMember(cls, "geometry", where);
      const auto geometry_type = platform::GeometryTypeNamed(geometry);
      if (!geometry_type)
        throw PlatformError(where + ": unknown geometry type " + Quoted(geometry) +
                            " (use point, line, polygon, multipoint, multiline, multipolygon or geometry)");
      def->geometry = *geometry_type;
      def->has_z = BoolMember(cls, "has_z", where, false);
      def->has_m = BoolMember(cls, "has_m", where, false);
      std::string feature_type = TextMember(cls, "feature_type", where, "simple");
      for (const auto& ft : kFeatureTypes)
        if (feature_type == ft.name) def->feature_type = ft.code;
      // The code stays at its initial 0 when no row of kFeatureTypes matched the name.
      if (def->feature_type == 0)
        throw PlatformError(where + ": unknown feature type " + Quoted(feature_type) +
                            " (use simple, simple_junction, simple_edge or annotation)");
    } else if (type != "table") {
      throw PlatformError(where + ": unknown class type " + Quoted(type) + " (use feature or table)");
    } else if (cls.contains("has_z") || cls.contains("has_m")) {
      // The mere presence of either member is refused for a table, even with the value false or
      // null.
      throw PlatformError(where + ": a table has no shapes, so neither has_z nor has_m");
    }
    def->feature_dataset = TextMember(cls, "feature_dataset", where);
    RequireFeatureDataset(def->feature_dataset, where);
    def->auto_create = BoolMember(cls, "auto_create", where, false);
    def->spatial_reference = TextMember(cls, "spatial_reference", where);
    // Needs is_feature to be set already, since it decides whether a geometry field is allowed and
    // whether a missing one is added.
    AddFields(*def, ArrayMember(cls, "fields", where), where);
    // IDs go up by one from the last class, starting at 1, which keeps the list in ID order.
    // FromJson relies on this: replaying the stored classes in their order has to give the same
    // IDs again.
    def->id = c_.classes.empty() ? 1 : c_.classes.back()->id + 1;
    c_.classes.push_back(std::move(def));
  }

  // Adds the listed fields in their order, then an object-ID field and, for a feature class, a
  // shape field where the schema gave none. A stored class lists both already, so its replay
  // inserts nothing and keeps the field order.
  void AddFields(ClassDef& def, const json& fields, const std::string& where) {
    bool has_oid = false, has_shape = false;
    for (const auto& f : fields) {
      if (!f.is_object()) throw PlatformError(where + ": each field must be a JSON object");
      std::string type = TextMember(f, "type", where);
      const NamedKind* kind = nullptr;
      for (const auto& k : kFieldKinds)
        if (type == k.name) kind = &k;
      std::string name = TextMember(f, "name", where);
      RequireKnownMembers(f, {"name", "type", "subtype"}, where + ", field " + Quoted(name));
      // Checked only after the name has been read, so that the message can say which field has the
      // bad type.
      if (!kind)
        throw PlatformError(where + ": field " + Quoted(name) + " has unknown type " + Quoted(type) +
                            " (use text, integer, double, date, oid or geometry)");
      const std::string subtype = TextMember(f, "subtype", where, "");
      // The one subtype accepted is "boolean" on an integer field, so from here on a subtype that
      // is not empty means a field of truth values.
      if (!subtype.empty() && (subtype != "boolean" || kind->kind != FieldKind::Integer))
        throw PlatformError(where + ": field " + Quoted(name) + " has the subtype " + Quoted(subtype) +
                            " (an integer field may have the subtype boolean; other fields have none)");
      if (kind->kind == FieldKind::Oid) {
        if (has_oid) throw PlatformError(where + ": more than one oid field");
        has_oid = true;
        // An object-ID field may go without a name; the default is filled in before AddField
        // checks names and duplicates.
        if (name.empty()) name = "OBJECTID";
      } else if (kind->kind == FieldKind::Geometry) {
        if (!def.is_feature) throw PlatformError(where + ": a table has no geometry field");
        if (has_shape) throw PlatformError(where + ": more than one geometry field");
        has_shape = true;
        if (name.empty()) name = "SHAPE";
      }
      AddField(def, name, kind->kind, where);
      // Relies on AddField having put the new field at the end.
      def.fields.back().boolean = !subtype.empty();
    }
    if (!has_oid) {
      def.fields.insert(def.fields.begin(), FieldDef{"OBJECTID", FieldKind::Oid});
      // The insertion bypasses AddField and its check for duplicates. FindField stops at the first
      // match, the field just inserted, so counting is what reveals another one, such as a text
      // field named "ObjectId".
      if (def.FindField("OBJECTID") != 0 || std::count_if(def.fields.begin(), def.fields.end(), [](const FieldDef& f) {
            return SameName(f.name, "OBJECTID");
          }) > 1)
        throw PlatformError(where + ": the field name OBJECTID is taken by the object-ID field");
    }
    if (def.is_feature && !has_shape) {
      // Position 1 always exists, because the class has an object-ID field by now. A feature class
      // with the single field NAME ends up as OBJECTID, SHAPE, NAME; one listing NAME and then its
      // own oid field ID becomes NAME, SHAPE, ID.
      def.fields.insert(def.fields.begin() + 1, FieldDef{"SHAPE", FieldKind::Geometry});
      if (std::count_if(def.fields.begin(), def.fields.end(),
                        [](const FieldDef& f) { return SameName(f.name, "SHAPE"); }) > 1)
        throw PlatformError(where + ": the field name SHAPE is taken by the shape field");
    }
    // The positions are taken last because the insertions above shift the fields. For NAME, SHAPE,
    // ID this gives oid_index 2 and shape_index 1; a table keeps shape_index -1.
    for (std::size_t i = 0; i < def.fields.size(); ++i) {
      if (def.fields[i].kind == FieldKind::Oid) def.oid_index = static_cast<int>(i);
      if (def.fields[i].kind == FieldKind::Geometry) def.shape_index = static_cast<int>(i);
    }
  }

  void AddField(ClassDef& def, const std::string& name, FieldKind kind, const std::string& where) {
    RequireName(name, "field");
    // FindField ignores case, so "Name" after "NAME" counts as a repetition.
    if (def.FindField(name) >= 0) throw PlatformError(where + ": the field " + Quoted(name) + " appears twice");
    def.fields.push_back({name, kind});
  }

  // Finds a class by its exact name for AddRelationship, which adds key fields to it, and for
  // AddNetwork. The pointer stays good while the catalog holds the class, since the list owns each
  // class through its own unique_ptr. The role only serves the message.
  ClassDef* MutableClass(const std::string& name, const std::string& where, const char* role) {
    for (auto& c : c_.classes)
      if (c->name == name) return c.get();
    throw PlatformError(where + ": there is no " + role + " class " + Quoted(name));
  }

  // Object IDs and integers may be paired with each other, as in an integer field that refers to
  // an OBJECTID. Text, double and date match only their own kind, and geometry matches nothing,
  // not even geometry.
  static bool KeyKindsMatch(FieldKind a, FieldKind b) {
    auto integral = [](FieldKind k) { return k == FieldKind::Oid || k == FieldKind::Integer; };
    return (integral(a) && integral(b)) || (a == b && (a == FieldKind::Text || a == FieldKind::Double || a == FieldKind::Date));
  }

  // Origin and destination may be the same class. Both have to be in the catalog already, and the
  // relationship keeps their IDs rather than their names.
  void AddRelationship(const json& rel) {
    if (!rel.is_object()) throw PlatformError("Each relationship must be a JSON object");
    auto def = std::make_unique<RelationshipDef>();
    def->name = TextMember(rel, "name", "Relationship");
    RequireNew(def->name, "relationship");
    const std::string where = "Relationship " + Quoted(def->name);
    RequireKnownMembers(rel, {"name", "origin", "destination", "origin_primary_key", "origin_foreign_key",
                              "forward_label", "backward_label", "composite"},
                        where);
    ClassDef* origin = MutableClass(TextMember(rel, "origin", where), where, "origin");
    ClassDef* destination = MutableClass(TextMember(rel, "destination", where), where, "destination");
    def->origin = origin->id;
    def->destination = destination->id;
    // Without a primary key given, the origin's object-ID field is used under whatever name it
    // has.
    def->primary_key = TextMember(rel, "origin_primary_key", where, origin->fields[origin->oid_index].name);
    def->foreign_key = TextMember(rel, "origin_foreign_key", where);
    int pk = origin->FindField(def->primary_key);
    if (pk < 0) throw PlatformError(where + ": the origin class has no field " + Quoted(def->primary_key));
    int fk = destination->FindField(def->foreign_key);
    if (fk < 0) throw PlatformError(where + ": the destination class has no field " + Quoted(def->foreign_key));
    FieldKind pk_kind = origin->fields[pk].kind, fk_kind = destination->fields[fk].kind;
    if (pk_kind == FieldKind::Geometry || fk_kind == FieldKind::Geometry || !KeyKindsMatch(pk_kind, fk_kind))
      throw PlatformError(where + ": the keys " + Quoted(def->primary_key) + " (" + KindName(pk_kind) + ") and " +
                          Quoted(def->foreign_key) + " (" + KindName(fk_kind) + ") cannot be compared");
    // FindField accepted any case, but IsKeyField compares exactly, so the spelling of the field
    // itself is kept: a key given as "parcel_id" for the field PARCEL_ID is recorded as PARCEL_ID.
    def->primary_key = origin->fields[pk].name;
    def->foreign_key = destination->fields[fk].name;
    def->forward_label = TextMember(rel, "forward_label", where, destination->name);
    def->backward_label = TextMember(rel, "backward_label", where, origin->name);
    def->composite = BoolMember(rel, "composite", where, false);
    // Comes after the last check that can refuse the relationship, so a refused one adds no key
    // fields. Object-ID fields are left out, and the IsKeyField test keeps a field shared by
    // several relationships from being listed twice.
    if (pk != origin->oid_index && !origin->IsKeyField(def->primary_key))
      origin->key_fields.push_back(def->primary_key);
    if (fk != destination->oid_index && !destination->IsKeyField(def->foreign_key))
      destination->key_fields.push_back(def->foreign_key);
    c_.relationships.push_back(std::move(def));
  }

  // Member classes must be feature classes that no earlier network has, and one of them, a simple
  // junction, has to be named as the orphan-junction class.
  void AddNetwork(const json& net) {
    if (!net.is_object()) throw PlatformError("Each network must be a JSON object");
    auto def = std::make_unique<NetworkDef>();
    def->name = TextMember(net, "name", "Network");
    RequireNew(def->name, "network");
    const std::string where = "Network " + Quoted(def->name);
    RequireKnownMembers(net, {"name", "feature_dataset", "classes", "orphan_junction_class"}, where);
    def->feature_dataset = TextMember(net, "feature_dataset", where);
    RequireFeatureDataset(def->feature_dataset, where);
    for (const auto& cls : ArrayMember(net, "classes", where)) {
      if (!cls.is_string()) throw PlatformError(where + ": each member class must be a name");
      ClassDef* member = MutableClass(cls.get<std::string>(), where, "member");
      if (!member->is_feature)
        throw PlatformError(where + ": the member " + Quoted(member->name) + " is not a feature class");
      // Looks through the networks already in the catalog, which include those added earlier from
      // the same schema. The one being built is not among them yet.
      for (const auto& other : c_.networks)
        for (auto id : other->classes)
          if (id == member->id)
            throw PlatformError(where + ": the class " + Quoted(member->name) + " already belongs to the network " +
                                Quoted(other->name));
      def->classes.push_back(member->id);
    }
    std::string orphan = TextMember(net, "orphan_junction_class", where);
    ClassDef* orphan_class = MutableClass(orphan, where, "orphan-junction");
    // The class must be listed among the members as well: naming it as the orphan-junction class
    // does not make it one.
    if (std::find(def->classes.begin(), def->classes.end(), orphan_class->id) == def->classes.end() ||
        orphan_class->feature_type != platform::kFeatureTypeSimpleJunction)
      throw PlatformError(where + ": the orphan-junction class " + Quoted(orphan) +
                          " must be a simple-junction member of the network");
    def->orphan_class = orphan_class->id;
    c_.networks.push_back(std::move(def));
  }

  Catalog& c_;
};

}  // namespace

bool ClassDef::FitsOrdinates(const platform::Geometry& shape) const {
  // A shape without an envelope is taken as empty and fits whatever its own Z and M flags say.
  // Otherwise both flags must agree, so a shape with heights does not fit a class of x and y, nor
  // the reverse.
  return (shape.HasZ() == has_z && shape.HasM() == has_m) || !shape.Envelope();
}

std::string OrdinatesText(bool has_z, bool has_m) {
  if (has_z && has_m) return "x, y, z and m";
  if (has_z) return "x, y and z";
  if (has_m) return "x, y and m";
  return "x and y";
}

// Gives a position in fields, which any later insertion before it makes stale.
int ClassDef::FindField(const std::string& field_name) const {
  std::string upper = Upper(field_name);
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (Upper(fields[i].name) == upper) return static_cast<int>(i);
  return -1;
}

bool ClassDef::IsKeyField(const std::string& field_name) const {
  // Compares exactly, unlike FindField, so callers must pass the name as the field itself spells
  // it.
  return std::find(key_fields.begin(), key_fields.end(), field_name) != key_fields.end();
}

// Returns null when nothing matches. Case counts here, while NameTaken ignores it, so "roads" may
// be refused as a new name although FindClass("roads") finds nothing.
const ClassDef* Catalog::FindClass(const std::string& name) const {
  for (const auto& c : classes)
    if (c->name == name) return c.get();
  return nullptr;
}

const ClassDef* Catalog::ClassById(std::int32_t id) const {
  for (const auto& c : classes)
    if (c->id == id) return c.get();
  return nullptr;
}

// Goes through all four lists because new names of every kind are checked against it.
bool Catalog::NameTaken(const std::string& name) const {
  for (const auto& fd : feature_datasets)
    if (SameName(fd, name)) return true;
  for (const auto& c : classes)
    if (SameName(c->name, name)) return true;
  for (const auto& r : relationships)
    if (SameName(r->name, name)) return true;
  for (const auto& n : networks)
    if (SameName(n->name, name)) return true;
  return false;
}

// FromJson compares stored documents with this output member by member, so a member that is added,
// dropped or renamed here makes catalogs stored earlier count as damaged. A new property can avoid
// that by being written only when it differs from its default, as "subtype" is.
json Catalog::ToJson() const {
  json doc = {{"feature_datasets", feature_datasets},
              {"classes", json::array()},
              {"relationships", json::array()},
              {"networks", json::array()}};
  for (const auto& c : classes) {
    json fields = json::array();
    for (const auto& f : c->fields) {
      fields.push_back({{"name", f.name}, {"type", KindName(f.kind)}});
      if (f.boolean) fields.back()["subtype"] = "boolean";
    }
    // Tables get "geometry" and "feature_type" too, holding the defaults of ClassDef, and a stored
    // table must have those same values to be accepted.
    doc["classes"].push_back({{"id", c->id},
                              {"name", c->name},
                              {"alias", c->alias},
                              {"is_feature", c->is_feature},
                              {"geometry", platform::GeometryTypeName(c->geometry)},
                              {"feature_type", c->feature_type},
                              {"feature_dataset", c->feature_dataset},
                              {"auto_create", c->auto_create},
                              {"spatial_reference", c->spatial_reference},
                              {"key_fields", c->key_fields},
                              {"fields", fields}});
    // Recorded only when set, so that a class of x and y is stored as
    // before heights and measures were kept.
    if (c->has_z) doc["classes"].back()["has_z"] = true;
    if (c->has_m) doc["classes"].back()["has_m"] = true;
  }
  for (const auto& r : relationships)
    doc["relationships"].push_back({{"name", r->name},
                                    {"origin", r->origin},
                                    {"destination", r->destination},
                                    {"primary_key", r->primary_key},
                                    {"foreign_key", r->foreign_key},
                                    {"forward_label", r->forward_label},
                                    {"backward_label", r->backward_label},
                                    {"composite", r->composite}});
  for (const auto& n : networks)
    doc["networks"].push_back({{"name", n->name},
                               {"feature_dataset", n->feature_dataset},
                               {"classes", n->classes},
                               {"orphan_class", n->orphan_class}});
  return doc;
}

namespace {

// The reverse of the name lookup in AddClass. A code outside kFeatureTypes, including the 0 of
// tables, is an error, so it is called for feature classes only.
const char* FeatureTypeName(std::int32_t code, const std::string& where) {
  for (const auto& ft : kFeatureTypes)
    if (ft.code == code) return ft.name;
  throw PlatformError(where + ": unknown feature type " + std::to_string(code));
}

// The schema document that builds the stored catalog doc: each stored record
// as the member of a schema that would have created it.
json SchemaOfStored(const json& doc) {
  json schema = {{"feature_datasets", json::array()},
                 {"classes", json::array()},
                 {"relationships", json::array()},
                 {"networks", json::array()}};
  // The at() calls here and below throw a json::exception when a member is missing, which FromJson
  // reports as damage.
  for (const auto& name : doc.at("feature_datasets")) schema["feature_datasets"].push_back({{"name", name}});
  std::vector<std::pair<std::int32_t, std::string>> names;  // class ID, name
  for (const auto& c : doc.at("classes")) {
    const std::string name = c.at("name").get<std::string>();
    const std::string where = "Class " + Quoted(name);
    json fields = json::array();
    for (const auto& f : c.at("fields")) {
      fields.push_back({{"name", f.at("name")}, {"type", f.at("type")}});
      if (f.contains("subtype")) fields.back()["subtype"] = f.at("subtype");
    }
    // The class ID and key_fields have no place in a schema and are left out. Extender works both
    // out anew, and the comparison in FromJson shows whether the stored ones agree.
    json cls = {{"name", name},
                {"alias", c.at("alias")},
                {"feature_dataset", c.at("feature_dataset")},
                {"auto_create", c.at("auto_create")},
                {"spatial_reference", c.at("spatial_reference")},
                {"fields", fields}};
    if (c.at("is_feature").get<bool>()) {
      cls["type"] = "feature";
      cls["geometry"] = c.at("geometry");
      // Copied only if present, as ToJson writes them only when true. A stored "has_z": false
      // passes Extender but is missing from the rebuilt document, so FromJson refuses it.
      for (const char* ordinate : {"has_z", "has_m"})
        if (c.contains(ordinate)) cls[ordinate] = c.at(ordinate);
      cls["feature_type"] = FeatureTypeName(c.at("feature_type").get<std::int32_t>(), where);
    } else {
      // The other shape members of a table's record are not carried over; a wrong value in them
      // shows up when FromJson compares the documents.
      cls["type"] = "table";
    }
    schema["classes"].push_back(cls);
    names.emplace_back(c.at("id").get<std::int32_t>(), name);
  }
  // Stored records refer to classes by ID, schemas by name. An ID that no stored class has ends
  // the conversion with a message naming the record that holds it.
  const auto class_named = [&](const json& id, const std::string& where) {
    for (const auto& [class_id, name] : names)
      if (class_id == id.get<std::int32_t>()) return name;
    throw PlatformError(where + " names the class ID " + id.dump() + ", which does not exist");
  };
  for (const auto& r : doc.at("relationships")) {
    const std::string where = "Relationship " + Quoted(r.at("name").get<std::string>());
    schema["relationships"].push_back({{"name", r.at("name")},
                                       {"origin", class_named(r.at("origin"), where)},
                                       {"destination", class_named(r.at("destination"), where)},
                                       {"origin_primary_key", r.at("primary_key")},
                                       {"origin_foreign_key", r.at("foreign_key")},
                                       {"forward_label", r.at("forward_label")},
                                       {"backward_label", r.at("backward_label")},
                                       {"composite", r.at("composite")}});
  }
  for (const auto& n : doc.at("networks")) {
    const std::string where = "Network " + Quoted(n.at("name").get<std::string>());
    json classes = json::array();
    for (const auto& id : n.at("classes")) classes.push_back(class_named(id, where));
    schema["networks"].push_back({{"name", n.at("name")},
                                  {"feature_dataset", n.at("feature_dataset")},
                                  {"classes", classes},
                                  {"orphan_junction_class", class_named(n.at("orphan_class"), where)}});
  }
  return schema;
}

// The first stored record that differs from the catalog its schema builds.
std::string FirstDifferentRecord(const json& stored, const json& built) {
  // The lists are compared by position. If the first stored class Roads has the ID 5, the rebuilt
  // one has the ID 1, so the two records differ and the message names the class "Roads".
  const struct {
    const char* list;
    const char* what;
  } lists[] = {{"feature_datasets", "feature dataset"}, {"classes", "class"},
               {"relationships", "relationship"}, {"networks", "network"}};
  for (const auto& [list, what] : lists) {
    const json& a = stored.at(list);
    const json& b = built.at(list);
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
      if (i < a.size() && i < b.size() && a[i] == b[i]) continue;
      const json& record = i < a.size() ? a[i] : b[i];
      // A feature dataset is stored as a plain text, the other records as objects with a name. A
      // record with neither is called by its position counted from 1, so index 0 becomes "number
      // 1".
      const std::string name = record.is_string() ? record.get<std::string>()
                               : record.is_object() && record.contains("name") && record["name"].is_string()
                                   ? record["name"].get<std::string>()
                                   : "number " + std::to_string(i + 1);
      return "the record of the " + std::string(what) + " " + Quoted(name) +
             " does not match what its definition gives";
    }
  }
  // The four lists agree, so the difference lies in some further member at the top of the
  // document.
  return "its document holds more than a catalog";
}

}  // namespace

// Every record is checked as the schema that made it would be (names,
// field kinds, classes and fields that relationships and networks name),
// and the document must be exactly the one that schema gives (class IDs,
// key fields, nothing more), so code that trusts the catalog can.
Catalog Catalog::FromJson(const json& doc) {
  Catalog c;
  try {
    if (!doc.is_object()) throw PlatformError("it is not a JSON object");
    // Fills the empty catalog, applying the same rules as for a new schema. If anything throws,
    // the half-filled catalog is dropped with the stack frame.
    Extender(c).Apply(SchemaOfStored(doc));
    const json built = c.ToJson();
    if (built != doc) throw PlatformError(FirstDifferentRecord(doc, built));
  } catch (const json::exception& e) {
    // Missing members and wrong JSON types arrive here, broken rules in the next handler. Both
    // become a DatabaseError of kind kDamaged, so a caller sees one kind of failure for an
    // unreadable catalog.
    throw DatabaseError(FailureKind::kDamaged, std::string("The stored catalog is damaged: ") + e.what());
  } catch (const PlatformError& e) {
    throw DatabaseError(FailureKind::kDamaged, "The stored catalog is damaged: " + e.Description());
  }
  return c;
}

// Goes through the stored form, so there is a single conversion to a schema to keep in step with
// Extender.
json Catalog::ToSchema() const { return SchemaOfStored(ToJson()); }

Catalog ExtendCatalog(const Catalog& catalog, const json& schema) {
  // A Catalog cannot be copied directly because its lists hold unique_ptr, so the copy is rebuilt
  // from JSON with definitions of its own. Pointers into the old catalog do not refer to the new
  // one.
  Catalog copy = Catalog::FromJson(catalog.ToJson());
  // Outside FromJson, so an error in the new schema reaches the caller as the PlatformError it is,
  // not as a damaged catalog. Only the copy has been touched by then.
  Extender(copy).Apply(schema);
  return copy;
}

}  // namespace geodb
