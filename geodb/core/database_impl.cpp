// The database object: opening and creating databases, the schema, the version
// records, resolving versions and rows along lineages, and writing states.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <random>

#include <nlohmann/json.hpp>

#include "geodb/core/check.h"
#include "geodb/core/database_impl.h"
#include "geodb/core/metadata.h"
#include "geodb/core/versions.h"
#include "geodb/facets/data_changes.h"
#include "geodb/facets/relationships.h"
#include "geodb/facets/workspace.h"
#include "geodb/facets/workspace_registry.h"
#include "geodb/failure.h"
#include "geodb/json_input.h"
#include "geodb/model/row_codec.h"
#include "geodb/shown_location.h"
#include "geodb/storage/open_storage.h"
#include "geodb/storage/transactions.h"
#include "quillmark/platform/codes.h"
#include "quillmark/platform/component.h"

namespace geodb {

using platform::PlatformError;

namespace {

// Guards the list that Registry returns. The list holds weak pointers, so being registered never
// keeps a database open after its last user lets go of it.
std::mutex registry_mutex;
std::vector<std::weak_ptr<DatabaseImpl>>& Registry() {
  static std::vector<std::weak_ptr<DatabaseImpl>> registry;
  return registry;
}

// An empty USER counts as unset. The password entry of the process's user ID comes next, and the
// fixed word is the last resort, so the result is never empty because the environment lacks a
// name.
std::string LoginName() {
  if (const char* user = std::getenv("USER"); user && *user) return user;
  if (passwd* pw = getpwuid(getuid()); pw && pw->pw_name) return pw->pw_name;
  return "user";
}

// Hands its argument back so that callers can check and use a name in one expression; Create and
// Open also call it for the check alone and drop the result.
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
  const auto login = storage.Login();
  // Storage that reports no login takes the label as the user, and nobody administers there: the
  // rules of Allows then rest on the label alone.
  if (!login) return {ValidUser(options.user.empty() ? LoginName() : options.user), "", false};
  const bool administers = storage.LoginAdministers();
  // Asking for one's own login by name is the same as asking for nobody, so it needs no
  // administrator and keeps the administrator's rights if the login has them.
  if (options.user.empty() || options.user == *login) {
    if (!IsValidName(*login))
      throw PlatformError("The login " + Quoted(*login) + " of " + ShownLocation(location) +
                          " cannot own versions: a user name has letters, digits and underscores, "
                          "starting with a letter or underscore");
    return {*login, "", administers};
  }
  if (!administers)
    throw DatabaseError(FailureKind::kAccessRefused,
                        "The login " + *login + " cannot act as " + Quoted(options.user) + " on " +
                            ShownLocation(location) +
                            ": on a server the user is the login, and only an administrator of the database "
                            "(the owner of its tables, or a member of that role) acts for others",
                        platform::kAccessRefusedErrorNumber);
  // The last value is false although the login administers: Allows then tests the named user's
  // ownership and nothing more. The login travels along as the second value, which is empty when
  // nobody acts for another.
  return {ValidUser(options.user), *login, false};
}

// A version 4 UUID from the system's random source.
std::string RandomUuid() {
  std::random_device source;
  std::array<unsigned char, 16> bytes{};
  for (auto& byte : bytes) byte = static_cast<unsigned char>(source());
  // The high half of byte 6 becomes 4, the UUID version, and the top two bits of byte 8 become 10,
  // the variant. A random AB in byte 6 turns into 4B, and FF in byte 8 into BF.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the usual groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 15]);
  }
  return text;
}

std::shared_ptr<DatabaseImpl> Register(std::shared_ptr<DatabaseImpl> db) {
  std::lock_guard lock(registry_mutex);
  auto& registry = Registry();
  // Entries of closed databases are dropped at each registration, so the list does not grow with
  // every opening over a long run.
  std::erase_if(registry, [](const auto& weak) { return weak.expired(); });
  registry.push_back(db);
  return db;
}

}  // namespace

// ---- opening -----------------------------------------------------------------

std::shared_ptr<Database> Database::Create(const std::string& location, const OpenOptions& options) {
  // No file is made for a user name that is not valid. On a server the
  // login that makes the tables owns them, so it administers the database
  // and may name another user.
  if (!IsConnectionString(location)) ValidUser(options.user.empty() ? LoginName() : options.user);
  auto storage = OpenStorage(location, true);
  Actor actor = ResolveActor(*storage, options, location);
  // Format, empty catalog, root state and root version are written in one transaction, so a
  // failure part way does not leave some of them without the others.
  InWriteTransaction(*storage, [&] {
    storage->SetMeta(kFormatKey, FormatText(storage->LayoutFormat()));
    storage->SetMeta(kCatalogKey, Catalog().ToJson().dump());
    // The null parent is what makes this state a root; CheckStoredModel reports a recorded root
    // that has a parent. The number it gets is needed by the two writes that follow.
    StateId root = storage->InsertState(StateId());
    storage->SetMeta(kRootStateKey, std::to_string(root.value));
    // The root version is public and belongs to the database's creator.
    VersionWrites(*storage, actor).Create(kRootVersion, "", root);
  });
  // The constructor reads the catalog and the root state back from storage, so the object is made
  // only after the transaction that wrote them.
  return Register(std::make_shared<DatabaseImpl>(std::move(storage), location, std::move(actor)));
}

std::shared_ptr<Database> Database::Open(const std::string& location, const OpenOptions& options) {
  if (!IsConnectionString(location)) ValidUser(options.user.empty() ? LoginName() : options.user);
  auto storage = OpenStorage(location, false);
  const auto recorded = storage->Meta(kFormatKey);
  const auto format = FormatNumber(recorded);
  const int layout = storage->LayoutFormat();
  // A missing format and one that cannot be read are treated alike. This test must come before the
  // next one, which uses both the number and the recorded text.
  if (!format) throw DatabaseError(FailureKind::kBadInput, ShownLocation(location) + " is not a Quillmark database");
  if (*format > layout)
    throw DatabaseError(FailureKind::kNewerFormat,
                        ShownLocation(location) + " was written by a newer version of Quillmark (" + *recorded +
                            "); this version reads databases up to " + FormatText(layout));
  // The actor is settled before any takeover, so a refused user or login ends the opening before
  // the format is changed.
  Actor actor = ResolveActor(*storage, options, location);
  // An older format is taken over: once this build writes in its own
  // layout, an older build must refuse the database.
  if (*format < layout)
    InWriteTransaction(*storage, [&] {
      // The takeover and the new format number share a transaction: if the takeover fails, the old
      // number stays and the next opening tries again.
      storage->TakeOver(*format, actor.user);
      storage->SetMeta(kFormatKey, FormatText(layout));
    });
  return Register(std::make_shared<DatabaseImpl>(std::move(storage), location, std::move(actor)));
}

// Answers owning pointers, so the databases in the list stay open while the caller holds it. One
// whose last owner has already gone fails to lock and is left out.
std::vector<std::shared_ptr<DatabaseImpl>> OpenDatabases() {
  std::lock_guard lock(registry_mutex);
  std::vector<std::shared_ptr<DatabaseImpl>> out;
  for (const auto& weak : Registry())
    if (auto db = weak.lock()) out.push_back(std::move(db));
  return out;
}

// versions_ is built from the members storage_ and actor_, since the parameters have been moved
// from. Members are initialised in the order of their declaration, so those two must be declared
// before it.
DatabaseImpl::DatabaseImpl(std::unique_ptr<Storage> storage, std::string location, Actor actor)
    : storage_(std::move(storage)),
      location_(std::move(location)),
      actor_(std::move(actor)),
      versions_(*storage_, actor_),
      workspaces_(std::make_unique<WorkspaceRegistry>(this)) {
  // Fills the catalog from storage before anything else; a catalog that cannot be read makes the
  // constructor throw, and so the opening fails.
  RefreshCatalog();
  // A damaged file without one still opens (so check can name the damage).
  rows_.SetRoot(ParseState(storage_->Meta(kRootStateKey)).value_or(StateId()));
  ReclaimAbandoned(/*with_own=*/false);
}

DatabaseImpl::~DatabaseImpl() {
  // Give back the object IDs reserved but not handed out, when nobody
  // reserved after them; otherwise they stay unused (never reused).
  try {
    // Ends whatever transaction is still open, so that giving back the IDs does not become part of
    // unfinished work.
    storage_->Rollback();
    object_ids_.GiveBackUnused(*storage_);
  } catch (...) {
    // Closing must not fail; the IDs are merely left unused.
  }
  // The states of sessions still open (or held by a snapshot until now)
  // are read by nobody once this connection ends.
  ReclaimAbandoned(/*with_own=*/true);
}

// ---- schema --------------------------------------------------------------------

void DatabaseImpl::ApplySchema(const nlohmann::json& schema) {
  Catalog fresh;
  InWriteTransaction(*storage_, [&] {
    // Extends the stored schema, which another Database may have extended
    // since this one read it.
    const Catalog stored = StoredCatalog();
    try {
      fresh = ExtendCatalog(stored, schema);
    } catch (const PlatformError& e) {
      // What the schema document asks that cannot be.
      if (KindOf(e) != FailureKind::kOther) throw;
      // An error that already has a kind has gone on unchanged; one without gets the bad-input
      // kind and keeps its description.
      throw DatabaseError(FailureKind::kBadInput, e.Description());
    }
    // The extended catalog and the counters of its new classes are stored together, because
    // CheckStoredModel counts a class without a counter as a problem.
    storage_->SetMeta(kCatalogKey, fresh.ToJson().dump());
    for (const auto& def : fresh.classes)
      if (!stored.ClassById(def->id)) storage_->CreateCounter(def->id);
    // Rows stored before a field became a relationship key are indexed now,
    // a batch of keys at a time: a class may hold millions of images.
    constexpr std::size_t kKeysPerWrite = 10000;
    for (const auto& def : fresh.classes) {
      const ClassDef* old = stored.ClassById(def->id);
      for (const auto& field : def->key_fields) {
        // A class that is new in this schema has no stored rows yet, and a field that was a key
        // before is already indexed, so only old classes with newly made keys are scanned.
        if (!old || old->IsKeyField(field)) continue;
        int index = def->FindField(field);
        std::vector<KeyEntry> keys;
        storage_->ForEachImageOfClass(def->id, [&](const StoredImage& image) {
          // An image without content has no field value to index; WriteState leaves such images
          // out of the keys too.
          if (!image.content) return;
          keys.push_back({def->id, def->fields[index].name, EncodedFieldValue(*def, *image.content, index), image.rev});
          // Keeps at most one batch in memory. With 25000 images, two batches of 10000 are written
          // from here and the last 5000 by the call after the scan.
          if (keys.size() < kKeysPerWrite) return;
          storage_->PutKeys(keys);
          keys.clear();
        });
        storage_->PutKeys(keys);
      }
    }
  });
  // The catalog in memory follows only after the transaction has gone through, so a failed schema
  // leaves it as it was.
  SyncCatalog(std::move(fresh));
}

// Runs work so that everything it writes is kept or dropped as a whole, and brings the objects in
// memory back in line when it is dropped.
void DatabaseImpl::InOneTransaction(const std::function<void()>& work) {
  // The work needs a transaction of its own: a rollback here would otherwise take the changes of
  // an open session or outer transaction with it.
  if (workspaces_->AnyBeingEdited() || storage_->InWrite())
    throw PlatformError("Cannot run one transaction on " + ShownLocation(location_) +
                        " while one of its edit sessions or transactions is open; end it first");
  storage_->BeginWrite();
  try {
    work();
    // The commit stands inside the try, so a commit that fails is rolled back and forgotten just
    // like work that throws.
    storage_->Commit();
  } catch (...) {
    // The rollback must come first, because ForgetRolledBack reads the stored catalog to learn
    // what is left.
    storage_->Rollback();
    ForgetRolledBack();
    throw;
  }
}

namespace {

// Moves the items that gone picks out of list into keep.
template <class T, class Gone>
void MoveOut(std::vector<std::unique_ptr<T>>& list, Gone gone, std::vector<std::shared_ptr<void>>& keep) {
  std::vector<std::unique_ptr<T>> kept;
  for (auto& item : list) {
    // The object itself is not moved, only its ownership, so pointers to it stay valid. The shared
    // pointer to void remembers how to delete a T, which lets keep hold items of different types.
    if (gone(*item)) keep.push_back(std::shared_ptr<T>(std::move(item)));
    else kept.push_back(std::move(item));
  }
  // What stays keeps its order, and list never holds the empty pointers left by the move.
  list = std::move(kept);
}

template <class Def>
bool HasNamed(const std::vector<std::unique_ptr<Def>>& list, const std::string& name) {
  return std::any_of(list.begin(), list.end(), [&](const auto& def) { return def->name == name; });
}

}  // namespace

void DatabaseImpl::ForgetRolledBack() {
  // The numbers the transaction used (images, states, object IDs) are free
  // again in the file: nothing read or reserved under them may stay.
  images_.Clear();
  // The cached images and row lookups go by numbers that the next write may use for other
  // contents; the reserved object IDs are likewise no longer backed by a stored counter.
  rows_.Clear();
  object_ids_.Clear();

  // Read after the rollback, this is the catalog without the transaction's additions, and
  // everything below is measured against it.
  const Catalog stored = StoredCatalog();
  // Definitions the file no longer has are set aside in forgotten_ instead of being destroyed,
  // since objects handed out during the transaction may still point at them.
  MoveOut(catalog_.classes, [&](const ClassDef& def) { return !stored.ClassById(def.id); }, forgotten_);
  // Relationships and networks are matched by name, as in SyncCatalog, while classes are matched
  // by ID.
  MoveOut(catalog_.relationships, [&](const RelationshipDef& def) { return !HasNamed(stored.relationships, def.name); },
          forgotten_);
  MoveOut(catalog_.networks, [&](const NetworkDef& def) { return !HasNamed(stored.networks, def.name); }, forgotten_);
  catalog_.feature_datasets = stored.feature_datasets;
  // Each class left here is in the stored catalog, because the others were moved out above, so the
  // lookup cannot come back null. This takes away keys that the transaction had added.
  for (auto& def : catalog_.classes) def->key_fields = stored.ClassById(def->id)->key_fields;
  for (auto it = shared_.begin(); it != shared_.end();) {
    if (catalog_.ClassById(it->first)) {
      ++it;
      continue;
    }
    // The fields object and the extension are held by pointer, so moving the entry into forgotten_
    // leaves both at their addresses for those who hold them.
    forgotten_.push_back(std::make_shared<ClassShared>(std::move(it->second)));
    it = shared_.erase(it);
  }

  // The workspaces come last and get the same stored catalog and the same keeper for whatever they
  // have to let go of.
  workspaces_->ForgetRolledBack(stored, forgotten_);
}

void DatabaseImpl::RefreshCatalog() { SyncCatalog(StoredCatalog()); }

// Reads the catalog as the storage holds it now, which may be ahead of catalog_ when another
// Database has extended the schema. It changes nothing in memory; SyncCatalog does that.
Catalog DatabaseImpl::StoredCatalog() {
  const auto text = storage_->Meta(kCatalogKey);
  try {
    nlohmann::json document;
    try {
      document = ParseJsonInput(text.value_or(""));
    } catch (const PlatformError& e) {
      // Text that cannot be parsed as JSON is reported as damage; the outer handler then puts the
      // location in front of the description.
      throw DatabaseError(FailureKind::kDamaged, "The stored catalog is damaged: " + e.Description());
    }
    return Catalog::FromJson(document);
  } catch (const PlatformError& e) {
    throw PlatformError(ShownLocation(location_) + ": " + e.Description());
  }
}

// Takes over a newer catalog. Existing definitions are updated in place (a
// schema only adds classes and relationship keys), so the class objects
// handed out keep pointing at live definitions.
void DatabaseImpl::SyncCatalog(Catalog fresh) {
  for (auto& def : fresh.classes) {
    // ClassById answers a const pointer, but the definition belongs to this object's own catalog_,
    // so changing it through the cast is allowed. Only the key fields are taken over.
    if (ClassDef* existing = const_cast<ClassDef*>(catalog_.ClassById(def->id))) {
      existing->key_fields = def->key_fields;
    } else {
      // Moves the pointer and not the definition, so its address stays the same when the vector
      // grows.
      catalog_.classes.push_back(std::move(def));
    }
  }
  for (auto& rel : fresh.relationships) {
    bool known = std::any_of(catalog_.relationships.begin(), catalog_.relationships.end(),
                             [&](const auto& r) { return r->name == rel->name; });
    if (!known) catalog_.relationships.push_back(std::move(rel));
  }
  for (auto& net : fresh.networks) {
    bool known = std::any_of(catalog_.networks.begin(), catalog_.networks.end(),
                             [&](const auto& n) { return n->name == net->name; });
    if (!known) catalog_.networks.push_back(std::move(net));
  }
  catalog_.feature_datasets = fresh.feature_datasets;
  for (const auto& def : catalog_.classes) {
    // A class that already has its shared objects keeps them, since callers may hold them; only
    // classes that came with this catalog get new ones.
    if (shared_.count(def->id)) continue;
    ClassShared& shared = shared_[def->id];
    // The fields object is given a plain pointer to the definition. That is why definitions are
    // updated in place or set aside, and not replaced.
    shared.fields = std::make_unique<FieldsObject>(this, def.get());
    if (def->feature_type == platform::kFeatureTypeAnnotation)
      shared.extension = std::make_unique<AnnotationExtension>(def->auto_create);
  }
}

const ClassDef& DatabaseImpl::ClassByName(const std::string& name) {
  if (const ClassDef* def = catalog_.FindClass(name)) return *def;
  throw DatabaseError(FailureKind::kNotFound, "There is no class named " + Quoted(name));
}

const ClassDef& DatabaseImpl::ClassById(std::int32_t id) {
  if (const ClassDef* def = catalog_.ClassById(id)) return *def;
  throw PlatformError("There is no class with ID " + std::to_string(id));
}

ClassShared& DatabaseImpl::Shared(std::int32_t class_id) {
  // Uses find and not the index operator, which would silently add an empty entry for an unknown
  // class ID.
  auto it = shared_.find(class_id);
  if (it == shared_.end()) throw PlatformError("There is no class with ID " + std::to_string(class_id));
  return it->second;
}

// Answers from the stored catalog, so it shows classes another Database has added, while
// ClassNames lists those of the catalog held in memory.
nlohmann::json DatabaseImpl::Schema() { return StoredCatalog().ToSchema(); }

std::vector<std::string> DatabaseImpl::ClassNames() {
  std::vector<std::string> out;
  for (const auto& def : catalog_.classes) out.push_back(def->name);
  return out;
}

std::string DatabaseImpl::SpatialReference(const std::string& class_name) {
  return ClassByName(class_name).spatial_reference;
}

std::string DatabaseImpl::Identifier() {
  // The identifier is made on first request and kept in the metadata; once there, it is answered
  // without a write transaction.
  if (auto stored = storage_->Meta(kIdentifierKey)) return *stored;
  std::string made = RandomUuid();
  InWriteTransaction(*storage_, [&] {
    // Another opening may have made one meanwhile; the first one stays.
    if (auto stored = storage_->Meta(kIdentifierKey)) made = *stored;
    else storage_->SetMeta(kIdentifierKey, made);
  });
  return made;
}

// ---- versions ------------------------------------------------------------------

std::vector<VersionRecord> DatabaseImpl::Versions() {
  std::vector<VersionRecord> out;
  // Versions the actor may not read are left out without an error, so the list may name a parent
  // that has no entry of its own.
  for (const auto& v : storage_->Versions())
    if (Allows(v, VersionUse::kRead)) out.push_back({v.name, v.parent, v.number, v.owner, v.access});
  return out;
}

bool DatabaseImpl::Allows(const VersionRecordRow& version, VersionUse use) const {
  // The owner and an administrator may do everything, so the access setting limits only others.
  // With a protected version of ann, bob may read but not edit; with a private one he may do
  // neither.
  if (actor_.administers || version.owner == actor_.user) return true;
  switch (use) {
    case VersionUse::kRead: return version.access != kPrivateAccess;
    case VersionUse::kEdit: return version.access == kPublicAccess;
    case VersionUse::kManage: return false;
  }
  return false;
}

void DatabaseImpl::RequireUse(const VersionRecordRow& version, VersionUse use, const std::string& what) const {
  if (Allows(version, use)) return;
  // The rule explains a refusal that is already certain. Others may read all but private versions
  // and edit public ones, so the last branch is reached only for an edit of a protected version.
  std::string rule;
  if (use == VersionUse::kManage)
    rule = "only its owner or an administrator of the database deletes it or changes its access or owner";
  else if (version.access == kPrivateAccess)
    rule = "only " + version.owner + " sees and uses it";
  else
    rule = "everyone reads it; only " + version.owner + " edits, saves into or posts into it";
  throw DatabaseError(FailureKind::kAccessRefused,
                      "Cannot " + what + ": " + Quoted(version.name) + " belongs to " + version.owner + " and is " +
                          version.access + " (" + rule + "); " + actor_.user + " may not",
                      platform::kAccessRefusedErrorNumber);
}

// Looks the record up by its exact name for callers that do not have it at hand; what is worded to
// follow the word Cannot in both messages.
void DatabaseImpl::RequireUse(const std::string& full_name, VersionUse use, const std::string& what) {
  auto record = storage_->FindVersion(full_name);
  if (!record) throw PlatformError("Cannot " + what + ": there is no version named " + Quoted(full_name));
  RequireUse(*record, use, what);
}

void DatabaseImpl::SetVersionAccess(const std::string& full_name, const std::string& access) {
  if (access != kPrivateAccess && access != kProtectedAccess && access != kPublicAccess)
    throw PlatformError("Invalid access " + Quoted(access) + ": give private, protected or public");
  const std::string what = "make the version " + Quoted(full_name) + " " + access;
  InWriteTransaction(*storage_, [&] {
    // The record is read inside the write transaction, so the owner that is checked is the one the
    // change applies to, even if another editor has just handed the version on.
    auto record = storage_->FindVersion(full_name);
    if (!record) throw PlatformError("Cannot " + what + ": there is no version named " + Quoted(full_name));
    RequireUse(*record, VersionUse::kManage, what);
    // An empty parent marks the root version. Private access would hide it from everyone but its
    // owner and administrators.
    if (record->parent.empty() && access == kPrivateAccess)
      throw PlatformError("Cannot " + what + ": it is the root version, which every version descends from; "
                          "make it protected so that only its owner edits it");
    storage_->SetVersionAccess(full_name, access);
  });
}

void DatabaseImpl::SetVersionOwner(const std::string& full_name, const std::string& owner) {
  const std::string what = "hand the version " + Quoted(full_name) + " to " + Quoted(owner);
  // The form of the name is tested before the transaction begins; whether such a login exists is
  // asked of the storage further down, after the right to manage the version has been checked.
  if (!IsValidName(owner))
    throw PlatformError("Cannot " + what + ": a user name has letters, digits and underscores, "
                        "starting with a letter or underscore");
  InWriteTransaction(*storage_, [&] {
    auto record = storage_->FindVersion(full_name);
    if (!record) throw PlatformError("Cannot " + what + ": there is no version named " + Quoted(full_name));
    RequireUse(*record, VersionUse::kManage, what);
    if (!storage_->LoginExists(owner))
      throw PlatformError("Cannot " + what + ": the server has no login of that name");
    storage_->SetVersionOwner(full_name, owner);
  });
}

bool DatabaseImpl::BeingEdited(const std::string& full_name) {
  VersionWorkspace* workspace = FindWorkspace(full_name);
  // Asks this object's own workspace first and then the storage about others, so an edit session
  // of either kind counts.
  return (workspace && workspace->IsBeingEdited()) || storage_->EditedElsewhere(full_name);
}

std::vector<SavedState> DatabaseImpl::History(const std::string& full_name) {
  std::vector<SavedState> out;
  InReadTransaction(*storage_, [&] {
    auto version = storage_->FindVersion(full_name);
    if (!version) throw DatabaseError(FailureKind::kNotFound, "There is no version named " + Quoted(full_name));
    RequireUse(*version, VersionUse::kRead, "read the history of " + Quoted(full_name));
    for (auto& record : storage_->History(full_name))
      out.push_back({std::move(record.kind), std::move(record.label), std::move(record.author),
                     std::move(record.acted_by), std::move(record.time), record.rows});
  });
  // The records are expected to end with the version's creation. When they do not, or when there
  // are none, an entry of kind unknown with -1 rows stands for the part that was not recorded.
  if (out.empty() || out.back().kind != "create") out.push_back({"unknown", "", "", "", "", -1});
  return out;
}

std::optional<VersionId> DatabaseImpl::ResolveVersion(const std::string& name, bool short_names) {
  std::vector<std::string> candidates{name};
  // The name as given is tried first. For the user ann, the short name plan is then tried as
  // ann.plan; a name that has a dot is taken as complete and gets no second try.
  if (short_names && name.find('.') == std::string::npos && IsValidName(name)) candidates.push_back(actor_.user + "." + name);
  for (const std::string& candidate : candidates) {
    if (storage_->FindVersion(candidate)) return VersionId(candidate);
    workspaces_->Retire(candidate);  // when another Database deleted it
  }
  return std::nullopt;
}

// Reads the head from storage at each call, so it sees saves made through other connections, and
// fails if the version has been deleted meanwhile.
StateId DatabaseImpl::StoredHead(const VersionId& version) {
  auto record = storage_->FindVersion(version.name());
  if (!record) throw PlatformError("The version " + Quoted(version.name()) + " no longer exists");
  return record->head;
}

Ptr<platform::Object> DatabaseImpl::OpenVersionWorkspace(const std::string& full_name) {
  VersionWorkspace* workspace = FindWorkspace(full_name);
  if (!workspace) throw DatabaseError(FailureKind::kNotFound, "There is no version named " + Quoted(full_name));
  RequireUse(full_name, VersionUse::kRead, "open the version " + Quoted(full_name));
  return workspace->Handle();
}

Ptr<platform::Object> DatabaseImpl::OpenUnversionedWorkspace() {
  return workspaces_->Unversioned().Handle();
}

Ptr<platform::Object> DatabaseImpl::OpenCommonAncestorWorkspace(const std::string& version, const std::string& other) {
  std::vector<StateId> mine, theirs;
  // Both heads and their ancestries are read in one read transaction, so they belong to the same
  // moment.
  InReadTransaction(*storage_, [&] {
    for (auto [name, states] : {std::pair{&version, &mine}, std::pair{&other, &theirs}}) {
      auto record = storage_->FindVersion(*name);
      if (!record) throw DatabaseError(FailureKind::kNotFound, "There is no version named " + Quoted(*name));
      RequireUse(*record, VersionUse::kRead, "read the version " + Quoted(*name));
      *states = storage_->Ancestry(record->head);
    }
  });
  const Lineage lineage(mine);
  const int depth = CommonAncestorDepth(lineage, theirs);
  // A negative depth means that no state is common to both. Otherwise the depth is an index into
  // the first version's lineage, and the snapshot shows the rows as of that state.
  if (depth < 0)
    throw PlatformError("The versions " + Quoted(version) + " and " + Quoted(other) + " share no state");
  auto snapshot = workspaces_->NewSnapshot(version, LoadLineage(lineage.States()[depth]),
                                           "as it stood at its common ancestor with " + Quoted(other));
  return snapshot->Handle();
}

// Answers null when the name does not resolve, and leaves it to the caller to decide whether that
// is an error: BeingEdited goes on, OpenVersionWorkspace throws.
VersionWorkspace* DatabaseImpl::FindWorkspace(const std::string& full_name) {
  auto version = ResolveVersion(full_name);
  return version ? &workspaces_->Of(*version) : nullptr;
}

// ---- rows along lineages -----------------------------------------------------------

Lineage DatabaseImpl::LoadLineage(StateId head) {
  auto ancestry = storage_->Ancestry(head);
  // An ancestry includes the state itself, so an empty one means the state is not there.
  if (ancestry.empty()) throw PlatformError("The state " + std::to_string(head.value) + " does not exist");
  return Lineage(ancestry);
}

StateId DatabaseImpl::RootState() {
  auto root = ParseState(storage_->Meta(kRootStateKey));
  // Fails where the constructor falls back on a null state: a damaged file can be opened and
  // checked, but work that needs the root stops here.
  if (!root) throw PlatformError("The database " + ShownLocation(location_) + " has no root state");
  return *root;
}

std::optional<StoredImage> DatabaseImpl::ImageByRev(Revision rev) {
  return images_.Get(*storage_, rev);
}

void DatabaseImpl::ForEachImageOfState(StateId state, const std::function<void(const StoredImage&)>& fn) {
  storage_->ForEachImageOfState(state, [&](const StoredImage& image) {
    // Each image passing by is offered to the cache, so a later ImageByRev of the same revision
    // may be spared a read.
    images_.Offer(image);
    fn(image);
  });
}

Resolved DatabaseImpl::Resolve(const ReadView& view, const RowKey& key) {
  Resolved result;
  if (view.overlay) {
    // A row of the open operation hides the stored one. Its result has no revision yet, only the
    // pending mark, the revision it follows and the content.
    if (const PendingImage* image = view.overlay->Find(key)) {
      result.pending = true;
      result.pending_prev = image->prev;
      result.content = image->content;
      return result;
    }
  }
  // Looks no deeper into the lineage than the view allows. With a limit of 3 and a top depth of 5
  // the search stays within 3; a limit of 9 is cut to 5.
  result.rev = rows_.Find(*storage_, *view.lineage, std::min(view.max_depth, view.lineage->TopDepth()), key);
  // A null revision means that the lineage holds no image of the row, and the result stays empty.
  // A revision whose image cannot be found is damage and must not pass for a missing row.
  if (result.rev) {
    auto image = ImageByRev(result.rev);
    if (!image)
      throw DatabaseError(FailureKind::kDamaged,
                          "The database is damaged: image " + std::to_string(result.rev.value) + " is missing");
    result.content = image->content;
  }
  return result;
}

std::vector<Resolved> DatabaseImpl::ResolveMany(const ReadView& view, const std::vector<RowKey>& keys) {
  std::vector<Resolved> results(keys.size());
  std::vector<RowKey> stored;  // the rows the open operation does not hold
  // Remembers where each stored row belongs in the results. With keys A, B and C and only B
  // pending, stored is A, C and positions is 0, 2.
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (const PendingImage* image = view.overlay ? view.overlay->Find(keys[i]) : nullptr) {
      results[i].pending = true;
      results[i].pending_prev = image->prev;
      results[i].content = image->content;
    } else {
      stored.push_back(keys[i]);
      positions.push_back(i);
    }
  }
  // One search finds all the stored rows and one more call fetches their contents, instead of a
  // lookup per row as in Resolve. The answers are in the order of stored.
  const std::vector<Revision> revs =
      rows_.FindMany(*storage_, *view.lineage, std::min(view.max_depth, view.lineage->TopDepth()), stored);
  auto contents = Contents(revs);
  for (std::size_t j = 0; j < stored.size(); ++j) {
    Resolved& result = results[positions[j]];
    result.rev = revs[j];
    if (result.rev) result.content = std::move(contents.at(result.rev));
  }
  return results;
}

std::unordered_map<Revision, std::optional<std::string>> DatabaseImpl::Contents(const std::vector<Revision>& revs) {
  std::unordered_map<Revision, std::optional<std::string>> contents;
  contents.reserve(revs.size() + 1);
  std::vector<Revision> missing;
  for (Revision rev : revs) {
    // Null revisions and repeats are skipped, so each image is fetched once however often it is
    // asked for.
    if (!rev || contents.count(rev)) continue;
    // What the cache lacks gets an empty placeholder here, which the scan below overwrites with
    // the content.
    if (const StoredImage* image = images_.Find(rev)) contents.emplace(rev, image->content);
    else if (contents.emplace(rev, std::nullopt).second) missing.push_back(rev);
  }
  std::size_t found = 0;
  storage_->ForEachImage(missing, [&](StoredImage&& image) {
    // The offer has to come before the content is moved out of the image.
    images_.Offer(image);
    contents[image.rev] = std::move(image.content);
    ++found;
  });
  // Each revision in missing is there once, so fewer finds than entries means that some image was
  // not delivered.
  if (found != missing.size()) {
    // Name one that is missing.
    for (Revision rev : missing)
      if (!images_.Find(rev) && !ImageByRev(rev))
        throw DatabaseError(FailureKind::kDamaged,
                            "The database is damaged: image " + std::to_string(rev.value) + " is missing");
  }
  // The null revision gets an entry too, without content, so that looking it up with at does not
  // throw.
  contents.emplace(Revision(), std::nullopt);
  return contents;
}

// Tells whether rev is from itself or an earlier image it grew out of. On the chain 9, 6, 2 a
// search for 6 succeeds at the second step, and one for 5 ends with false after 2.
bool DatabaseImpl::OnPrevChain(Revision from, Revision rev) {
  // The bound ends the walk even on a damaged chain.
  for (int steps = 0; from && steps < 10000000; ++steps) {
    if (from == rev) return true;
    auto image = ImageByRev(from);
    if (!image) return false;
    from = image->prev;
  }
  return false;
}

std::int32_t DatabaseImpl::NewObjectID(std::int32_t class_id) {
  // Called only for its check: an unknown class throws here, before any ID is reserved.
  ClassById(class_id);
  return object_ids_.Next(*storage_, class_id);
}

StateId DatabaseImpl::WriteState(StateId parent, const Overlay& overlay, StateOwner owner) {
  // In row order: the same edits get the same revisions, and the entries
  // and images arrive in the order of their keys.
  std::vector<std::pair<const RowKey*, const PendingImage*>> rows;
  rows.reserve(overlay.Size());
  for (const auto& [key, image] : overlay) rows.emplace_back(&key, &image);
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });

  std::vector<NewImage> images;
  images.reserve(rows.size());
  for (const auto& [key, image] : rows) {
    // The previous revision is stored with the new image, which builds the chain that OnPrevChain
    // walks.
    images.push_back({key->class_id, key->oid, image->prev, std::nullopt});
    if (image->content) images.back().content = *image->content;
  }
  const StateId state = storage_->InsertState(parent);
  // The revisions are taken to be in the order of images, which is the order of rows; the loop
  // below pairs them by index.
  const std::vector<Revision> revs = storage_->InsertImages(images);

  std::vector<StateEntry> entries;
  std::vector<KeyEntry> keys;
  entries.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& [key, image] = rows[i];
    // Each row gets an entry, even one without content, because the entry is what makes this
    // state's image hide those of its ancestors. Only rows with content have keys to index.
    entries.push_back({key->class_id, key->oid, revs[i]});
    if (!image->content) continue;
    const ClassDef& def = ClassById(key->class_id);
    for (const auto& field : def.key_fields) {
      int index = def.FindField(field);
      keys.push_back({key->class_id, def.fields[index].name, EncodedFieldValue(def, *image->content, index), revs[i]});
    }
  }
  storage_->PutEntries(state, entries);
  storage_->PutKeys(keys);
  // A session's state is recorded as private until Published takes the record away, so that states
  // left behind by a session can be told from published ones.
  if (owner == StateOwner::kSession) storage_->RecordPrivateState(state);
  return state;
}

StateId DatabaseImpl::WriteEntries(StateId parent, const std::vector<StateEntry>& entries, StateOwner owner) {
  // With nothing to write no state is made and the parent itself is answered, so the result is not
  // always a new state, and the caller must not treat it as its own.
  if (entries.empty()) return parent;
  // The entries name images that are already stored, so unlike WriteState this writes neither
  // images nor keys.
  StateId state = storage_->InsertState(parent);
  storage_->PutEntries(state, entries);
  if (owner == StateOwner::kSession) storage_->RecordPrivateState(state);
  return state;
}

void DatabaseImpl::FoldStates(const std::vector<StateId>& states, StateId into) {
  // Only entries are copied, in the order the states are given; the images stay where they are and
  // are shared.
  for (StateId state : states) storage_->CopyEntries(state, into);
}

StateId DatabaseImpl::WriteFolded(StateId parent, const std::vector<StateId>& states) {
  // Makes a new state even when the list is empty, unlike WriteEntries, and does not record it as
  // private to a session.
  const StateId state = storage_->InsertState(parent);
  FoldStates(states, state);
  return state;
}

// The counterpart of the private record that WriteState and WriteEntries make for a session's
// state: without it the state would still count as the session's own.
void DatabaseImpl::Published(StateId state) { storage_->ForgetPrivateState(state); }

// ---- consistency check -------------------------------------------------------------

std::vector<CheckProblem> DatabaseImpl::CheckProblems() {
  std::vector<CheckProblem> problems;
  // One snapshot: a save or post committed meanwhile by another editor
  // must not make a head look missing.
  InReadTransaction(*storage_, [&] { CheckStoredModel(*storage_, catalog_, problems); });
  return problems;
}

// ---- run records ---------------------------------------------------------------------

void DatabaseImpl::SetVersionChangeObserver(std::function<void(const VersionChange&)> observer) {
  versions_.SetObserver(std::move(observer));
}

void DatabaseImpl::AfterCommit(std::function<void()> fn) { storage_->AfterCommit(std::move(fn)); }

std::map<std::string, std::string> DatabaseImpl::RunRecords() {
  std::map<std::string, std::string> records;
  const std::string prefix = kRunRecordPrefix;
  // The prefix keeps run records apart from the other metadata. It is cut off here, so callers see
  // the same names they gave to PutRunRecord.
  for (auto& [key, text] : storage_->MetaWithPrefix(prefix)) records.emplace(key.substr(prefix.size()), std::move(text));
  return records;
}

void DatabaseImpl::PutRunRecord(const std::string& name, const std::string& text) {
  InWriteTransaction(*storage_, [&] { storage_->SetMeta(kRunRecordPrefix + name, text); });
}

void DatabaseImpl::RemoveRunRecord(const std::string& name) {
  InWriteTransaction(*storage_, [&] { storage_->DeleteMeta(kRunRecordPrefix + name); });
}

// Holding and releasing are one storage call with a different flag. The answer tells whether the
// mark was obtained, so callers must look at it before they rely on the mark.
bool DatabaseImpl::HoldRunMark(const std::string& version) { return storage_->MarkRun(version, true); }
void DatabaseImpl::ReleaseRunMark(const std::string& version) { storage_->MarkRun(version, false); }
bool DatabaseImpl::RunMarkedElsewhere(const std::string& version) { return storage_->RunMarkedElsewhere(version); }

Ptr<platform::DataChanges> DatabaseImpl::NewDataChanges() { return NewDataChangesObject(Self()); }

void RegisterCreatableClasses() {
  platform::RegisterCreatableClass("ObjectSet", [] { return std::make_shared<ObjectSetObject>(); });
  // A DataChanges object made by name starts without a database, whereas NewDataChanges ties it to
  // this one.
  platform::RegisterCreatableClass("DataChanges", [] { return NewDataChangesObject(nullptr); });
}

}  // namespace geodb
