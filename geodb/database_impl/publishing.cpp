// The published tables follow their version's head by its changed rows
// only: the rows that differ between the old head and the new one (the
// differences of each against the other, as diff finds them) are read in
// the new head and written, or removed when it no longer holds them. A
// post of N edits writes about N published rows, whatever the size of the
// classes.
#include "geodb/database_impl/publishing.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "geodb/engine/rows_shown.h"
#include "geodb/failure.h"
#include "geodb/location_secrets.h"
#include "geodb/model/row_codec.h"
#include "geodb/names.h"
#include "geodb/operations/differences.h"
#include "geodb/storage/transactions.h"
#include "quillmark/platform/codes.h"
#include "quillmark/platform/object.h"

namespace geodb {

using platform::PlatformError;
using quillmark::platform::GeometryType;
using quillmark::platform::Value;

namespace {

// The full version name follows this prefix in the key, as in "published:roads". Having such a
// record is what makes a version published: Publish writes it, Unpublish deletes it and the other
// methods look for it.
constexpr const char* kPublishedPrefix = "published:";
// The rows one call of a table's writer carries.
constexpr std::size_t kPublishedRowsPerWrite = 5000;

struct PublishedVersion {
  std::string schema;
  // Class IDs are kept instead of names, so the tables can be matched to the catalog by ID when a
  // head moves.
  std::vector<std::pair<std::int32_t, PublishedTable>> tables;  // by class ID
};

// The parameter is unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 may have.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// PublishedVersionFrom reads exactly these keys, so the two must change together, with records
// already stored in mind.
nlohmann::json ToJson(const PublishedVersion& published) {
  nlohmann::json tables = nlohmann::json::array();
  for (const auto& [class_id, table] : published.tables) {
    nlohmann::json columns = nlohmann::json::array();
    // A column becomes an array of two, the name and the number of its type. The number is stored,
    // so renumbering PublishedType would change the meaning of existing records.
    for (const auto& column : table.columns) columns.push_back({column.name, static_cast<int>(column.type)});
    tables.push_back({{"class", class_id}, {"table", table.table}, {"writer", table.writer}, {"columns", columns},
                      {"geometry_type", table.geometry_type}, {"srid", table.srid}});
  }
  return {{"schema", published.schema}, {"tables", tables}};
}

PublishedVersion PublishedVersionFrom(const std::string& text) {
  PublishedVersion published;
  // A text that does not parse, a missing key (through at) and a value of the wrong type all throw
  // exceptions of the JSON library's common base. The catch below turns them into one error for a
  // damaged record.
  try {
    const auto doc = nlohmann::json::parse(text);
    published.schema = doc.at("schema").get<std::string>();
    for (const auto& t : doc.at("tables")) {
      PublishedTable table;
      // The schema is stored once for the version and copied into each table here, as a table must
      // be complete to be written or dropped.
      table.schema = published.schema;
      table.table = t.at("table").get<std::string>();
      table.writer = t.at("writer").get<std::string>();
      table.geometry_type = t.at("geometry_type").get<std::string>();
      table.srid = t.at("srid").get<int>();
      for (const auto& c : t.at("columns"))
        table.columns.push_back({c.at(0).get<std::string>(), static_cast<PublishedType>(c.at(1).get<int>())});
      published.tables.emplace_back(t.at("class").get<std::int32_t>(), std::move(table));
    }
  } catch (const nlohmann::json::exception& e) {
    throw DatabaseError(FailureKind::kDamaged, std::string("The record of a published version is damaged: ") + e.what());
  }
  return published;
}

// PostGIS's type of the geometry column of a class: the multi-part form of
// points, lines and polygons, as such a class also holds multi-parts, with
// the class's heights and measures ("MultiPointZ", "GeometryZM").
std::string PostgisType(const ClassDef& def) {
  const char* parts = "Geometry";
  switch (def.geometry) {
    case GeometryType::Point:
    case GeometryType::MultiPoint: parts = "MultiPoint"; break;
    case GeometryType::Line:
    case GeometryType::MultiLine: parts = "MultiLineString"; break;
    case GeometryType::Polygon:
    case GeometryType::MultiPolygon: parts = "MultiPolygon"; break;
    case GeometryType::Mixed: break;
  }
  // The suffixes add up: lines with measures but no heights give "MultiLineStringM", and a mixed
  // class with both gives "GeometryZM".
  return std::string(parts) + (def.has_z ? "Z" : "") + (def.has_m ? "M" : "");
}

PublishedType PublishedTypeOf(const FieldDef& field) {
  switch (field.kind) {
    case FieldKind::Oid: return PublishedType::kObjectId;
    case FieldKind::Geometry: return PublishedType::kGeometry;
    case FieldKind::Text: return PublishedType::kText;
    // The model has no boolean kind of its own; it is an integer field with a flag, and only the
    // published column tells the two apart.
    case FieldKind::Integer: return field.boolean ? PublishedType::kBoolean : PublishedType::kInteger;
    case FieldKind::Double: return PublishedType::kDouble;
    case FieldKind::Date: return PublishedType::kDate;
  }
  // Reached only for a value outside the kinds listed above.
  return PublishedType::kText;
}

// The table of a class: named and its columns named as the class and its
// fields in lower case (as SQL and GIS clients name them unquoted), the
// object ID first.
PublishedTable TableOf(const ClassDef& def, const std::string& schema, const std::string& writer, int srid) {
  PublishedTable table;
  table.schema = schema;
  table.table = Lower(def.name);
  table.writer = writer;
  // With the fields NAME, OBJECTID, SHAPE and an oid_index of 1, the columns come out as objectid,
  // name, shape. The loop skips the object ID so that it does not appear twice.
  table.columns.push_back({Lower(def.fields[def.oid_index].name), PublishedType::kObjectId});
  for (std::size_t i = 0; i < def.fields.size(); ++i)
    if (static_cast<int>(i) != def.oid_index) table.columns.push_back({Lower(def.fields[i].name), PublishedTypeOf(def.fields[i])});
  // A class without a shape keeps the defaults of PublishedTable for geometry type and reference.
  if (def.is_feature && def.shape_index >= 0) {
    table.geometry_type = PostgisType(def);
    table.srid = srid;
  }
  return table;
}

// The hex digits of bytes.
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  // Taking the bytes as unsigned keeps the shift from giving a negative index for bytes above 127.
  // The byte 0xAB becomes "AB".
  for (unsigned char c : bytes) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 15]);
  }
  return hex;
}

nlohmann::json ValueJson(const FieldDef& field, const Value& value) {
  // Nulls leave first, as the cases below read the value as the type of its field.
  if (value.IsNull()) return nullptr;
  switch (field.kind) {
    // JSON has no form for raw bytes, so the well-known binary of the shape travels as hex text.
    case FieldKind::Geometry: return Hex(value.AsGeometry()->WKB());
    // Seconds and milliseconds join into one number: 1700000000 seconds and 250 milliseconds
    // become 1700000000.25.
    case FieldKind::Date: return static_cast<double>(value.AsDate().seconds) + value.AsDate().milliseconds / 1000.0;
    case FieldKind::Double: return value.AsDouble();
    // Boolean fields come through here too and leave as a number; only the column type marks them
    // as boolean.
    case FieldKind::Integer: return value.AsInteger();
    case FieldKind::Text: return value.AsText();
    // TableWriter puts the object ID in the row itself and does not ask for it here.
    case FieldKind::Oid: return nullptr;
  }
  return nullptr;
}

// Writes rows (object ID, content; no content: the row is gone) into the
// table of the class, in calls of kPublishedRowsPerWrite rows.
class TableWriter {
 public:
  // Only references are kept, so the tables, the table and the class must outlive the writer's
  // use. There is no flush on destruction: whoever adds rows must call Flush at the end, or the
  // last ones are lost.
  TableWriter(PublishedTables& tables, const PublishedTable& table, const ClassDef& def)
      : tables_(tables), table_(table), def_(def) {}

  void Add(std::int32_t oid, const std::optional<std::string>& content) {
    if (!content) {
      deleted_.push_back(oid);
    } else {
      // The content is decoded whole, giving one value per field in the order of the class's
      // fields, which the loop below relies on.
      const std::vector<Value> values = DecodeRow(def_, *content);
      nlohmann::json row = nlohmann::json::object();
      // The keys are the lower-case field names, the same that TableOf gives the columns. A change
      // to the naming in one place has to be made in the other.
      for (std::size_t i = 0; i < def_.fields.size(); ++i)
        row[Lower(def_.fields[i].name)] =
            static_cast<int>(i) == def_.oid_index ? nlohmann::json(oid) : ValueJson(def_.fields[i], values[i]);
      rows_.push_back(std::move(row));
    }
    // Written and deleted rows count together: 3000 rows and 2000 deletions fill one call.
    if (rows_.size() + deleted_.size() >= kPublishedRowsPerWrite) Flush();
  }
  void Flush() {
    if (rows_.empty() && deleted_.empty()) return;
    // Text that is not valid UTF-8 would make the dump throw. The replace handler puts the Unicode
    // replacement character in its place, so one bad text does not stop the whole write.
    tables_.Write(table_, rows_.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), deleted_);
    // Both lists are emptied only after the write has returned, ready for the next batch.
    rows_ = nlohmann::json::array();
    deleted_.clear();
  }

 private:
  PublishedTables& tables_;
  const PublishedTable& table_;
  const ClassDef& def_;
  nlohmann::json rows_ = nlohmann::json::array();
  std::vector<std::int32_t> deleted_;
};

}  // namespace

Publication Publishing::Publish(const std::string& full_name, const std::string& schema) {
  Storage& storage = engine_.store();
  const std::string what = "Cannot publish the version " + Quoted(full_name) + " of " + ShownLocation(engine_.location());
  // A null pointer means that this storage cannot publish at all. The other methods test for it as
  // well before they touch a record.
  PublishedTables* tables = storage.Published();
  if (!tables)
    throw DatabaseError(FailureKind::kBadInput,
                        what + ": only a database on a PostgreSQL server with PostGIS publishes versions as tables "
                               "for GIS clients; a database file is read by them through an export or a checkout");
  std::string chosen = schema;
  // Without a schema given, the version's name serves in lower case with its dots replaced:
  // "Owner.Design" becomes "owner_design".
  if (chosen.empty()) {
    chosen = Lower(full_name);
    std::replace(chosen.begin(), chosen.end(), '.', '_');
  }
  // The derived name is checked as well as a given one. The reserved names are compared in lower
  // case, so "PG_data" is refused too.
  if (!IsValidName(chosen) || Lower(chosen) == "quillmark" || Lower(chosen).starts_with("pg_"))
    throw DatabaseError(FailureKind::kBadInput,
                        what + " into the schema " + Quoted(chosen) +
                            ": a schema name has letters, digits and underscores, starting with a letter or "
                            "underscore, and is neither quillmark (the engine's own) nor begins with pg_");
  engine_.RefreshCatalog();  // with the classes other connections added
  Publication publication;
  // Dropping the old tables, creating and filling the new ones and storing the record are one
  // transaction, so that the record and the tables it lists change together.
  InWriteTransaction(storage, [&] {
    if (auto why = tables->WhyUnavailable()) throw DatabaseError(FailureKind::kBadInput, what + ": " + *why);
    // The right to publish is checked before the version is looked up, so anyone who does not
    // administer the database gets the same answer for any name.
    if (!storage.LoginAdministers())
      throw DatabaseError(FailureKind::kAccessRefused,
                          what + ": only an administrator of the database (the owner of its tables) publishes",
                          platform::kAccessRefusedErrorNumber);
    const auto version = storage.FindVersion(full_name);
    if (!version) throw DatabaseError(FailureKind::kNotFound, what + ": there is no version of that name");
    if (version->access == kPrivateAccess)
      throw DatabaseError(FailureKind::kAccessRefused,
                          what + ": it is private, and its published tables would show it to every reader",
                          platform::kAccessRefusedErrorNumber);
    // Publishing again makes the tables anew.
    if (auto before = storage.Meta(kPublishedPrefix + full_name))
      for (const auto& [class_id, table] : PublishedVersionFrom(*before).tables) tables->Drop(table);

    const Lineage lineage = engine_.LoadLineage(version->head);
    PublishedVersion published{chosen, {}};
    publication = {full_name, chosen, {}};
    for (const auto& def : engine_.catalog().classes) {
      // Only feature classes have a spatial reference to look up; the others get 0, which TableOf
      // then does not use.
      const int srid = def->is_feature ? tables->Srid(def->spatial_reference) : 0;
      // The version number and the class ID make the writer's name distinct for each table: class
      // 12 of version 3 gets "published_3_12".
      PublishedTable table = TableOf(*def, chosen,
                                     "published_" + std::to_string(version->number) + "_" + std::to_string(def->id), srid);
      tables->Create(table);
      // The scan only collects object IDs with their revisions, which are small. The contents
      // follow in batches below, so the rows of a large class are not all in memory at once.
      std::vector<std::pair<std::int32_t, Revision>> present;
      ForEachRowShown(storage, def->id, lineage, lineage.TopDepth(), [&](std::int32_t oid, Revision rev) {
        present.emplace_back(oid, rev);
        return true;
      });
      TableWriter writer(*tables, table, *def);
      // 12000 rows are read as 5000, 5000 and 2000. The min keeps the last batch within the list.
      for (std::size_t start = 0; start < present.size(); start += kPublishedRowsPerWrite) {
        std::vector<Revision> revs;
        const std::size_t end = std::min(present.size(), start + kPublishedRowsPerWrite);
        for (std::size_t i = start; i < end; ++i) revs.push_back(present[i].second);
        const auto contents = engine_.Contents(revs);
        for (std::size_t i = start; i < end; ++i) writer.Add(present[i].first, contents.at(present[i].second));
      }
      // Writes what the last full batch left over. It has to come before the table is moved into
      // the record below, because the writer refers to it.
      writer.Flush();
      // Reads the table's name and reference before the next line moves the table away.
      publication.tables.push_back({def->name, table.table, table.srid});
      published.tables.emplace_back(def->id, std::move(table));
    }
    // From here on HeadMoving finds the version published and keeps exactly the tables in this
    // record current.
    storage.SetMeta(kPublishedPrefix + full_name, ToJson(published).dump());
  });
  return publication;
}

void Publishing::Unpublish(const std::string& full_name) {
  Storage& storage = engine_.store();
  const std::string what = "Cannot unpublish the version " + Quoted(full_name);
  PublishedTables* tables = storage.Published();
  InWriteTransaction(storage, [&] {
    // A storage that cannot publish gives the same answer as a version without a record: it is not
    // published.
    const auto record = tables ? storage.Meta(kPublishedPrefix + full_name) : std::nullopt;
    if (!record) throw DatabaseError(FailureKind::kNotFound, what + ": it is not published");
    if (!storage.LoginAdministers())
      throw DatabaseError(FailureKind::kAccessRefused,
                          what + ": only an administrator of the database (the owner of its tables) unpublishes",
                          platform::kAccessRefusedErrorNumber);
    // The tables come from the record and not from the catalog, so those made at publishing are
    // the ones dropped, whatever classes have been added since. The record goes last, as it is the
    // list of what to drop.
    for (const auto& [class_id, table] : PublishedVersionFrom(*record).tables) tables->Drop(table);
    storage.DeleteMeta(kPublishedPrefix + full_name);
  });
}

std::vector<Publication> Publishing::Publications() {
  std::vector<Publication> out;
  // A storage that cannot publish simply has no publications; that is no error here.
  if (!engine_.store().Published()) return out;
  const std::string prefix = kPublishedPrefix;
  for (const auto& [key, text] : engine_.store().MetaWithPrefix(prefix)) {
    Publication publication{key.substr(prefix.size()), "", {}};
    const PublishedVersion published = PublishedVersionFrom(text);
    publication.schema = published.schema;
    for (const auto& [class_id, table] : published.tables) {
      // The catalog may not know the class ID, and the table's own name then stands in for the
      // class name.
      const ClassDef* def = engine_.catalog().ClassById(class_id);
      publication.tables.push_back({def ? def->name : table.table, table.table, table.srid});
    }
    out.push_back(std::move(publication));
  }
  return out;
}

bool Publishing::IsPublished(const std::string& full_name) {
  // The storage is asked for a record only if it can publish at all.
  return engine_.store().Published() && engine_.store().Meta(kPublishedPrefix + full_name).has_value();
}

void Publishing::HeadMoving(const std::string& version, StateId head) {
  Storage& storage = engine_.store();
  PublishedTables* tables = storage.Published();
  if (!tables) return;
  const auto text = storage.Meta(kPublishedPrefix + version);
  if (!text) return;
  // This must run before the new head is stored: the old head is read from the version's record,
  // and once that has moved the two are equal and nothing is written.
  const auto record = storage.FindVersion(version);
  if (!record || record->head == head) return;
  const PublishedVersion published = PublishedVersionFrom(*text);
  const Lineage before = engine_.LoadLineage(record->head);
  const Lineage after = engine_.LoadLineage(head);
  // A row differs between the two heads when either wrote it since their
  // common ancestor and its content is not the other's.
  std::map<std::int32_t, std::set<std::int32_t>> changed;
  // Both directions are needed: a row written only on the old side, as when a head moves back,
  // shows up when the old head is compared against the new one. Sets keep a row found both ways
  // from being written twice.
  for (const auto& [source, target] : {std::pair{&after, &before}, std::pair{&before, &after}})
    for (const auto& [class_id, differences] : ComputeDifferences(engine_, ReadView{source}, ReadView{target}))
      for (const auto* oids : {&differences.inserts, &differences.updates, &differences.deletes})
        changed[class_id].insert(oids->begin(), oids->end());
  // Only tables in the record are followed. A class added after publishing has none and is passed
  // over until the version is published again.
  for (const auto& [class_id, table] : published.tables) {
    const auto rows = changed.find(class_id);
    const ClassDef* def = engine_.catalog().ClassById(class_id);
    if (rows == changed.end() || !def) continue;
    // Errors of the general kind are thrown again with advice; those of another kind pass
    // unchanged. Either way an exception leaves this method, which is what stops the head from
    // moving.
    try {
      WriteChangedRows(*tables, table, *def, after, rows->second);
    } catch (const DatabaseError& e) {
      // A table dropped or altered by hand: the head does not move without
      // it, and the message says how to mend it.
      if (e.Kind() != FailureKind::kOther) throw;
      throw DatabaseError(FailureKind::kOther, "Cannot keep the published table " + table.schema + "." + table.table +
                                                   " of the version " + Quoted(version) + " current (" +
                                                   e.Description() + "): publish the version again, or unpublish it");
    }
  }
}

void Publishing::WriteChangedRows(PublishedTables& tables, const PublishedTable& table, const ClassDef& def,
                                  const Lineage& after, const std::set<std::int32_t>& oids) {
  TableWriter writer(tables, table, def);
  std::vector<RowKey> keys;
  auto write = [&] {
    // Rows are looked up in the new head alone, so it does not matter whether they were inserted,
    // updated or deleted: a row without content there is removed from the table, and the others
    // are written as they now stand. The results are matched to the keys by position.
    const std::vector<Resolved> now = engine_.ResolveMany(ReadView{&after}, keys);
    for (std::size_t i = 0; i < keys.size(); ++i) writer.Add(keys[i].oid, now[i].content);
    keys.clear();
  };
  for (std::int32_t oid : oids) {
    keys.push_back({def.id, oid});
    // Keys are resolved in batches, so 5200 changed rows take one round of 5000 and one of 200.
    if (keys.size() == kPublishedRowsPerWrite) write();
  }
  // Resolves the remaining keys. The flush after it sends what the writer still holds, and the two
  // must stay in this order.
  write();
  writer.Flush();
}

void Publishing::Deleting(const std::string& version) {
  Storage& storage = engine_.store();
  if (!storage.Published()) return;
  // Refuses by throwing, so the caller must ask before it deletes anything. The record is found by
  // the version's name; if it stayed behind, a later version of the same name would be taken as
  // published.
  if (const auto text = storage.Meta(kPublishedPrefix + version))
    throw DatabaseError(FailureKind::kBadInput,
                        "Cannot delete the version " + Quoted(version) + ": it is published in the schema " +
                            Quoted(PublishedVersionFrom(*text).schema) + " for GIS clients; unpublish it first");
}

}  // namespace geodb
