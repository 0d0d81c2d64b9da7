// The public Database on the engine core and the platform objects: opening
// and creating databases, the schema, the version records, transactions,
// vacuum and the workspaces it hands out.
#include "geodb/database_impl/database_impl.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <random>

#include <nlohmann/json.hpp>

#include "geodb/engine/check.h"
#include "geodb/engine/metadata.h"
#include "geodb/engine/shape_index.h"
#include "geodb/engine/row_counts.h"
#include "geodb/operations/merge.h"
#include "geodb/platform_objects/data_changes.h"
#include "geodb/platform_objects/relationships.h"
#include "geodb/platform_objects/workspace.h"
#include "geodb/platform_objects/workspace_registry.h"
#include "geodb/failure.h"
#include "geodb/location_secrets.h"
#include "geodb/storage/open_storage.h"
#include "geodb/storage/transactions.h"
#include "quillmark/platform/codes.h"
#include "quillmark/platform/component.h"

namespace geodb {

using platform::PlatformError;

namespace {

// A USER variable that is set but empty counts as unset, and the password database is asked
// instead. The result is not checked here: both callers pass it through ValidUser, so a login such
// as "build-agent" is refused there and the user must name another in the options.
std::string LoginName() {
  if (const char* user = std::getenv("USER"); user && *user) return user;
  if (passwd* pw = getpwuid(getuid()); pw && pw->pw_name) return pw->pw_name;
  return "user";
}

// Hands its argument back unchanged, so the check can stand inside an expression, as in
// ResolveActor, or be called for its throw alone, as in Create and Open.
std::string ValidUser(std::string user) {
  if (!IsValidName(user))
    throw PlatformError("Invalid user name " + Quoted(user) +
                        ": use letters, digits and underscores, starting with a letter or underscore");
  return user;
}

// On a file, the user is the label asked for (or the system's login name).
// On a server it is the login; another user only for an administrator,
// which then acts for that user with that user's rights.
Actor ResolveActor(Storage& storage, const OpenOptions& options, const std::string& location) {
  // A storage without logins gives no value here. The actor then has an empty second field and no
  // administrator flag.
  const auto login = storage.Login();
  if (!login) return {ValidUser(options.user.empty() ? LoginName() : options.user), "", false};
  const bool administers = storage.LoginAdministers();
  // Naming one's own login is the same as naming no user: an administrator who does so keeps the
  // administrator flag, which acting for another user drops.
  if (options.user.empty() || options.user == *login) {
    // The login comes from the server and not from the options, so it gets a message of its own
    // that names the login and the database.
    if (!IsValidName(*login))
      throw PlatformError("The login " + Quoted(*login) + " of " + ShownLocation(location) +
                          " cannot own versions: a user name has letters, digits and underscores, "
                          "starting with a letter or underscore");
    return {*login, "", administers};
  }
  // This comes before the name is checked, so a login that does not administer gets the access
  // error whatever name it asked for.
  if (!administers)
    throw DatabaseError(FailureKind::kAccessRefused,
                        "The login " + *login + " cannot act as " + Quoted(options.user) + " on " +
                            ShownLocation(location) +
                            ": on a server the user is the login, and only an administrator of the database "
                            "(the owner of its tables, or a member of that role) acts for others",
                        platform::kAccessRefusedErrorNumber);
  // The login goes along in the second field, so the actor still tells who is really connected.
  // The flag is false even though the login administers, which is what holds it to the other
  // user's rights.
  return {ValidUser(options.user), *login, false};
}

// A version 4 UUID from the system's random source.
std::string RandomUuid() {
  // Each byte takes one draw from the source, of which the cast keeps the low eight bits.
  std::random_device source;
  std::array<unsigned char, 16> bytes{};
  for (auto& byte : bytes) byte = static_cast<unsigned char>(source());
  // The high four bits become the version, 4, and the low four stay random: 0xA7 becomes 0x47.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  // The top two bits become 10, the variant of standard UUIDs: 0xFF becomes 0xBF. The fourth group
  // therefore starts with 8, 9, a or b.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits, 36 characters
    // in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 15]);
  }
  return text;
}

}  // namespace

// ---- opening -----------------------------------------------------------------

std::shared_ptr<Database> Database::Create(const std::string& location, const OpenOptions& options) {
  // No file is made for a user name that is not valid. On a server the
  // login that makes the tables owns them, so it administers the database
  // and may name another user.
  if (!IsConnectionString(location)) ValidUser(options.user.empty() ? LoginName() : options.user);
  // The flag asks for a new database; Open passes false.
  auto storage = OpenStorage(location, true);
  // The actor is settled before the transaction, so a refused user or login stops the creation
  // before the format, the catalog or the root version is written.
  Actor actor = ResolveActor(*storage, options, location);
  // These records belong together in one transaction: Open takes the format record as the sign of
  // a database and then relies on the catalog and the root version being there.
  InWriteTransaction(*storage, [&] {
    storage->SetMeta(kFormatKey, FormatText(storage->LayoutFormat()));
    storage->SetMeta(kCatalogKey, Catalog().ToJson().dump());
    // The root state is made from a default StateId, as there is no earlier state to name. Its
    // number is needed twice below: in the root state record and as the head of the root version.
    StateId root = storage->InsertState(StateId());
    storage->SetMeta(kRootStateKey, std::to_string(root.value));
    // Made now, so that a standby, which cannot make it, has it to read.
    storage->SetMeta(kIdentifierKey, RandomUuid());
    // It holds no rows: its row counts, none, are kept from the start.
    storage->SetMeta(kRowCountsKey, "kept");
    // The root version is public and belongs to the database's creator.
    VersionWrites(*storage, actor).Create(kRootVersion, "", root);
  });
  // The object is built only after the commit, as its constructor reads back what was just stored.
  // It finds the row counts marked as kept and so does not count. The actor is moved here and not
  // earlier because the root version above still needed it.
  return Register(std::make_shared<DatabaseImpl>(std::move(storage), location, std::move(actor)));
}

std::shared_ptr<Database> Database::Open(const std::string& location, const OpenOptions& options) {
  // A bad user name is refused before the storage is opened, as in Create. For a connection string
  // the check waits for ResolveActor, which needs the server's login.
  if (!IsConnectionString(location)) ValidUser(options.user.empty() ? LoginName() : options.user);
  auto storage = OpenStorage(location, false);
  const auto recorded = storage->Meta(kFormatKey);
  const auto format = FormatNumber(recorded);
  const int layout = storage->LayoutFormat();
  // The order of the checks matters: the comparisons and messages below read the format number and
  // the recorded text, which only hold something once this test has passed.
  if (!format) throw DatabaseError(FailureKind::kBadInput, ShownLocation(location) + " is not a Quillmark database");
  // A newer format is refused before the user is resolved or the catalog is read, so nothing more
  // is read from a layout this build does not know.
  if (*format > layout)
    throw DatabaseError(FailureKind::kNewerFormat,
                        ShownLocation(location) + " was written by a newer version of Quillmark (" + *recorded +
                            "); this version reads databases up to " + FormatText(layout));
  Actor actor = ResolveActor(*storage, options, location);
  // An older format is taken over: once this build writes in its own
  // layout, an older build must refuse the database. A read-only server
  // (a standby) cannot take it over, and its layout is not this build's.
  if (*format < layout && storage->ReadOnly())
    throw DatabaseError(FailureKind::kReadOnlyServer,
                        ShownLocation(location) + " is of an older format (" + *recorded +
                            ") and its server only reads (a standby): open it once on the primary, which takes it "
                            "over, then read it here");
  if (*format < layout)
    InWriteTransaction(*storage, [&] {
      // The number passed is the format found at opening, not this build's, so the storage knows
      // which layout it starts from.
      storage->TakeOver(*format, actor.user);
      // Shapes are indexed only when the old format is below the one the storage names for its
      // shape index. If that were 5, a database of format 3 would be indexed here and one of
      // format 6 would not.
      if (*format < storage->ShapeIndexFormat()) IndexStoredShapes(*storage);
      // The new format is recorded last and in the same transaction as the conversion, so the
      // record does not claim a layout that the steps above have not yet made.
      storage->SetMeta(kFormatKey, FormatText(layout));
    });
  return Register(std::make_shared<DatabaseImpl>(std::move(storage), location, std::move(actor)));
}

DatabaseImpl::DatabaseImpl(std::unique_ptr<Storage> storage, std::string location, Actor actor)
    : DatabaseObjects(std::move(storage), std::move(location), std::move(actor)) {
  // The version records keep pointers to two members of this class. They are set in the body, once
  // both members have been constructed; the base class, which is built first, could not be given
  // them ready for use.
  versions().SetPublishing(&publishing_);
  versions().SetRowCounting(&row_counting_);
  // The catalog is loaded before anything below works on the stored rows.
  RefreshCatalog();
  ReclaimAbandoned(/*with_own=*/false);
  CountRowsIfNotKept();
}

void DatabaseImpl::CountRowsIfNotKept() {
  // This first look needs no write transaction, so an ordinary opening of a database with kept
  // counts takes no write lock. The same test is repeated inside the transaction because the
  // answer may have changed by then.
  if (store().ReadOnly() || store().Meta(kRowCountsKey)) return;
  InWriteTransaction(store(), [&] {
    // Another connection may have counted them meanwhile.
    if (!store().Meta(kRowCountsKey)) CountRowsOfEveryVersion(*this);
  });
}

// C++ destroys publishing_ and row_counting_ before the base class, which was given pointers to
// them. Closing here does the work while both still exist.
DatabaseImpl::~DatabaseImpl() { Close(); }

// ---- schema and transactions ---------------------------------------------------

void DatabaseImpl::ApplySchema(const nlohmann::json& schema) { ExtendSchema(schema); }

void DatabaseImpl::InOneTransaction(const std::function<void()>& work) {
  // A rollback would also take back what an open session or outer transaction had written, so the
  // work must start with neither open. It also means that this method cannot be called from within
  // its own work.
  if (workspaces().AnyBeingEdited() || store().InWrite())
    throw PlatformError("Cannot run one transaction on " + ShownLocation(location()) +
                        " while one of its edit sessions or transactions is open; end it first");
  // Beginning stays outside the try block: if it fails, there is no transaction to roll back.
  store().BeginWrite();
  try {
    work();
    // The commit is inside the try block, so a commit that fails is cleaned up just like work that
    // throws.
    store().Commit();
  } catch (...) {
    // The storage goes back first, and only then is the memory of this Database brought in line
    // with it. The rethrow then hands the caller the original exception.
    store().Rollback();
    ForgetRolledBack();
    throw;
  }
}

// The inner call runs first: the engine forgets its state, and its result tells the platform
// objects what they must forget in turn.
void DatabaseImpl::ForgetRolledBack() { ForgetRolledBackObjects(ForgetRolledBackState()); }

nlohmann::json DatabaseImpl::Schema() { return StoredCatalog().ToSchema(); }

// Lists the catalog as it was last refreshed. Unlike RowCounts it does not refresh first, so a
// class that another connection has added since may be missing.
std::vector<std::string> DatabaseImpl::ClassNames() {
  std::vector<std::string> out;
  for (const auto& def : catalog().classes) out.push_back(def->name);
  return out;
}

std::string DatabaseImpl::SpatialReference(const std::string& class_name) {
  return ClassByName(class_name).spatial_reference;
}

// These names are what SetMergeRuleSetting stores, and MergeRuleNamed reads them back. The two
// functions must change together, and a changed name would make settings already stored
// unreadable.
const char* MergeRuleName(MergeRule rule) { return rule == MergeRule::kByField ? "field" : "row"; }

// The match is exact, so "Row" gives no value. What that means is left to the caller;
// MergeRuleSetting treats it as damage.
std::optional<MergeRule> MergeRuleNamed(const std::string& name) {
  if (name == "row") return MergeRule::kByRow;
  if (name == "field") return MergeRule::kByField;
  return std::nullopt;
}

MergeRule DatabaseImpl::MergeRuleSetting() {
  const auto stored = store().Meta(kMergeRuleKey);
  // A database without the setting merges by row. An unreadable setting throws instead of falling
  // back to this default, so that merges do not quietly run by another rule than the one chosen.
  if (!stored) return MergeRule::kByRow;
  if (auto rule = MergeRuleNamed(*stored)) return *rule;
  throw DatabaseError(FailureKind::kDamaged, "The database's merge setting " + Quoted(*stored) +
                                                 " is neither \"row\" nor \"field\"");
}

void DatabaseImpl::SetMergeRuleSetting(MergeRule rule) {
  InWriteTransaction(store(), [&] { store().SetMeta(kMergeRuleKey, MergeRuleName(rule)); });
}

std::string DatabaseImpl::Identifier() {
  if (auto stored = store().Meta(kIdentifierKey)) return *stored;
  // Only a database that has no identifier yet gets here. The value made may be dropped again: the
  // transaction below looks once more and replaces it with one stored meanwhile, so all callers
  // end up with the same identifier.
  std::string made = RandomUuid();
  InWriteTransaction(store(), [&] {
    // Another opening may have made one meanwhile; the first one stays.
    if (auto stored = store().Meta(kIdentifierKey)) made = *stored;
    else store().SetMeta(kIdentifierKey, made);
  });
  return made;
}

// ---- versions ------------------------------------------------------------------

std::vector<VersionRecord> DatabaseImpl::Versions() {
  std::vector<VersionRecord> out;
  // Versions the actor may not read are left out without an error, whereas asking for one by name,
  // as in History, throws.
  for (const auto& v : store().Versions())
    if (Allows(v, VersionUse::kRead)) out.push_back({v.name, v.parent, v.number, v.owner, v.access});
  return out;
}

void DatabaseImpl::SetVersionAccess(const std::string& full_name, const std::string& access) {
  if (access != kPrivateAccess && access != kProtectedAccess && access != kPublicAccess)
    throw PlatformError("Invalid access " + Quoted(access) + ": give private, protected or public");
  const std::string what = "make the version " + Quoted(full_name) + " " + access;
  // The record is read, checked and changed in one write transaction, so the rights, the parent
  // and the published state tested are those that hold when the access is written.
  InWriteTransaction(store(), [&] {
    auto record = store().FindVersion(full_name);
    if (!record) throw PlatformError("Cannot " + what + ": there is no version named " + Quoted(full_name));
    RequireUse(*record, VersionUse::kManage, what);
    // An empty parent marks the root version. Protected and public pass this test; only private is
    // refused.
    if (record->parent.empty() && access == kPrivateAccess)
      throw PlatformError("Cannot " + what + ": it is the root version, which every version descends from; "
                          "make it protected so that only its owner edits it");
    // Publish refuses a private version, and this refuses to make a published one private.
    // Together they keep a version from being both, so both checks are needed.
    if (access == kPrivateAccess && publishing_.IsPublished(full_name))
      throw PlatformError("Cannot " + what + ": it is published for GIS clients, whose tables every reader "
                          "reads; unpublish it first");
    store().SetVersionAccess(full_name, access);
  });
}

void DatabaseImpl::SetVersionOwner(const std::string& full_name, const std::string& owner) {
  const std::string what = "hand the version " + Quoted(full_name) + " to " + Quoted(owner);
  if (!IsValidName(owner))
    throw PlatformError("Cannot " + what + ": a user name has letters, digits and underscores, "
                        "starting with a letter or underscore");
  InWriteTransaction(store(), [&] {
    auto record = store().FindVersion(full_name);
    if (!record) throw PlatformError("Cannot " + what + ": there is no version named " + Quoted(full_name));
    // The right to manage comes before the look for the login, so someone who may not manage the
    // version gets that answer first.
    RequireUse(*record, VersionUse::kManage, what);
    // On a server the user is the login, as ResolveActor has it. A version given to a name without
    // a login could not be edited by its owner signing in.
    if (!store().LoginExists(owner))
      throw PlatformError("Cannot " + what + ": the server has no login of that name");
    store().SetVersionOwner(full_name, owner);
  });
}

bool DatabaseImpl::BeingEdited(const std::string& full_name) {
  VersionWorkspace* workspace = FindWorkspace(full_name);
  // The storage is asked only when no workspace here is editing the version. A name without a
  // workspace is no error by itself; it just leaves the answer to the storage.
  return (workspace && workspace->IsBeingEdited()) || store().EditedElsewhere(full_name);
}

std::vector<SavedState> DatabaseImpl::History(const std::string& full_name) {
  std::vector<SavedState> out;
  InReadTransaction(store(), [&] {
    auto version = store().FindVersion(full_name);
    if (!version) throw DatabaseError(FailureKind::kNotFound, "There is no version named " + Quoted(full_name));
    RequireUse(*version, VersionUse::kRead, "read the history of " + Quoted(full_name));
    for (auto& record : store().History(full_name))
      out.push_back({std::move(record.kind), std::move(record.label), std::move(record.author),
                     std::move(record.acted_by), std::move(record.time), record.rows});
  });
  // The creation is expected as the last entry, so the list runs from newest to oldest. When it is
  // missing, an entry of kind "unknown" stands for the unrecorded start: two saves without a
  // creation give three entries. Its row count of -1 means not known, as 0 would be a real count.
  // The test for an empty list must come first, since back() needs an element.
  if (out.empty() || out.back().kind != "create") out.push_back({"unknown", "", "", "", "", -1});
  return out;
}

std::vector<ClassRowCount> DatabaseImpl::RowCounts(const std::string& full_name) {
  RefreshCatalog();  // with the classes other connections added
  RowCountTable counts;
  InReadTransaction(store(), [&] {
    auto version = store().FindVersion(full_name);
    if (!version) throw DatabaseError(FailureKind::kNotFound, "There is no version named " + Quoted(full_name));
    RequireUse(*version, VersionUse::kRead, "count the rows of " + Quoted(full_name));
    counts = VersionRowCounts(*this, *version);
  });
  std::vector<ClassRowCount> out;
  for (const auto& def : catalog().classes) {
    // The count starts at zero and is added to the result either way, so a class without counted
    // rows is still listed. The last value tells whether the class has a build status at all,
    // without which the split by status says little.
    ClassRowCount count{def->name, 0, BuildStatusIndex(*def) >= 0};
    if (auto found = counts.find(def->id); found != counts.end()) {
      const auto& buckets = found->second;
      // The total takes in all buckets, deleted ones too: with 5 design, 1 deleted, 20 as built
      // and 2 other, rows is 28.
      for (std::int64_t rows : buckets) count.rows += rows;
      count.design = buckets[kDesignStatus];
      count.deleted = buckets[kDeletedStatus];
      count.as_built = buckets[kAsBuiltStatus];
      count.other = buckets[kOtherStatus];
    }
    out.push_back(std::move(count));
  }
  return out;
}

std::vector<std::pair<std::string, std::int32_t>> DatabaseImpl::ReconcileConflicts(const std::string& full_name,
                                                                                   const std::string& target,
                                                                                   MergeRule rule) {
  RefreshCatalog();  // with the classes other connections added
  std::vector<std::pair<std::string, std::int32_t>> rows;
  InReadTransaction(store(), [&] {
    // Both versions must be readable by the actor, and the message names the whole reconcile
    // whichever of the two is refused.
    const auto readable = [&](const std::string& name) {
      auto version = store().FindVersion(name);
      if (!version) throw DatabaseError(FailureKind::kNotFound, "There is no version named " + Quoted(name));
      RequireUse(*version, VersionUse::kRead, "reconcile " + Quoted(full_name) + " with " + Quoted(target));
      return *version;
    };
    // Both heads are read in the same transaction as the merge, so they belong to one moment. The
    // merge result is used only for its conflicts; nothing is stored and neither head moves.
    const VersionRecordRow ours = readable(full_name), theirs = readable(target);
    // As a reconcile of an edit session that sits on the saved head merges.
    const MergeResult merged = Merge(*this, LoadLineage(ours.head), Overlay(), theirs.head, rule);
    for (const auto& [class_id, oids] : merged.conflicts)
      for (std::int32_t oid : oids) rows.emplace_back(ClassById(class_id).name, oid);
  });
  return rows;
}

Ptr<platform::Object> DatabaseImpl::OpenVersionWorkspace(const std::string& full_name) {
  VersionWorkspace* workspace = FindWorkspace(full_name);
  if (!workspace) throw DatabaseError(FailureKind::kNotFound, "There is no version named " + Quoted(full_name));
  // The rights are checked after the lookup, so an unknown name gives "not found" and not an
  // access error.
  RequireUse(full_name, VersionUse::kRead, "open the version " + Quoted(full_name));
  return workspace->Handle();
}

Ptr<platform::Object> DatabaseImpl::OpenUnversionedWorkspace() {
  return workspaces().Unversioned().Handle();
}

Ptr<platform::Object> DatabaseImpl::OpenCommonAncestorWorkspace(const std::string& version, const std::string& other) {
  std::vector<StateId> mine, theirs;
  InReadTransaction(store(), [&] {
    // The pairs hold pointers, so that each round fills the caller's own list. Reading both
    // ancestries in one transaction keeps them from being taken on either side of another
    // connection's save.
    for (auto [name, states] : {std::pair{&version, &mine}, std::pair{&other, &theirs}}) {
      auto record = store().FindVersion(*name);
      if (!record) throw DatabaseError(FailureKind::kNotFound, "There is no version named " + Quoted(*name));
      RequireUse(*record, VersionUse::kRead, "read the version " + Quoted(*name));
      *states = store().Ancestry(record->head);
    }
  });
  const Lineage lineage(mine);
  // The depth is an index into the states of the first version, and negative when the two have
  // none in common. With states 1, 4, 7 on one side and 1, 4, 9 on the other, the common ancestor
  // is state 4.
  const int depth = CommonAncestorDepth(lineage, theirs);
  if (depth < 0)
    throw PlatformError("The versions " + Quoted(version) + " and " + Quoted(other) + " share no state");
  // The snapshot is loaded from the ancestor state itself, not from the head of either version.
  auto snapshot = workspaces().NewSnapshot(version, LoadLineage(lineage.States()[depth]),
                                           "as it stood at its common ancestor with " + Quoted(other));
  return snapshot->Handle();
}

// ---- consistency check and storage use -------------------------------------------

std::vector<CheckProblem> DatabaseImpl::CheckProblems() {
  std::vector<CheckProblem> problems;
  // One snapshot: a save or post committed meanwhile by another editor
  // must not make a head look missing.
  RefreshCatalog();  // the classes another connection added have counts too
  InReadTransaction(store(), [&] {
    // Findings are collected, not thrown. Row counts are compared only when this pass found
    // nothing, so an empty result means that both passes ran.
    CheckStoredModel(store(), catalog(), problems);
    // Counting the rows of a damaged database would only repeat its damage.
    if (problems.empty()) CheckRowCounts(*this, problems);
  });
  return problems;
}

std::optional<StorageUse> DatabaseImpl::Unreachable() {
  // Edit sessions may stay open here, unlike for Vacuum; only a write transaction is refused.
  if (store().InWrite())
    throw PlatformError("Cannot measure the unreachable storage of " + ShownLocation(location()) + " inside a transaction");
  return MeasureUnreachable(workspaces().HeldStates());
}

VacuumReport DatabaseImpl::Vacuum() {
  if (workspaces().AnyBeingEdited() || store().InWrite())
    throw PlatformError("Cannot vacuum " + ShownLocation(location()) + " while one of its edit sessions or transactions is open; end it first");
  // The states the workspaces hold are passed on just as in Unreachable, so the measure and the
  // vacuum start from the same set.
  return ReclaimForVacuum(workspaces().HeldStates());
}

// ---- run records ---------------------------------------------------------------------

void DatabaseImpl::SetVersionChangeObserver(std::function<void(const VersionChange&)> observer) {
  versions().SetObserver(std::move(observer));
}

void DatabaseImpl::AfterCommit(std::function<void()> fn) { store().AfterCommit(std::move(fn)); }

std::map<std::string, std::string> DatabaseImpl::RunRecords() {
  std::map<std::string, std::string> records;
  const std::string prefix = kRunRecordPrefix;
  // The prefix is cut off again, so callers see the names they gave to PutRunRecord.
  for (auto& [key, text] : store().MetaWithPrefix(prefix)) records.emplace(key.substr(prefix.size()), std::move(text));
  return records;
}

void DatabaseImpl::PutRunRecord(const std::string& name, const std::string& text) {
  InWriteTransaction(store(), [&] { store().SetMeta(kRunRecordPrefix + name, text); });
}

void DatabaseImpl::RemoveRunRecord(const std::string& name) {
  InWriteTransaction(store(), [&] { store().DeleteMeta(kRunRecordPrefix + name); });
}

// The flag says whether to set or release the mark. The result tells the caller whether the mark
// was obtained and must be looked at; ReleaseRunMark has no use for it.
bool DatabaseImpl::HoldRunMark(const std::string& version) { return store().MarkRun(version, true); }
void DatabaseImpl::ReleaseRunMark(const std::string& version) { store().MarkRun(version, false); }
bool DatabaseImpl::RunMarkedElsewhere(const std::string& version) { return store().RunMarkedElsewhere(version); }


Ptr<platform::DataChanges> DatabaseImpl::NewDataChanges() { return NewDataChangesObject(Self()); }

void RegisterCreatableClasses() {
  // The factories capture nothing and build a new object on each call. A DataChanges made this way
  // starts without a database, whereas NewDataChanges ties it to the one it is called on.
  platform::RegisterCreatableClass("ObjectSet", [] { return std::make_shared<ObjectSetObject>(); });
  platform::RegisterCreatableClass("DataChanges", [] { return NewDataChangesObject(nullptr); });
}

}  // namespace geodb
