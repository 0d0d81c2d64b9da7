// The versioned spatial database engine: the entry point that hosts and tools
// use to open a database. Everything else is reached through the platform
// interfaces (quillmark/platform/geodatabase.h) of the objects it hands out.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "quillmark/platform/geodatabase.h"

namespace geodb {

namespace platform = quillmark::platform;

struct OpenOptions {
  // The connection's user, owner of the versions it creates ("USER.name").
  // Letters, digits and underscores. On a file it is a label; empty: the
  // operating system's login name. On a server the user is the login
  // (session_user); a user naming someone else is refused, unless the login
  // administers the database, which then acts for that user (with that
  // user's rights, recorded in the history as acted for).
  std::string user;
};

// What a user does with a version: read it (open, list, create a child),
// edit it (edit, save into, post into) or manage it (delete it, change its
// access or owner).
enum class VersionUse { kRead, kEdit, kManage };

// Who may use a version besides its owner (VersionRecord::access).
inline constexpr const char* kPrivateAccess = "private";      // nobody: only the owner sees and uses it
inline constexpr const char* kProtectedAccess = "protected";  // everyone reads it; only the owner edits it
inline constexpr const char* kPublicAccess = "public";        // everyone reads and edits it

// One problem check found: its kind ("integrity", "catalog", "versions",
// "states", "entries", "images", "counters"), what it concerns (a version,
// a state, a class and object ID) and a sentence describing it.
struct CheckProblem {
  std::string kind;
  std::string where;
  std::string text;
};

// Storage that nothing can read any more: states no version reaches and no
// open edit session or connection holds, and the row images only they name.
struct StorageUse {
  std::int64_t states = 0;
  std::int64_t images = 0;
  std::int64_t image_bytes = 0;
};

// A table whose space vacuum could not give back: on a server, one the
// connection's role may not vacuum because another role owns it.
struct UncompactedTable {
  std::string table;   // "quillmark.images"
  std::string owner;   // the role that owns it
  std::string reason;  // the server's own account
};

struct VacuumReport {
  StorageUse reclaimed;
  // Another connection had the database open: only the states of edit
  // sessions whose connections are gone were reclaimed, and the file was
  // not compacted.
  bool others_connected = false;
  // The tables that were not compacted although compacting was tried; what
  // was reclaimed in them stays theirs, for their new rows.
  std::vector<UncompactedTable> uncompacted;
};

// How a reconcile (and a post or save that must merge) settles a row that
// both sides updated since their common ancestor. By row, the default and
// what the add-in's own reconcile uses, that row is a conflict. By field, the
// fields each side changed are taken together (the shape counts as a field),
// and the row is a conflict only when both changed one field to different
// values. Either way an update against a delete is a conflict.
enum class MergeRule { kByRow, kByField };
// "row" or "field", as commands and the stored setting name them.
const char* MergeRuleName(MergeRule rule);
// The rule of that name; nothing for any other text.
std::optional<MergeRule> MergeRuleNamed(const std::string& name);

struct VersionRecord {
  std::string name;    // full name
  std::string parent;  // full name; empty for the root version
  // Unique in the database and never given to another version: a version
  // deleted and created again under its name has a new number.
  std::int64_t number = 0;
  std::string owner;   // the user it belongs to
  std::string access;  // kPrivateAccess, kProtectedAccess or kPublicAccess
};

// How many rows of one class a version holds, and, in a class with a
// BUILDSTATUS field, how many of them hold each build status (null, other
// texts and values of other kinds under other).
struct ClassRowCount {
  std::string class_name;
  std::int64_t rows = 0;
  bool has_build_status = false;
  std::int64_t design = 0, deleted = 0, as_built = 0, other = 0;
};

// One saved state of a version: when and by whom it was saved, what saved
// it, and how many rows it records.
struct SavedState {
  // "create" (the version was made; label: "from PARENT"), "edit" (an edit
  // session; label: its operations' labels), "reconcile" (a session that
  // reconciled; label: "with TARGET" and its operations' labels), "post"
  // (label: "from VERSION" in the target, "to TARGET" in the version
  // posted), or "unknown": states saved before the history was kept.
  std::string kind;
  std::string label;
  std::string user;  // empty when unknown
  // The login of the administrator who acted for user; empty when user
  // acted themselves.
  std::string acted_by;
  std::string time;  // UTC, "YYYY-MM-DDTHH:MM:SSZ"; empty when unknown
  // The rows it records: edited by the session, the version's own edits on
  // top of the target after a reconcile, carried by a post; -1 when unknown.
  std::int64_t rows = -1;
};

// A version published for GIS clients (Database::Publish): the schema of its
// tables, and the table of each class.
struct Publication {
  std::string version;  // full name
  std::string schema;
  struct Table {
    std::string class_name;
    std::string table;
    int srid = 0;  // of its geometry column; 0 for none or a class without shapes
  };
  std::vector<Table> tables;
};

// A change to a version that a Database makes, told to its change observer.
struct VersionChange {
  enum class Kind { kCreated, kSaved, kPosted, kDeleted };
  Kind kind;
  std::string version;  // the version created, saved, posted or deleted (full name)
  // kCreated: its parent; kPosted: the target; kSaved: the version the saved
  // edit session was last reconciled with (empty when it was not).
  std::string other;
};

class Database : public std::enable_shared_from_this<Database> {
 public:
  // Creates a new database at location (a file path) with the root version
  // "DEFAULT"; fails when something is already there.
  static std::shared_ptr<Database> Create(const std::string& location, const OpenOptions& options = {});
  // Opens an existing database; fails with a clear description when the file
  // is missing or is not a database of ours.
  static std::shared_ptr<Database> Open(const std::string& location, const OpenOptions& options = {});
  virtual ~Database() = default;

  virtual const std::string& User() const = 0;

  // Adds the classes, fields, feature datasets, relationship classes,
  // annotation classes and networks of a schema document (the JSON format of
  // `cartoval schema`), in one transaction; fails naming what is wrong.
  virtual void ApplySchema(const nlohmann::json& schema) = 0;

  // Runs work as one write transaction: everything it changes through this
  // Database (the schema, versions, the edit sessions it saves) is saved
  // together when it returns, and nothing of it when it fails (an edit
  // session it leaves open is then dropped). It holds the write lock
  // throughout: other editors' writes wait for it (up to the busy timeout).
  // Fails, changing nothing, while an edit session of this Database is open
  // or when another editor holds the write lock.
  virtual void InOneTransaction(const std::function<void()>& work) = 0;

  // The workspace of a version: offers Workspace, VersionedWorkspace,
  // FeatureWorkspace, DatasetWorkspace, WorkspaceEdit, Dataset, Version and
  // VersionEdit. One object per version and Database, so identity holds.
  // Fails when there is no version of that full name.
  virtual platform::Ptr<platform::Object> OpenVersionWorkspace(const std::string& full_name) = 0;
  // The database without versions: edits apply to the root directly; the
  // object offers no version facets.
  virtual platform::Ptr<platform::Object> OpenUnversionedWorkspace() = 0;

  // The rows as two versions last shared them: a read-only workspace
  // (FeatureWorkspace, DatasetWorkspace) at the common ancestor of their
  // saved heads, the base that a reconcile of one with the other compares
  // both with. Fails naming a version that does not exist.
  virtual platform::Ptr<platform::Object> OpenCommonAncestorWorkspace(const std::string& version,
                                                                      const std::string& other) = 0;

  // Every version the user may see, parents before children: all but the
  // private versions of others.
  virtual std::vector<VersionRecord> Versions() = 0;
  // Owners and access. A version belongs to the user who created it, who
  // reads and uses it whatever its access; others read it unless it is
  // private and edit, save or post into it only when it is public. Its
  // owner or an administrator of the database (on a server) changes its
  // access, hands it to another owner or deletes it. Every refusal
  // (number kAccessRefusedErrorNumber) names the version, its owner and its
  // access, and changes nothing. On a server the server itself holds every
  // login to these rules; on a file they hold between the users' labels.
  // Sets the access (kPrivateAccess, ...); the root version cannot be
  // private, as every version descends from it.
  virtual void SetVersionAccess(const std::string& full_name, const std::string& access) = 0;
  // Hands the version to owner (on a server, an existing login).
  virtual void SetVersionOwner(const std::string& full_name, const std::string& owner) = 0;
  // Fails with the refusal those rules give, changing nothing, unless the
  // user may use the version so; what names the work ("post X and delete
  // it"), for work of several steps that must not stop half-way.
  virtual void RequireVersionUse(const std::string& full_name, VersionUse use, const std::string& what) = 0;
  // Whether an edit session of the version is open, through this Database
  // or through another connection.
  virtual bool BeingEdited(const std::string& full_name) = 0;
  // The saved history of a version, newest first; it ends with its
  // creation, or, in a database made before the history was kept, with one
  // "unknown" entry for what was saved before. Fails when there is no
  // version of that full name.
  virtual std::vector<SavedState> History(const std::string& full_name) = 0;
  // The rows of every class the version's saved head holds, in the order
  // the classes were added: read from the counts the database keeps with
  // every save, post, reconcile and edit, so the cost follows the classes,
  // not the rows. Fails when there is no version of that full name or the
  // user may not read it.
  virtual std::vector<ClassRowCount> RowCounts(const std::string& full_name) = 0;
  // The rows (class name, object ID, in class order) that a reconcile of
  // the version's saved head with target by rule would leave in conflict,
  // found in one read without an edit session and without writing
  // anything, so also where nothing may be written (a standby). Fails when
  // either version does not exist or the user may not read it.
  virtual std::vector<std::pair<std::string, std::int32_t>> ReconcileConflicts(const std::string& full_name,
                                                                               const std::string& target,
                                                                               MergeRule rule) = 0;
  // The schema document (the JSON format of ApplySchema) that builds the
  // database's classes, relationships, networks and feature datasets as
  // they stand, each list in the order they were added.
  virtual nlohmann::json Schema() = 0;
  // The class names in class-ID order.
  virtual std::vector<std::string> ClassNames() = 0;

  // Watches every change of a version made through this Database. The
  // observer runs inside the write transaction of the change, so what it
  // records (PutRunRecord) commits with the change or not at all, and a
  // failure it throws fails the change. Empty: nothing watches.
  virtual void SetVersionChangeObserver(std::function<void(const VersionChange&)> observer) = 0;
  // Runs fn once the write transaction open now has committed (at once when
  // none is open), so that it runs with no lock of the database held; a
  // rollback drops it.
  virtual void AfterCommit(std::function<void()> fn) = 0;

  // Records of runs that take several steps (a host's record of what a run
  // of the selective carry has done so far), kept in the database under a
  // name each, so that a run cut short can be found and finished or undone.
  // Each is written in the write transaction open at the time (the change an
  // observer is told of), otherwise in one of its own.
  virtual std::map<std::string, std::string> RunRecords() = 0;
  virtual void PutRunRecord(const std::string& name, const std::string& text) = 0;
  virtual void RemoveRunRecord(const std::string& name) = 0;
  // The mark of a run on a version: one holder at a time, held until it is
  // released or this Database closes (a killed process holds none), so a
  // record whose version nobody marks belongs to a run that is over.
  // HoldRunMark answers false when another Database holds it, or there is
  // no such version.
  virtual bool HoldRunMark(const std::string& version) = 0;
  virtual void ReleaseRunMark(const std::string& version) = 0;
  virtual bool RunMarkedElsewhere(const std::string& version) = 0;

  // Verifies everything stored: the backend's own integrity check, the
  // version and state trees, every entry and every row image a version
  // reaches (decoded, each value of its field's kind, shapes valid for the
  // class) and the object-ID counters; one problem per damage found.
  virtual std::vector<CheckProblem> CheckProblems() = 0;
  // The texts of CheckProblems.
  std::vector<std::string> Check() {
    std::vector<std::string> texts;
    for (auto& problem : CheckProblems()) texts.push_back(std::move(problem.text));
    return texts;
  }
  // What Vacuum would reclaim when no other connection is open; nothing
  // while another writer holds the write lock (it is measured by a reclaim
  // that is rolled back, and never waits) or on a server that only reads.
  virtual std::optional<StorageUse> Unreachable() = 0;
  // Reclaims the states no version reaches and no edit session or
  // connection holds, with the row images only they name, and gives the
  // space back to the file system. The states of edit sessions that ended
  // without closing (a failure, a discard, a killed process) are reclaimed
  // anyway when they end or at the next opening; this also takes what
  // versions left behind (an old head after a reconcile, a deleted
  // version), which a connection open elsewhere may still read, and so
  // only while no other connection is open. Fails while an edit session
  // or transaction of this Database is open.
  virtual VacuumReport Vacuum() = 0;

  // The spatial reference text a schema gave the class (empty when none);
  // fails naming the class when there is none of that name.
  virtual std::string SpatialReference(const std::string& class_name) = 0;

  // For a class that has never handed out an object ID (one just created):
  // hands out every ID from 1 to highest at once, so that rows can be
  // created under those IDs (Table::CreateRowWithID) and the class's next
  // new row comes after them; an import keeps its source's feature IDs so.
  // Fails naming the class when it has handed out IDs before, or when
  // highest leaves it no ID for new rows.
  virtual void ClaimObjectIDsThrough(const std::string& class_name, std::int32_t highest) = 0;

  // The rule a host's own reconcile commands merge by when they are given
  // none (kept in the database, kByRow until set); the engine applies it
  // only where a host asks (MergeRuleChoice), so the add-in's reconcile
  // stays by row. Setting it is one write transaction.
  virtual MergeRule MergeRuleSetting() = 0;
  virtual void SetMergeRuleSetting(MergeRule rule) = 0;

  // The database's stable identifier: a random UUID made and stored the
  // first time it is asked for, the same for every later opening of the
  // database (and for copies of its file).
  virtual std::string Identifier() = 0;

  // A DataChanges object bound to this database (the creatable "DataChanges"
  // finds the database by the version names it is given instead).
  virtual platform::Ptr<platform::DataChanges> NewDataChanges() = 0;

  // Publishing, on a PostgreSQL server with PostGIS. Publish makes, in
  // schema (empty: the version's name in lower case, "." as "_"), one
  // table per class of the version's rows: the object ID as its key, the
  // fields as typed columns, the shape as a geometry with the class's SRID
  // and a spatial index; every role reads them, none writes them. Every
  // later save, reconcile or post that moves the version's head writes the
  // rows it changed into them in the same transaction. Publishing a version
  // again makes its tables anew. Only an administrator of the database
  // publishes; a private version, a file, or a database without PostGIS is
  // refused, saying why (and how to add PostGIS). A published version
  // cannot be deleted until Unpublish drops its tables.
  virtual Publication Publish(const std::string& full_name, const std::string& schema) = 0;
  virtual void Unpublish(const std::string& full_name) = 0;
  // Every published version, by name.
  virtual std::vector<Publication> Publications() = 0;
};

// Offered by every class object of a workspace beside the platform facets:
// the object IDs of the rows the workspace reads, in ascending order.
class ClassContents : public virtual platform::Object {
 public:
  QM_FACET(ClassContents);
  virtual std::vector<std::int32_t> ObjectIDs() = 0;
  // The same object IDs handed to fn one by one, without holding the list
  // (for tables too large to list); fn may read rows but must neither list
  // a class nor edit.
  virtual void ForEachObjectID(const std::function<void(std::int32_t oid)>& fn) = 0;
  // The rows themselves, in the same order and on the same terms: each is
  // read along with the listing, thousands in a few statements, instead of
  // being looked up again by its object ID. fn answers whether to go on: a
  // pass that stops (the first rows of a large class) reads no further.
  virtual void ForEachRow(const std::function<bool(const platform::Ptr<platform::Row>& row)>& fn) = 0;
  // The value of one field (by its position) of each of those rows, on the
  // same terms, without decoding the rest of the row.
  virtual void ForEachValue(std::int32_t field_index,
                            const std::function<void(std::int32_t oid, const platform::Value& value)>& fn) = 0;
  // The rows of these object IDs (ascending) that the workspace reads, in
  // that order, read in bulk; an object ID it has no row of is passed over.
  virtual std::vector<platform::Ptr<platform::Row>> RowsOf(const std::vector<std::int32_t>& oids) = 0;
};

// Offered by every feature class object of a workspace beside the platform
// facets: its rows found by where their shapes lie, through the spatial
// index the database keeps of every feature class, so that a reader of an
// area reads what lies in it, not the class. Every version is answered so,
// and the open edit operation's rows as they stand.
class SpatialContents : public virtual platform::Object {
 public:
  QM_FACET(SpatialContents);
  // A rectangle that holds the shape of every row the workspace reads: the
  // extent of every shape the class has held in any version (so it may be
  // larger than the rows' own); nothing when the class never held one.
  virtual platform::Ptr<platform::Envelope> StoredExtent() = 0;
  // The rows the workspace reads whose shape's bounding box meets area
  // (edges included), in ascending object-ID order, read in bulk; a row
  // without a shape is never among them. fn may read rows but must neither
  // list a class nor edit.
  virtual void ForEachRowMeeting(const platform::Envelope& area,
                                 const std::function<void(const platform::Ptr<platform::Row>& row)>& fn) = 0;
  // Their object IDs, in ascending order.
  virtual std::vector<std::int32_t> ObjectIDsMeeting(const platform::Envelope& area) = 0;
};

// Offered by DataChanges objects beside the platform facet: the object IDs
// of one class's differences of one kind (platform::kDifference...) as Init
// took them, in ascending order, without reading a row. For callers that
// need no rows: a cursor reads each row as it stands when it hands it out
// and passes over those gone since Init, which costs a row read each.
class DifferenceObjectIDs : public virtual platform::Object {
 public:
  QM_FACET(DifferenceObjectIDs);
  virtual std::vector<std::int32_t> ObjectIDs(const std::string& class_name, std::int32_t kind) = 0;
};

// Offered by a version's workspace beside the platform facets: takes back
// the last reconcile of its edit session (and what was done in the session
// since), so that the session is again as it stood just before, its edit
// operations included. Saved then, the version keeps its own rows where
// the reconcile met conflicts, and a later reconcile meets them again.
class ReconcileUndo : public virtual platform::Object {
 public:
  QM_FACET(ReconcileUndo);
  // Fails when the session has no reconcile to take back: none since it
  // started, a post since, or no session at all.
  virtual void UndoReconcile() = 0;
};

// Offered by a version's workspace beside the platform facets: the rule
// (see MergeRule) by which its open edit session's reconciles merge, and a
// post or save of the session that finds its target moved. Every session
// starts by row; the choice lasts until the session ends.
class MergeRuleChoice : public virtual platform::Object {
 public:
  QM_FACET(MergeRuleChoice);
  // Fails when the version is not being edited.
  virtual void SetMergeRule(MergeRule rule) = 0;
  virtual MergeRule SessionMergeRule() = 0;
};

// A geometry from WKT text (see geodb/geometry.h); fails naming the text.
platform::Ptr<platform::Geometry> GeometryFromWKT(const std::string& wkt);

// Registers the database's creatable classes (DataChanges, ObjectSet) with
// the platform runtime; safe to call more than once.
void RegisterCreatableClasses();

}  // namespace geodb
