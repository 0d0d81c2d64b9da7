/*
 * Drives the engine in tests through its component interfaces: it creates or opens a database,
 * edits rows by field name, and turns rows, differences and conflicts into texts and IDs that a
 * test can compare. Values go in as name and value pairs through SetValues and come back as
 * display texts through TextOf. EditSession keeps one workspace in editing from its constructor
 * until Save or Discard, and its row edits run through InOperation, which wraps them in an edit
 * operation. Reconcile and post go to that same workspace through its VersionEdit facet.
 */
#include "tests/support/engine.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "geodb/geometry.h"
#include "quillmark/platform/codes.h"
#include "quillmark/platform/component.h"

namespace engine_test {

std::string VersionName(const std::string& short_name) {
  return std::string(kUser) + "." + short_name;
}

TempDir::TempDir() {
  // mkdtemp replaces the six trailing X's in this buffer, so the pattern must be a writable string
  // that ends in them; afterwards it holds the folder's real path.
  std::string pattern = (std::filesystem::temp_directory_path() / "quillmark-test-XXXXXX").string();
  if (!mkdtemp(pattern.data()))
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  path_ = pattern;
  databases_ = std::make_unique<qm_test::TestDatabases>(path_.string());
}

TempDir::~TempDir() {
  // The databases go first, while the folder that may hold their files still exists.
  databases_.reset();
  // With an error code remove_all reports a failed removal instead of throwing a filesystem error
  // out of the destructor; the folder is then left behind.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// No shape field is listed for the feature classes, yet NamedPole sets SHAPE on a pole, so
// applying the schema has to supply it from the geometry entry.
nlohmann::json TestSchema() {
  return nlohmann::json::parse(R"({
    "classes": [
      {"name": "Poles", "type": "feature", "geometry": "point", "feature_type": "simple",
       "fields": [{"name": "NAME", "type": "text"}, {"name": "BUILDSTATUS", "type": "text"}]},
      {"name": "Inspections", "type": "table",
       "fields": [{"name": "NOTE", "type": "text"}, {"name": "POLE_ID", "type": "integer"}]},
      {"name": "Lines", "type": "feature", "geometry": "line", "feature_type": "simple_edge",
       "fields": [{"name": "NAME", "type": "text"}]}
    ]})");
}

// Registers the creatable classes just as OpenTestDatabase does, so a test may begin with either
// one; DifferenceList later creates its DataChanges by class name.
std::shared_ptr<geodb::Database> CreateTestDatabase(const std::string& path) {
  geodb::RegisterCreatableClasses();
  auto db = geodb::Database::Create(path, {.user = kUser});
  db->ApplySchema(TestSchema());
  return db;
}

std::shared_ptr<geodb::Database> OpenTestDatabase(const std::string& path) {
  geodb::RegisterCreatableClasses();
  return geodb::Database::Open(path, {.user = kUser});
}

std::string CreateChildVersion(geodb::Database& db, const std::string& parent,
                               const std::string& short_name) {
  auto version = qp::facet<qp::Version>(db.OpenVersionWorkspace(parent));
  return qp::Must(version->CreateVersion(short_name))->VersionName();
}

qp::Value Shape(const std::string& wkt) { return qp::Value(geodb::GeometryFromWKT(wkt)); }

// std::to_string writes six decimals, so Point(1.5, 0) becomes "POINT (1.500000 0.000000)" and
// finer fractions are rounded away.
qp::Value Point(double x, double y) {
  return Shape("POINT (" + std::to_string(x) + " " + std::to_string(y) + ")");
}

FieldValues NamedPole(const std::string& name, double x) { return {{"NAME", name}, {"SHAPE", Point(x, 0)}}; }

namespace {

qp::Ptr<qp::Table> OpenTable(const qp::Ptr<qp::Object>& workspace, const std::string& class_name) {
  return qp::Must(qp::facet<qp::FeatureWorkspace>(workspace)->OpenTable(class_name));
}

// A negative index means the row has no such field; throwing here makes a misspelled name in a
// test fail with that name.
std::int32_t FieldIndex(qp::Row& row, const std::string& name) {
  std::int32_t index = row.Fields()->FindField(name);
  if (index < 0) throw std::invalid_argument("no field " + name);
  return index;
}

// Bounds the whole list of one DifferenceList call, over its classes and kinds together: entry
// 10,000,001 makes it throw.
constexpr std::size_t kMaxDifferences = 10'000'000;

const char* KindName(std::int32_t kind) {
  switch (kind) {
    case qp::kDifferenceInsert: return "insert";
    case qp::kDifferenceUpdate: return "update";
    default: return "delete";
  }
}

}  // namespace

// Sets the values in the order given, so a name listed twice ends with its later value. An unknown
// name throws after the earlier ones are set, but nothing is stored until the caller calls Store.
void SetValues(qp::Row& row, const FieldValues& values) {
  for (const auto& [name, value] : values) row.SetValue(FieldIndex(row, name), value);
}

RowText TextOf(qp::Row& row) {
  RowText text;
  auto fields = row.Fields();
  for (std::int32_t i = 0; i < fields->FieldCount(); ++i) {
    auto field = fields->Field(i);
    // Leaving out the object ID lets two rows with the same content under different IDs compare
    // equal.
    if (field->Type() == qp::kFieldTypeOID) continue;
    text[field->Name()] = row.Value(i).ToDisplayText();
  }
  return text;
}

std::optional<RowText> ReadRow(const qp::Ptr<qp::Object>& workspace, const std::string& class_name,
                               std::int32_t oid) {
  // Only the engine's row-not-found error means no row; any other failure
  // is the test's failure.
  auto row = qp::RowIfHeld(OpenTable(workspace, class_name), oid);
  if (!row) return std::nullopt;
  return TextOf(*row);
}

// edit_ is made from workspace_, since the parameter has been moved from by then; this relies on
// workspace_ being declared before edit_.
EditSession::EditSession(qp::Ptr<qp::Object> workspace)
    : workspace_(std::move(workspace)), edit_(qp::facet<qp::WorkspaceEdit>(workspace_)) {
  edit_->StartEditing(true);
}

// Save and Discard clear open_, so this drops only a session that neither has ended, including one
// whose Save threw. An exception must not leave a destructor, as that would end the program.
EditSession::~EditSession() {
  if (!open_) return;
  try {
    edit_->StopEditing(false);
  } catch (...) {
    // Dropping a session that is already gone changes nothing.
  }
}

void EditSession::InOperation(const std::string& class_name,
                              const std::function<void(qp::Table&)>& edit) {
  // The table is opened before the operation starts, so a failure to open it leaves no operation
  // to abort.
  auto table = OpenTable(workspace_, class_name);
  edit_->StartEditOperation();
  try {
    edit(*table);
  } catch (...) {
    // Closes the operation on any exception from edit, then passes the exception on; the session
    // itself stays open for further edits or a Discard.
    edit_->AbortEditOperation();
    throw;
  }
  edit_->StopEditOperation("test edit");
}

std::int32_t EditSession::Insert(const std::string& class_name, const FieldValues& values) {
  std::int32_t oid = 0;
  InOperation(class_name, [&](qp::Table& table) {
    auto row = qp::Must(table.CreateRow());
    SetValues(*row, values);
    row->Store();
    oid = row->OID();
  });
  return oid;
}

// All rows share one operation, so a failure at any row aborts the whole batch. The IDs come back
// in the order of i, which starts at 0 on each call: for 250,000 rows LoadPoles calls this with
// 100,000, 100,000 and 50,000 and adds its own offset. A count of 0 still runs an empty operation.
std::vector<std::int32_t> EditSession::InsertMany(const std::string& class_name, int count,
                                                  const std::function<FieldValues(int)>& values_of) {
  std::vector<std::int32_t> oids;
  oids.reserve(count);
  InOperation(class_name, [&](qp::Table& table) {
    for (int i = 0; i < count; ++i) {
      auto row = qp::Must(table.CreateRow());
      SetValues(*row, values_of(i));
      row->Store();
      oids.push_back(row->OID());
    }
  });
  return oids;
}

void EditSession::Update(const std::string& class_name, std::int32_t oid,
                         const FieldValues& values) {
  InOperation(class_name, [&](qp::Table& table) {
    auto row = qp::Must(table.GetRow(oid));
    SetValues(*row, values);
    row->Store();
  });
}

void EditSession::Delete(const std::string& class_name, std::int32_t oid) {
  InOperation(class_name, [&](qp::Table& table) { qp::Must(table.GetRow(oid))->Delete(); });
}

void EditSession::Restore(const std::string& class_name, std::int32_t oid,
                          const FieldValues& values) {
  InOperation(class_name, [&](qp::Table& table) {
    // CreateRowWithID asks for the old object ID where CreateRow would give a new one; the row is
    // made anew, so values should name everything the test wants back.
    auto row = qp::Must(table.CreateRowWithID(oid));
    SetValues(*row, values);
    row->Store();
  });
}

// The reference outlives the facet pointer it comes from and counts on workspace_ to keep the
// object alive, so use it only while this EditSession exists.
qp::VersionEdit& EditSession::version_edit() {
  return *qp::facet<qp::VersionEdit>(workspace_);
}

bool EditSession::Reconcile(const std::string& target) { return version_edit().Reconcile(target); }
bool EditSession::CanPost() { return version_edit().CanPost(); }
void EditSession::Post(const std::string& target) { version_edit().Post(target); }

void EditSession::Save() {
  edit_->StopEditing(true);
  // Cleared only once StopEditing has returned, so that after a failed save the destructor still
  // drops the session.
  open_ = false;
}

void EditSession::Discard() {
  edit_->StopEditing(false);
  open_ = false;
}

std::vector<std::string> DifferenceList(const std::string& source, const std::string& target) {
  auto changes = qp::CreateNew<qp::DataChanges>("DataChanges");
  changes->Init(source, target);
  std::vector<std::string> list;
  auto classes = qp::Must(changes->ModifiedClasses());
  classes->Reset();
  while (auto info = classes->Next()) {
    const std::string name = info->ChildClassName();
    for (std::int32_t kind : {qp::kDifferenceInsert, qp::kDifferenceUpdate, qp::kDifferenceDelete}) {
      auto cursor = qp::Must(changes->Extract(name, kind));
      std::int32_t oid = 0;
      qp::Ptr<qp::Row> row;
      // The first Next runs before the test, so an empty cursor adds nothing; an oid of -1 marks
      // the end. An updated pole 7 is listed as "Poles update 7".
      for (cursor->Next(oid, row); oid != -1; cursor->Next(oid, row)) {
        list.push_back(name + " " + KindName(kind) + " " + std::to_string(oid));
        // A cursor that never ends would hang the caller.
        if (list.size() > kMaxDifferences) throw std::runtime_error("difference cursor does not end");
      }
    }
  }
  return list;
}

std::map<std::string, std::vector<std::int32_t>> ConflictList(qp::VersionEdit& version_edit) {
  std::map<std::string, std::vector<std::int32_t>> list;
  auto classes = version_edit.ConflictClasses();
  if (!classes) return list;
  classes->Reset();
  while (auto conflict_class = classes->Next()) {
    // Skipped before list is indexed, because indexing would create an empty entry for a class
    // without conflicts.
    if (!conflict_class->HasConflicts()) continue;
    auto& ids = list[qp::facet<qp::Dataset>(conflict_class)->Name()];
    auto enum_ids = qp::Must(qp::Must(conflict_class->ConflictingRows())->IDs());
    enum_ids->Reset();
    for (std::int32_t id = enum_ids->Next(); id > 0; id = enum_ids->Next()) ids.push_back(id);
  }
  return list;
}

// Catches only the platform's error type; anything else, such as the invalid_argument from
// FieldIndex, passes through to the test.
std::string Failure(const std::function<void()>& call) {
  try {
    call();
  } catch (const qp::PlatformError& e) {
    return e.Description();
  }
  return "no failure";
}

}  // namespace engine_test
