// The implementation of the public Database: opening and creating databases,
// the workspaces it hands out, transactions and the clean-up after a rolled-
// back one, the version records and vacuum, on top of the engine core and
// the platform objects.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "geodb/database.h"
#include "geodb/database_impl/publishing.h"
#include "geodb/database_impl/row_counting.h"
#include "geodb/platform_objects/database_objects.h"
#include "geodb/internals.h"

namespace geodb {

class DatabaseImpl final : public DatabaseObjects {
 public:
  DatabaseImpl(std::unique_ptr<Storage> storage, std::string location, Actor actor);
  ~DatabaseImpl() override;

  void ApplySchema(const nlohmann::json& schema) override;
  void InOneTransaction(const std::function<void()>& work) override;
  Ptr<platform::Object> OpenVersionWorkspace(const std::string& full_name) override;
  Ptr<platform::Object> OpenUnversionedWorkspace() override;
  Ptr<platform::Object> OpenCommonAncestorWorkspace(const std::string& version, const std::string& other) override;
  std::vector<VersionRecord> Versions() override;
  void SetVersionAccess(const std::string& full_name, const std::string& access) override;
  void SetVersionOwner(const std::string& full_name, const std::string& owner) override;
  bool BeingEdited(const std::string& full_name) override;
  void RequireVersionUse(const std::string& full_name, VersionUse use, const std::string& what) override {
    RequireUse(full_name, use, what);
  }
  std::vector<SavedState> History(const std::string& full_name) override;
  std::vector<ClassRowCount> RowCounts(const std::string& full_name) override;
  std::vector<std::pair<std::string, std::int32_t>> ReconcileConflicts(const std::string& full_name,
                                                                       const std::string& target,
                                                                       MergeRule rule) override;
  nlohmann::json Schema() override;
  std::vector<std::string> ClassNames() override;
  void SetVersionChangeObserver(std::function<void(const VersionChange&)> observer) override;
  void AfterCommit(std::function<void()> fn) override;
  std::map<std::string, std::string> RunRecords() override;
  void PutRunRecord(const std::string& name, const std::string& text) override;
  void RemoveRunRecord(const std::string& name) override;
  bool HoldRunMark(const std::string& version) override;
  void ReleaseRunMark(const std::string& version) override;
  bool RunMarkedElsewhere(const std::string& version) override;
  std::vector<CheckProblem> CheckProblems() override;
  std::optional<StorageUse> Unreachable() override;
  VacuumReport Vacuum() override;
  std::string SpatialReference(const std::string& class_name) override;
  void ClaimObjectIDsThrough(const std::string& class_name, std::int32_t highest) override {
    Engine::ClaimObjectIDsThrough(class_name, highest);
  }
  MergeRule MergeRuleSetting() override;
  void SetMergeRuleSetting(MergeRule rule) override;
  std::string Identifier() override;
  Ptr<platform::DataChanges> NewDataChanges() override;
  Publication Publish(const std::string& full_name, const std::string& schema) override {
    return publishing_.Publish(full_name, schema);
  }
  void Unpublish(const std::string& full_name) override { publishing_.Unpublish(full_name); }
  std::vector<Publication> Publications() override { return publishing_.Publications(); }

 private:
  // After a rolled-back transaction: forgets what this Database took over
  // from it (definitions, cached images, reserved object IDs, sessions).
  void ForgetRolledBack();

  // A database of an older format keeps no row counts yet: they are
  // counted once, on the primary (a standby only reads).
  void CountRowsIfNotKept();

  Publishing publishing_{*this};  // the step of every head move that keeps published tables current
  RowCounting row_counting_{*this};  // the step of every version change that keeps the row counts
};

}  // namespace geodb
