// "Post selected features" run by the host on a temporary version: the
// enabled rule, the post to the version last reconciled with, the return to
// the design version and its reconcile with the conflicts of features marked
// "DELETED" dropped, and the failure paths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include "tests/post_selected/post_selected_fixture.h"

namespace post_selected_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Pair;

constexpr const char* kPost = "Quillmark.PostSelected";

class PostSelected : public DesignAndTarget {
 protected:
  // Opens the host on the version and starts editing it.
  host::Session& Edit(const std::string& version) {
    host::Session& session = bench.Open(version);
    session.StartEditing();
    return session;
  }
  bool Reconcile(host::Session& session, const std::string& target) {
    return facet<platform::VersionEdit>(session.Workspace())->Reconcile(target);
  }
  bool Enabled(host::Session& session) {
    for (const auto& item : session.App()->HostCommandBars()->Items())
      if (item->Name() == kPost) return item->Command()->ICommand_Enabled();
    ADD_FAILURE() << "the command is not loaded";
    return false;
  }
  // Runs the command as the reconcile-selected hand-off does: through its
  // command item, without asking whether it is enabled.
  void Execute(host::Session& session) {
    session.App()->HostCommandBars()->Find(platform::Identifier(kPost), false, false)->Execute();
  }
  Ptr<platform::Object> Edited(host::Session& session) {
    return session.HostEditor()->EditWorkspace();
  }
  bool IsEditing(host::Session& session, const std::string& version) {
    return platform::SameObject(Edited(session), bench.Database()->OpenVersionWorkspace(version));
  }
  void ExpectWholeRedrawsOnly(host::Session& session, std::size_t count) {
    const auto& refreshes = session.MainMap()->Refreshes();
    ASSERT_EQ(refreshes.size(), count);
    for (const auto& r : refreshes) EXPECT_EQ(r.kind, host::ViewRefresh::Kind::kWhole);
  }
};

TEST_F(PostSelected, IsEnabledForAReconciledVersionWithTempAnywhereInItsNameInThatCase) {
  struct Case {
    const char* name;
    bool enabled;
  };
  for (const Case& c : {Case{"area7_Temp", true}, Case{"area_Temp2", true},
                        Case{"area7_TEMP", false}, Case{"area7_temp", false}}) {
    SCOPED_TRACE(c.name);
    host::Session& session = Edit(bench.CreateVersion(design, c.name));
    ASSERT_FALSE(Reconcile(session, "DEFAULT"));
    EXPECT_EQ(Enabled(session), c.enabled);
  }
  EXPECT_THAT(bench.Toolkit().Messages(), IsEmpty());
}

TEST_F(PostSelected, IsDisabledWhenNotEditingUnversionedOrUnableToPost) {
  const std::string temp = bench.CreateVersion(design, "Design_Temp");
  host::Session& session = bench.Open(temp);
  EXPECT_FALSE(Enabled(session));  // not editing
  session.StartEditing();
  EXPECT_FALSE(Enabled(session));  // never reconciled
  ASSERT_FALSE(Reconcile(session, "DEFAULT"));
  EXPECT_TRUE(Enabled(session));
  // Another editor saves into the target after the reconcile: the post
  // merges onto the target's new head, so it stays enabled.
  bench.EditVersion("DEFAULT", [](const auto& ws) { UpdateRow(ws, "Poles", 2, {{"NAME", "moved"}}); });
  EXPECT_TRUE(Enabled(session));
  facet<platform::WorkspaceEdit>(Edited(session))->StartEditOperation();
  EXPECT_FALSE(Enabled(session));  // an edit operation is open
  facet<platform::WorkspaceEdit>(Edited(session))->AbortEditOperation();

  host::Session& unversioned = bench.Open(host::kUnversioned);
  unversioned.StartEditing();
  EXPECT_FALSE(Enabled(unversioned));
  EXPECT_THAT(bench.Toolkit().Messages(), IsEmpty());
}

TEST_F(PostSelected, PostsToTheVersionLastReconciledWithAndLeavesTheDesignReconciledUnsaved) {
  // DEFAULT > Stage > Work > Work_Temp; the user reconciled with Stage.
  const std::string stage = bench.CreateVersion("DEFAULT", "Stage");
  const std::string work = bench.CreateVersion(stage, "Work");
  const std::string temp = bench.CreateVersion(work, "Work_Temp");
  std::int32_t carried = 0;
  bench.EditVersion(temp, [&](const auto& ws) {
    carried = qm_test::InsertRow(ws, "Poles", {{"NAME", "new"}, {"SHAPE", qm_test::Point(5, 5)}});
  });
  host::Session& session = Edit(temp);
  ASSERT_FALSE(Reconcile(session, stage));
  session.MainMap()->ClearRecords();

  ASSERT_EQ(session.RunCommand(kPost), host::CommandClick::kClicked);

  EXPECT_THAT(bench.Toolkit().Messages(), IsEmpty());
  EXPECT_THAT(SavedIDs(stage, "Poles"), ElementsAre(1, 2, 3, carried));
  EXPECT_THAT(SavedIDs("DEFAULT", "Poles"), ElementsAre(1, 2, 3));
  EXPECT_FALSE(VersionExists(temp));
  // Editing the design version again, with the reconcile's result unsaved.
  ASSERT_TRUE(IsEditing(session, work));
  EXPECT_THAT(IDsOf(Edited(session), "Poles"), ElementsAre(1, 2, 3, carried));
  EXPECT_THAT(SavedIDs(work, "Poles"), ElementsAre(1, 2, 3));
  for (const auto& layer : session.MainMap()->AllLayers())
    EXPECT_TRUE(platform::SameObject(
        facet<platform::Dataset>(facet<platform::FeatureLayer>(layer)->FeatureClass())->Workspace(),
        Edited(session)));
  // Redrawn by the switch, then once more at the end.
  ExpectWholeRedrawsOnly(session, 2);
}

// Pole 1, which the design version marks "DELETED" after the temporary
// version was made, and what became of it in the target by the time the
// design version is reconciled with it.
enum class OtherEditor { kNothing, kRenames, kDeletes };  // pole 1 in DEFAULT, before the post

struct MarkedDeletedCase {
  const char* name;
  bool carried;  // the temporary version deletes it, so the post does
  OtherEditor other_editor;
  bool conflict_kept;
};

void PrintTo(const MarkedDeletedCase& c, std::ostream* os) { *os << c.name; }

class MarkedDeletedConflict : public PostSelected,
                              public ::testing::WithParamInterface<MarkedDeletedCase> {};

TEST_P(MarkedDeletedConflict, IsDroppedOnlyWhenTheTargetNoLongerHoldsTheRow) {
  const MarkedDeletedCase& c = GetParam();
  // The temporary version carries a rename of pole 2 and, when carried, the
  // delete of pole 1. The mark is not an ancestor of that delete, so the
  // design version's reconcile meets pole 1 as a conflict in every case.
  const std::string temp = bench.CreateVersion(design, "Design_Temp");
  bench.EditVersion(temp, [&c](const auto& ws) {
    UpdateRow(ws, "Poles", 2, {{"NAME", "carried"}});
    if (c.carried) DeleteRow(ws, "Poles", 1);
  });
  bench.EditVersion(design, [](const auto& ws) {
    UpdateRow(ws, "Poles", 1, {{"BUILDSTATUS", "DELETED"}});
  });
  bench.EditVersion("DEFAULT", [&c](const auto& ws) {
    if (c.other_editor == OtherEditor::kRenames) UpdateRow(ws, "Poles", 1, {{"NAME", "renamed"}});
    if (c.other_editor == OtherEditor::kDeletes) DeleteRow(ws, "Poles", 1);
  });
  host::Session& session = Edit(temp);
  ASSERT_FALSE(Reconcile(session, "DEFAULT"));

  ASSERT_EQ(session.RunCommand(kPost), host::CommandClick::kClicked);

  EXPECT_TRUE(SavedField("DEFAULT", "Poles", 2, "NAME").EqualsText("carried"));
  EXPECT_FALSE(VersionExists(temp));
  ASSERT_TRUE(IsEditing(session, design));
  if (c.conflict_kept) {
    EXPECT_THAT(bench.Toolkit().Messages(),
                ElementsAre("Conflicts were detected during the reconcile of the design with "
                            "the target!!!"));
    EXPECT_THAT(ConflictsOf(Edited(session)), ElementsAre(Pair("Poles", ElementsAre(1))));
    // Nothing saved: the design version keeps its mark, the target its row.
    EXPECT_TRUE(SavedField(design, "Poles", 1, "BUILDSTATUS").EqualsText("DELETED"));
    EXPECT_TRUE(SavedField(design, "Poles", 1, "NAME").EqualsText("p1"));
    EXPECT_TRUE(SavedField(design, "Poles", 2, "NAME").EqualsText("p2"));
    EXPECT_TRUE(SavedField("DEFAULT", "Poles", 1, "NAME").EqualsText("renamed"));
  } else {
    EXPECT_THAT(bench.Toolkit().Messages(), IsEmpty());
    EXPECT_THAT(ConflictsOf(Edited(session)), IsEmpty());
    // Saved, and editing again: the design version takes up the target.
    EXPECT_THAT(SavedIDs("DEFAULT", "Poles"), ElementsAre(2, 3));
    EXPECT_THAT(SavedIDs(design, "Poles"), ElementsAre(2, 3));
    EXPECT_TRUE(SavedField(design, "Poles", 2, "NAME").EqualsText("carried"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    PostSelected, MarkedDeletedConflict,
    ::testing::Values(
        MarkedDeletedCase{"CarriedAndSoDeletedByThePost", true, OtherEditor::kNothing, false},
        MarkedDeletedCase{"NotCarriedButDeletedByAnotherEditor", false, OtherEditor::kDeletes,
                          false},
        MarkedDeletedCase{"NotCarriedAndRenamedByAnotherEditor", false, OtherEditor::kRenames,
                          true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PostSelected, AnyOtherConflictIsLeftToTheUserUnsavedWithTheDeletedOnesDropped) {
  const std::string temp = bench.CreateVersion(design, "Design_Temp");
  bench.EditVersion(temp, [](const auto& ws) {
    DeleteRow(ws, "Poles", 1);
    DeleteRow(ws, "Poles", 3);
  });
  // Design edits made meanwhile, one of them marking in other letters, and
  // the target's own edits of the same rows.
  bench.EditVersion(design, [](const auto& ws) {
    UpdateRow(ws, "Poles", 1, {{"BUILDSTATUS", "DELETED"}});
    UpdateRow(ws, "Poles", 2, {{"NAME", "design"}});
    UpdateRow(ws, "Poles", 3, {{"BUILDSTATUS", "Deleted"}});
    UpdateRow(ws, "Lines", 1, {{"NAME", "design"}});
  });
  bench.EditVersion("DEFAULT", [](const auto& ws) {
    UpdateRow(ws, "Poles", 2, {{"NAME", "target"}});
    UpdateRow(ws, "Lines", 1, {{"NAME", "target"}});
  });
  host::Session& session = Edit(temp);
  ASSERT_FALSE(Reconcile(session, "DEFAULT"));

  ASSERT_EQ(session.RunCommand(kPost), host::CommandClick::kClicked);

  EXPECT_THAT(
      bench.Toolkit().Messages(),
      ElementsAre("Conflicts were detected during the reconcile of the design with the target!!!"));
  EXPECT_THAT(SavedIDs("DEFAULT", "Poles"), ElementsAre(2));
  ASSERT_TRUE(IsEditing(session, design));
  // Every class was filtered, though Lines already had a conflict left.
  EXPECT_THAT(ConflictsOf(Edited(session)),
              ElementsAre(Pair("Lines", ElementsAre(1)), Pair("Poles", ElementsAre(2, 3))));
  // Not saved: the design version still has its marked pole.
  EXPECT_THAT(SavedIDs(design, "Poles"), ElementsAre(1, 2, 3));
  EXPECT_TRUE(SavedField(design, "Poles", 1, "BUILDSTATUS").EqualsText("DELETED"));
  ExpectWholeRedrawsOnly(session, 2);
}

TEST_F(PostSelected, AConflictingRowTheDesignDeletedKeepsItsConflictAndTheClassIsStillFiltered) {
  const std::string temp = bench.CreateVersion(design, "Design_Temp");
  bench.EditVersion(temp, [](const auto& ws) { DeleteRow(ws, "Poles", 1); });
  // Meanwhile the design version marks pole 1 and deletes pole 2, which the
  // target updates: pole 2 is not there to be read before the reconcile,
  // so it carries no mark and its conflict stays, while pole 1's goes.
  bench.EditVersion(design, [](const auto& ws) {
    UpdateRow(ws, "Poles", 1, {{"BUILDSTATUS", "DELETED"}});
    DeleteRow(ws, "Poles", 2);
  });
  bench.EditVersion("DEFAULT", [](const auto& ws) {
    UpdateRow(ws, "Poles", 2, {{"NAME", "target"}});
  });
  host::Session& session = Edit(temp);
  ASSERT_FALSE(Reconcile(session, "DEFAULT"));

  ASSERT_EQ(session.RunCommand(kPost), host::CommandClick::kClicked);

  EXPECT_THAT(
      bench.Toolkit().Messages(),
      ElementsAre("Conflicts were detected during the reconcile of the design with the target!!!"));
  ASSERT_TRUE(IsEditing(session, design));
  EXPECT_THAT(ConflictsOf(Edited(session)), ElementsAre(Pair("Poles", ElementsAre(2))));
}

TEST_F(PostSelected, PostsOntoATargetAnotherEditorMovedSinceTheReconcile) {
  const std::string temp = bench.CreateVersion(design, "Design_Temp");
  bench.EditVersion(temp, [](const auto& ws) { UpdateRow(ws, "Poles", 1, {{"NAME", "carried"}}); });
  host::Session& session = Edit(temp);
  ASSERT_FALSE(Reconcile(session, "DEFAULT"));
  bench.EditVersion("DEFAULT", [](const auto& ws) { UpdateRow(ws, "Poles", 2, {{"NAME", "moved"}}); });
  ASSERT_TRUE(Enabled(session));

  ASSERT_EQ(session.RunCommand(kPost), host::CommandClick::kClicked);

  EXPECT_TRUE(SavedField("DEFAULT", "Poles", 1, "NAME").EqualsText("carried"));
  EXPECT_TRUE(SavedField("DEFAULT", "Poles", 2, "NAME").EqualsText("moved"));
  EXPECT_FALSE(VersionExists(temp));
  EXPECT_TRUE(IsEditing(session, design));
}

TEST_F(PostSelected, AFailedPostEndsTheClickBeforeAnythingElse) {
  const std::string temp = bench.CreateVersion(design, "Design_Temp");
  bench.EditVersion(temp, [](const auto& ws) { UpdateRow(ws, "Poles", 1, {{"NAME", "carried"}}); });
  host::Session& session = Edit(temp);
  ASSERT_FALSE(Reconcile(session, "DEFAULT"));
  bench.EditVersion("DEFAULT", [](const auto& ws) { UpdateRow(ws, "Poles", 1, {{"NAME", "moved"}}); });
  session.MainMap()->ClearRecords();

  Execute(session);

  // The post itself failed: the engine's refusal, because another editor
  // changed the carried row in DEFAULT since the reconcile.
  EXPECT_THAT(bench.Toolkit().Messages(),
              ElementsAre(MatchesRegex("PostSelected_OnClick - [1-9][0-9]* - Cannot post the "
                                       "version .*Design_Temp.* to .*DEFAULT.*: .*DEFAULT.* has "
                                       "changed since the reconcile, and these rows were changed there too "
                                       "\\(class Poles: 1\\); reconcile again, then post")));
  EXPECT_TRUE(SavedField("DEFAULT", "Poles", 1, "NAME").EqualsText("moved"));
  EXPECT_TRUE(VersionExists(temp));
  EXPECT_TRUE(IsEditing(session, temp));
  EXPECT_THAT(session.MainMap()->Refreshes(), IsEmpty());
}

// A dataset layer of a feature dataset that no dataset contains makes the
// switch back to the design version report a failure and return; the map
// may still read the temporary version, which therefore stays.
TEST_F(PostSelected, ASwitchThatReportsAFailureLeavesTheTemporaryVersionInPlace) {
  const std::string temp = bench.CreateVersion(design, "Design_Temp");
  bench.EditVersion(temp, [](const auto& ws) { UpdateRow(ws, "Poles", 1, {{"NAME", "carried"}}); });
  host::Session& session = Edit(temp);
  session.MainMap()->AddLayer(std::make_shared<host::DatasetLayer>(
      "Electric", facet<platform::DatasetWorkspace>(session.Workspace())->OpenDataset("Electric")));
  ASSERT_FALSE(Reconcile(session, "DEFAULT"));

  Execute(session);

  EXPECT_THAT(bench.Toolkit().Messages(),
              ElementsAre(MatchesRegex("ChangeFeatureLayers: [1-9][0-9]* - .+"),
                          "The temporary version " + temp +
                              " was left in place: switching the map back to the design "
                              "version failed."));
  EXPECT_TRUE(SavedField("DEFAULT", "Poles", 1, "NAME").EqualsText("carried"));
  EXPECT_TRUE(VersionExists(temp));
  // The rest of the click went on: editing the design version, reconciled.
  ASSERT_TRUE(IsEditing(session, design));
  EXPECT_THAT(IDsOf(Edited(session), "Poles"), ElementsAre(1, 2, 3));
}

TEST_F(PostSelected, AVersionWithoutAParentIsPostedThenReportedWithoutARedraw) {
  // DEFAULT, the root, reconciled with a child of its own.
  host::Session& session = Edit("DEFAULT");
  ASSERT_FALSE(Reconcile(session, design));
  session.MainMap()->ClearRecords();

  Execute(session);

  EXPECT_THAT(bench.Toolkit().Messages(),
              ElementsAre(MatchesRegex("PostSelected_OnClick - [1-9][0-9]* - "
                                       "Object variable not set \\(no VersionInfo\\)")));
  EXPECT_TRUE(IsEditing(session, "DEFAULT"));
  EXPECT_THAT(session.MainMap()->Refreshes(), IsEmpty());
}

}  // namespace
}  // namespace post_selected_test
