// The conflict filter of the post command linked in directly, in a process
// where no ReconcileSelected is ever made, so the shared texts stay empty.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quillmark/frame/bas_module.h"
#include "quillmark/post_selected/post_selected.h"
#include "tests/post_selected/post_selected_fixture.h"

namespace post_selected_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// The real conflict classes up to the first; asking for another fails.
class FailingAfterFirstClass : public platform::EnumConflictClass {
 public:
  explicit FailingAfterFirstClass(Ptr<platform::EnumConflictClass> real) : real_(std::move(real)) {}
  void Reset() override {
    real_->Reset();
    given_ = 0;
  }
  Ptr<platform::ConflictClass> Next() override {
    if (given_++ > 0) throw platform::PlatformError("The conflicts can no longer be read");
    return real_->Next();
  }

 private:
  Ptr<platform::EnumConflictClass> real_;
  int given_ = 0;
};

// The design version's VersionEdit, counting how often the filter asks for
// the version as it stood before the reconcile (which it needs to open a
// class's table), and failing past the first conflict class when told to.
class CountingVersionEdit : public platform::VersionEdit {
 public:
  explicit CountingVersionEdit(Ptr<platform::VersionEdit> real) : real_(std::move(real)) {}
  bool Reconcile(const std::string& target) override { return real_->Reconcile(target); }
  bool CanPost() override { return real_->CanPost(); }
  void Post(const std::string& target) override { real_->Post(target); }
  Ptr<platform::Version> LastReconciledVersion() override { return real_->LastReconciledVersion(); }
  Ptr<platform::Version> VersionBeforeReconcile() override {
    ++asked_before_reconcile;
    return real_->VersionBeforeReconcile();
  }
  Ptr<platform::EnumConflictClass> ConflictClasses() override {
    if (fail_after_first_class)
      return std::make_shared<FailingAfterFirstClass>(real_->ConflictClasses());
    return real_->ConflictClasses();
  }
  int asked_before_reconcile = 0;
  bool fail_after_first_class = false;

 private:
  Ptr<platform::VersionEdit> real_;
};

// The design version marked pole 1 "DELETED"; the target deleted it. The
// design version is reconciled with the target in a host without the add-in.
class FilterWithoutSharedTexts : public DesignAndTarget {
 protected:
  void SetUp() override {
    DesignAndTarget::SetUp();
    ASSERT_EQ(quillmark::g_sBuildStatusField, "");
    ASSERT_EQ(quillmark::g_sDeletedValue, "");
    bench.EditVersion(design, [](const auto& ws) {
      UpdateRow(ws, "Poles", 1, {{"BUILDSTATUS", "DELETED"}});
    });
    bench.EditVersion("DEFAULT", [](const auto& ws) { DeleteRow(ws, "Poles", 1); });
    session = &bench.Open(design, /*load_quillmark=*/false);
    session->StartEditing();
    version_edit = facet<platform::VersionEdit>(session->Workspace());
    ASSERT_TRUE(version_edit->Reconcile("DEFAULT"));
  }

  host::Session* session = nullptr;
  Ptr<platform::VersionEdit> version_edit;
  quillmark::PostSelected post;
};

TEST_F(FilterWithoutSharedTexts, RemovesNothing) {
  EXPECT_TRUE(post.FilterConflicts(version_edit));
  EXPECT_THAT(ConflictsOf(session->Workspace()), ElementsAre(Pair("Poles", ElementsAre(1))));
  EXPECT_THAT(bench.Toolkit().Messages(), IsEmpty());
}

TEST_F(FilterWithoutSharedTexts, NeverOpensAClassWhoseConflictSetIsEmpty) {
  auto counting = std::make_shared<CountingVersionEdit>(version_edit);
  Ptr<platform::VersionEdit> filtered = counting;
  EXPECT_TRUE(post.FilterConflicts(filtered));
  EXPECT_EQ(counting->asked_before_reconcile, 1);

  // The user resolves the conflict; the class stays listed with no rows.
  auto classes = version_edit->ConflictClasses();
  classes->Reset();
  auto poles = classes->Next();
  ASSERT_TRUE(poles);
  const std::int32_t resolved[] = {1};
  poles->ConflictingRows()->RemoveList(1, resolved);
  ASSERT_EQ(poles->ConflictingRows()->Count(), 0);

  EXPECT_FALSE(post.FilterConflicts(filtered));
  EXPECT_EQ(counting->asked_before_reconcile, 1);
  EXPECT_THAT(bench.Toolkit().Messages(), IsEmpty());
}

TEST_F(FilterWithoutSharedTexts, AFailureIsReportedAndCountsAsNoConflictLeft) {
  // The first class keeps its conflict; the walk then fails.
  auto failing = std::make_shared<CountingVersionEdit>(version_edit);
  failing->fail_after_first_class = true;
  Ptr<platform::VersionEdit> filtered = failing;
  EXPECT_FALSE(post.FilterConflicts(filtered));
  EXPECT_THAT(bench.Toolkit().Messages(),
              ElementsAre(::testing::MatchesRegex(
                  "FilterConflicts - [1-9][0-9]* - The conflicts can no longer be read")));
}

}  // namespace
}  // namespace post_selected_test
