// The storage backend of the engine: the few persistent records the version
// model needs (metadata, versions, the state tree, row images, state entries,
// key index, object-ID counters). The core never writes SQL; each backend
// (one folder each under storage/) implements this interface with portable
// SQL, bound values and quoted identifiers; open_storage.h picks one from
// the location. Its methods come in three groups: the records, the
// coordination between connections, and maintenance.
#pragma once

#include <cstdint>
#include <compare>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geodb/database.h"
#include "geodb/internals.h"
#include "geodb/storage/published_tables.h"

namespace geodb {

// The ids of the version model, each a type of its own, so a state is never
// passed where a revision is meant. 0 is none.
template <class Tag>
struct Id {
  std::int64_t value = 0;
  constexpr Id() = default;
  constexpr explicit Id(std::int64_t v) : value(v) {}
  constexpr explicit operator bool() const { return value != 0; }
  friend constexpr auto operator<=>(const Id&, const Id&) = default;
};
using StateId = Id<struct StateTag>;      // one state of the state tree
using Revision = Id<struct RevisionTag>;  // the identity of one row image

struct VersionRecordRow {
  std::string name;
  std::string parent;  // empty for the root version
  StateId head;
  std::int64_t number = 0;  // given on insert, never to another version (ignored by InsertVersion)
  std::string owner;
  std::string access;  // "private", "protected" or "public" (see geodb/database.h)
};

// One row image as stored: content is empty for a tombstone (a delete).
struct StoredImage {
  Revision rev;
  std::int32_t class_id = 0;
  std::int32_t oid = 0;
  Revision prev;
  std::optional<std::string> content;
};

// A row image to store: content is empty for a tombstone (a delete). The
// content is read during the call only.
struct NewImage {
  std::int32_t class_id = 0;
  std::int32_t oid = 0;
  Revision prev;
  std::optional<std::string_view> content;
};

// A state's entry: in this state, that row is the image rev.
struct StateEntry {
  std::int32_t class_id = 0;
  std::int32_t oid = 0;
  Revision rev;
};

// One change of a version's head, as the version's history keeps it.
struct HistoryRecord {
  std::string version;
  StateId state;       // the head it set
  std::string kind;    // what set it: "create", "edit", "reconcile", "post"
  std::string label;   // the operations' labels, or the other version
  std::string author;  // the connection's user
  // The login of the administrator who acted for author; empty when author
  // acted themselves.
  std::string acted_by;
  std::string time;    // UTC, "YYYY-MM-DDTHH:MM:SSZ"
  std::int64_t rows = 0;
};

// Where a row has entries: (state, rev) pairs.
struct RowEntry {
  StateId state;
  Revision rev;
  bool deleted = false;  // the image is a tombstone (filled by ForEachClassEntry)
};

// A version's kept count of the rows of one class in one build-status
// bucket (see engine/row_counts.h).
struct RowCount {
  std::int32_t class_id = 0;
  int status = 0;
  std::int64_t rows = 0;
};

// An entry of the key index: the image rev of class holds key (an encoded
// value) in field.
struct KeyEntry {
  std::int32_t class_id = 0;
  std::string field;
  std::string key;
  Revision rev;
};

// A rectangle in the coordinates of the shapes, edges included.
struct ShapeArea {
  double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
  bool operator==(const ShapeArea&) const = default;
};

// The bounding box of a stored image's shape, as the spatial index keeps it.
struct ShapeBox {
  Revision rev;
  std::int32_t class_id = 0;
  std::int32_t oid = 0;
  ShapeArea box;
};

class Storage {
 public:
  virtual ~Storage() = default;

  // ==== Records: the stored data (metadata, versions and their history,
  // states, row images, entries, the key index, object-ID counters).

  virtual std::optional<std::string> Meta(const std::string& key) = 0;
  virtual void SetMeta(const std::string& key, const std::string& value) = 0;
  virtual void DeleteMeta(const std::string& key) = 0;
  // Every (key, value) whose key starts with prefix, ordered by key.
  virtual std::vector<std::pair<std::string, std::string>> MetaWithPrefix(const std::string& prefix) = 0;

  virtual std::vector<VersionRecordRow> Versions() = 0;  // in creation order
  virtual std::optional<VersionRecordRow> FindVersion(const std::string& name) = 0;
  virtual void InsertVersion(const VersionRecordRow& version) = 0;
  virtual void SetVersionHead(const std::string& name, StateId head) = 0;
  virtual void SetVersionAccess(const std::string& name, const std::string& access) = 0;
  virtual void SetVersionOwner(const std::string& name, const std::string& owner) = 0;
  // Removes the version, its history and its row counts.
  virtual void DeleteVersion(const std::string& name) = 0;

  // The row counts kept per version (engine/row_counts.h): how many rows of
  // each class in each build-status bucket the version's head holds, kept
  // by every head move in its write transaction. Buckets not listed hold
  // none.
  virtual std::vector<RowCount> RowCounts(const std::string& version) = 0;
  // Adds deltas to the version's counts (a negative delta: fewer rows).
  virtual void AddRowCounts(const std::string& version, const std::vector<RowCount>& deltas) = 0;
  // The counts of from become to's as well (a version made at from's head).
  virtual void CopyRowCounts(const std::string& from, const std::string& to) = 0;
  // Removes every version's counts, before they are counted anew.
  virtual void ClearRowCounts() = 0;

  // The version's history: appended in the write transaction that moves its
  // head; read newest first. A database made before the history was kept
  // gets its record table with the first record.
  virtual void AddHistory(const HistoryRecord& record) = 0;
  virtual std::vector<HistoryRecord> History(const std::string& version) = 0;

  // parent 0: a root state.
  virtual StateId InsertState(StateId parent) = 0;
  // The state and its ancestors, the state first, the root last; fails when
  // the chain does not end at a root (a missing parent, or a parent that is
  // not older than its child, as in a cycle).
  virtual std::vector<StateId> Ancestry(StateId state) = 0;
  // How many rows have an entry in the states from top down to, without,
  // since (down to the root when since is not below top).
  virtual std::int64_t CountRows(StateId top, StateId since) = 0;
  // Every state with its parent (for the consistency check).
  virtual std::vector<std::pair<StateId, StateId>> AllStates() = 0;

  // The writes of many rows are one call each, so a backend can send them
  // in bulk: a save of many edits costs about what writing its rows does.
  // Stores the images; answers their revisions, in the order of images.
  virtual std::vector<Revision> InsertImages(const std::vector<NewImage>& images) = 0;
  virtual std::optional<StoredImage> Image(Revision rev) = 0;
  // The images of revs that exist, handed to fn in no order (fn may take
  // them over): many images in a few statements.
  virtual void ForEachImage(const std::vector<Revision>& revs, const std::function<void(StoredImage&&)>& fn) = 0;

  // Adds or replaces the state's entries of those rows; the entries name
  // distinct rows.
  virtual void PutEntries(StateId state, const std::vector<StateEntry>& entries) = 0;
  virtual std::vector<RowEntry> RowEntries(std::int32_t class_id, std::int32_t oid) = 0;
  // The entries of each row of rows (class ID, object ID), handed to fn in
  // no order: RowEntries for many rows in a few statements.
  virtual void ForEachEntryOfRows(const std::vector<std::pair<std::int32_t, std::int32_t>>& rows,
                                  const std::function<void(std::int32_t class_id, std::int32_t oid,
                                                           const RowEntry& entry)>& fn) = 0;
  // The images the entries of state name, one per entry, in no order: what
  // the state wrote, read in one pass.
  virtual void ForEachImageOfState(StateId state, const std::function<void(const StoredImage&)>& fn) = 0;
  // The entries of state when it has at most limit of them; nothing when it
  // has more (what is read stops just past the limit).
  virtual std::optional<std::vector<StateEntry>> SmallStateEntries(StateId state, std::size_t limit) = 0;
  // Adds the entries of the states from to state into, replacing the
  // entries into has for the same rows; where several of from hold a row,
  // the last one's entry is taken. The entries never pass through memory,
  // and the cost follows the entries copied, not what into holds already.
  virtual void CopyEntries(const std::vector<StateId>& from, StateId into) = 0;
  // Every entry of a class, ordered by object ID, with whether its image is
  // a tombstone; fn answers whether to go on, and nothing more is read once
  // it says no.
  virtual void ForEachClassEntry(std::int32_t class_id,
                                 const std::function<bool(std::int32_t oid, const RowEntry&)>& fn) = 0;
  // Entries whose image is missing or belongs to another row.
  virtual std::vector<std::string> DanglingEntries() = 0;

  // Key index: images of class whose field holds key (an encoded value).
  virtual void PutKeys(const std::vector<KeyEntry>& keys) = 0;
  virtual std::vector<StoredImage> ImagesWithKey(std::int32_t class_id, const std::string& field,
                                                 const std::string& key) = 0;
  // Every stored image of the class, handed to fn one at a time.
  virtual void ForEachImageOfClass(std::int32_t class_id, const std::function<void(const StoredImage&)>& fn) = 0;

  // Spatial index: the bounding boxes of the images' shapes, per class (an
  // image without a shape, such as a tombstone, has none). Images keep
  // their boxes until DeleteImages removes both.
  virtual void PutShapeBoxes(const std::vector<ShapeBox>& boxes) = 0;
  // Images whose shapes are those of the images they replace (image, prev):
  // each shares the box of its prev (or the one its prev shares), which
  // costs a row instead of an insertion into the tree. An image in use
  // keeps its prev chain in use (see ImagesNotInUse), so the box it shares
  // stays.
  virtual void PutSharedShapeBoxes(const std::vector<std::pair<Revision, Revision>>& images_and_prevs) = 0;
  // The row and image of every box of the class that meets area, the
  // images sharing it included, in no order: images of every state, which
  // a reader filters through its lineage.
  virtual void ForEachImageInArea(std::int32_t class_id, const ShapeArea& area,
                                  const std::function<void(std::int32_t oid, Revision rev)>& fn) = 0;
  // The extent of every box the class has been given (those removed since
  // included); nothing when it has had none.
  virtual std::optional<ShapeArea> ShapeExtent(std::int32_t class_id) = 0;
  // Every stored image of the class that has content, with the box the
  // index keeps for it (its own, or the one it shares) when that box is of
  // the image's class and row; for the check that the index holds every
  // shape as it is.
  virtual void ForEachImageWithShapeBox(
      std::int32_t class_id,
      const std::function<void(const StoredImage& image, const std::optional<ShapeArea>& box)>& fn) = 0;

  // Object-ID counters: one per class; the next ID to hand out.
  virtual void CreateCounter(std::int32_t class_id) = 0;
  // Reserves count IDs and answers the first.
  virtual std::int32_t ReserveObjectIDs(std::int32_t class_id, std::int32_t count) = 0;
  // Gives back the unused tail [from, end) when nobody reserved after it.
  virtual void ReleaseObjectIDs(std::int32_t class_id, std::int32_t from, std::int32_t end) = 0;
  // (class, next ID, highest ID used by any image).
  struct CounterCheck {
    std::int32_t class_id;
    std::int64_t next;
    std::int64_t max_used;
  };
  virtual std::vector<CounterCheck> Counters() = 0;

  // ==== Coordination between connections: transactions and the write
  // lock, the login, the marks of edit sessions and runs, and the states
  // each connection holds as its own.

  // One write transaction at a time; taken with the database's write lock
  // (waiting up to the busy timeout for other writers).
  virtual void BeginWrite() = 0;
  // The same without waiting: false (nothing begun) while another writer
  // holds the lock.
  virtual bool TryBeginWrite() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  virtual bool InWrite() const = 0;
  // Runs fn right after the write transaction open now commits (at once
  // when none is open); a rollback drops it.
  void AfterCommit(std::function<void()> fn);
  // A read transaction: every read until EndRead sees the database as it
  // stood at the first of them, whatever other connections commit meanwhile.
  virtual void BeginRead() = 0;
  virtual void EndRead() = 0;

  // The server's login of this connection (session_user); nothing for a
  // file, whose user is only a label.
  virtual std::optional<std::string> Login() = 0;
  // Whether the login administers the database: it owns the tables (it ran
  // `cartoval init`), is a member of their owner or a superuser; never for
  // a file.
  virtual bool LoginAdministers() = 0;
  // Whether a login of that name exists on the server; true for a file.
  virtual bool LoginExists(const std::string& name) = 0;

  // Marks of open edit sessions, held by this connection until it ends
  // them or closes (a crashed editor holds none): a version is being edited
  // elsewhere when another connection marked it.
  virtual void MarkSession(const std::string& version, bool open) = 0;
  virtual bool EditedElsewhere(const std::string& version) = 0;
  // The mark of a run on a version (held by one connection at a time, for
  // as long as the run lasts; dropped with the connection as a session's
  // mark is). Taking it answers false, taking nothing, when another
  // connection holds it; a version that does not exist is never marked.
  virtual bool MarkRun(const std::string& version, bool hold) = 0;
  virtual bool RunMarkedElsewhere(const std::string& version) = 0;

  // States an edit session wrote (its edit operations, a reconcile's
  // result) are its connection's own until a save or post makes a version
  // reach them: no other connection has seen them. Each is recorded under
  // its connection's holder number, which the connection keeps locked while
  // it lives, so the states of a connection that is gone (a killed process)
  // are known to be read by nobody.
  virtual std::int64_t Holder() = 0;  // this connection's
  virtual void RecordPrivateState(StateId state) = 0;
  virtual void ForgetPrivateState(StateId state) = 0;
  virtual std::vector<std::int64_t> PrivateStateHolders() = 0;
  virtual std::vector<StateId> PrivateStatesOf(std::int64_t holder) = 0;
  virtual bool HolderAlive(std::int64_t holder) = 0;
  // Whether any other connection has the database open now.
  virtual bool OthersConnected() = 0;
  // Whether the server only reads (a hot standby, or one whose transactions
  // are read-only): opening it then writes nothing, and BeginWrite fails
  // at once (FailureKind::kReadOnlyServer) saying to use the primary.
  virtual bool ReadOnly() const { return false; }

  // ==== Maintenance: the layout format and taking over older ones,
  // reclaiming, giving back space, the backend's own checks.

  // The number of the database format this backend's layout is (see
  // kFormatKey): what a database it makes records, and the highest it reads.
  virtual int LayoutFormat() const = 0;
  // Brings a database of an older format (format) to this layout, in the
  // open write transaction. The versions made before owners were kept get
  // the owner their name begins with ("ann.design": ann), the root version
  // its creator (the author of its creation in the history, else
  // root_owner), and public access.
  virtual void TakeOver(int format, const std::string& root_owner) = 0;
  // The first format whose layout keeps the spatial index: a database of an
  // older one has its stored shapes indexed when it is taken over.
  virtual int ShapeIndexFormat() const = 0;

  // Reclaiming what nothing reaches. The states no lower than lowest that
  // a version's head reaches (the head and its ancestors).
  virtual std::vector<StateId> ReachableStates(StateId lowest) = 0;
  // Removes the states with their entries and their private records, many
  // to a statement where the backend is a server (a save of a long edit
  // session removes hundreds of thousands); answers the entries they held.
  virtual std::vector<StateEntry> DeleteStates(const std::vector<StateId>& states) = 0;
  struct ImageSize {
    Revision rev;
    std::int32_t class_id = 0;
    std::int32_t oid = 0;
    std::int64_t bytes = 0;
  };
  // An image is in use while an entry names it, or an image in use replaced
  // it (on its prev chain, which a merge compares along). Every image not
  // in use.
  virtual std::vector<ImageSize> ImagesNotInUse() = 0;
  // Removes images; their key-index rows go with DeleteKey.
  virtual void DeleteImages(const std::vector<Revision>& revs) = 0;
  virtual void DeleteKey(std::int32_t class_id, const std::string& field, const std::string& key, Revision rev) = 0;
  // Hands freed space back to the file system where the backend can (SQLite
  // truncates its write-ahead log once it has grown past its limit; with
  // compact, the file is rewritten without its free pages, and a server
  // vacuums its tables); outside any transaction. Never fails without
  // compact; with it, answers the tables that could not be compacted.
  virtual std::vector<UncompactedTable> GiveBackSpace(bool compact) = 0;
  // The backend's own verification of its files (SQLite's integrity check):
  // one line per problem.
  virtual std::vector<std::string> IntegrityProblems() = 0;

  // The tables GIS clients read published versions from; nothing for a
  // backend that keeps none (a file).
  virtual PublishedTables* Published() { return nullptr; }

 protected:
  // Each backend calls these as its write transaction ends: Committed runs
  // what AfterCommit kept, RolledBack drops it.
  void Committed();
  void RolledBack();

 private:
  std::vector<std::function<void()>> after_commit_;
};

}  // namespace geodb

template <class Tag>
struct std::hash<geodb::Id<Tag>> {
  std::size_t operator()(geodb::Id<Tag> id) const { return std::hash<std::int64_t>()(id.value); }
};
