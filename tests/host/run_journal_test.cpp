// A run of "Reconcile selected features" clicked through a host session is
// recorded while it goes and refused to any other host meanwhile; its end
// removes the record and only the temporary version that run made, known
// by its number, and only while it holds nothing saved: versions other
// users make while the run goes on, and a version made again under the
// temporary version's name, stay. The other user acts from the picker,
// which the add-in shows in the middle of the run (the temporary version
// exists, nothing is posted yet).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/run_journal.h"
#include "host/session.h"
#include "quillmark/platform/ui.h"
#include "tests/host/host_fixture.h"

namespace host_test {
namespace {

namespace ui = platform::ui;
using ::testing::Contains;
using ::testing::Field;
using ::testing::Not;

constexpr const char* kTemporary = "tester.Design_Temp";

class RunJournalTest : public HostTest {
 protected:
  RunJournalTest() {
    // The design inserts pole 4 (selected) and deletes pole 3, so that the
    // picker is shown.
    bench_.EditVersion(design_, [](const Ptr<platform::Object>& ws) {
      qm_test::InsertRow(ws, "Poles", {{"NAME", "P4"}, {"SHAPE", qm_test::Point(4, 4)}});
      qm_test::DeleteRow(ws, "Poles", 3);
    });
  }

  // A connection of its own, as another user on another machine.
  std::shared_ptr<geodb::Database> Connection(const std::string& user) {
    return geodb::Database::Open(bench_.Folder().Database("test.db"), {.user = user});
  }

  // Bob makes bob.t1 under DEFAULT and saves an insert into it, and makes
  // bob.t2, which holds nothing.
  void BobMakesVersions() {
    auto bob = Connection("bob");
    auto t1 = facet<platform::Version>(bob->OpenVersionWorkspace("DEFAULT"))->CreateVersion("t1");
    auto edit = facet<platform::WorkspaceEdit>(t1);
    edit->StartEditing(false);
    edit->StartEditOperation();
    qm_test::InsertRow(t1, "Poles", {{"NAME", "bob's"}, {"SHAPE", qm_test::Point(9, 9)}});
    edit->StopEditOperation("insert");
    edit->StopEditing(true);
    facet<platform::Version>(bob->OpenVersionWorkspace("DEFAULT"))->CreateVersion("t2");
  }

  // Runs the carry of pole 4 to DEFAULT through the session; during the
  // picker, during_picker runs (as another connection would meanwhile);
  // fail_picker makes the picker fail after that, so the run ends before
  // its post. The session edits nothing afterwards; its run has not ended.
  host::Session& Run(const std::function<void()>& during_picker, bool fail_picker) {
    host::Session& session = Open(/*load_quillmark=*/true);
    session.StartEditing();
    session.Select("Poles", 4);
    bench_.Toolkit().AddAnswer("frmVersionToPostTo", [](ui::Form& form) {
      auto* list = dynamic_cast<ui::ListBox*>(form.FindControl("lstVersion"));
      for (int i = 0; i < list->ListCount(); ++i)
        if (list->List(i) == "DEFAULT") list->SetListIndex(i);
      dynamic_cast<ui::CommandButton*>(form.FindControl("cmdOK"))->Click();
    });
    bench_.Toolkit().AddAnswer("frmDeleted", [&](ui::Form& form) {
      during_picker();
      if (fail_picker) throw platform::PlatformError("the picker failed");
      dynamic_cast<ui::CommandButton*>(form.FindControl("cmdOK"))->Click();
    });
    EXPECT_EQ(session.RunCommand("Quillmark.ReconcileSelected"), host::CommandClick::kClicked);
    session.End(/*save=*/false);
    return session;
  }

  // The end of the session's run, then the host closed.
  host::RunJournal::TemporaryEnd EndRun(host::Session& session) {
    const auto end = session.EndRun(/*held_back=*/false);
    EXPECT_EQ(end.cleanup_problem, "");
    EXPECT_EQ(end.record_problem, "");
    bench_.Close();
    return end.temporary;
  }

  std::vector<geodb::VersionRecord> Versions() { return Connection("bob")->Versions(); }
};

// While the run goes (at its picker) its record says how far it got and its
// mark is held, so that another host's click of the command on the design
// version is refused before anything runs; the end leaves no record, and
// the run's temporary version is gone, whether the run posted it or its
// end removed it. A session closed without EndRun ends its run as well.
TEST_F(RunJournalTest, ASessionRecordsItsRunWhileItGoesAndEndsIt) {
  struct Case {
    bool posts, explicit_end;
  };
  for (const auto [posts, explicit_end] : {Case{true, true}, Case{false, true}, Case{false, false}}) {
    {
      SCOPED_TRACE(std::string(posts ? "the run posts" : "the run ends before its post") +
                   (explicit_end ? ", EndRun" : ", the session closed"));
      std::vector<host::RunRecord> during;
      bool under_way = false;
      std::string refusal;
      host::Session& session = Run(
          [&] {
            auto other = Connection(qm_test::kUser);
            during = host::RecordedRuns(*other);
            under_way = host::RunUnderWay(*other, design_);
            host::Session second(other, design_, {.registry_file = bench_.RegistryFile(), .toolkit = {}});
            second.LoadComponentLibrary(qm_test::QuillmarkLibrary());
            second.StartEditing();
            second.Select("Poles", 4);
            refusal = FailureOf([&] { second.RunCommand("Quillmark.ReconcileSelected"); });
          },
          /*fail_picker=*/!posts);
      ASSERT_EQ(during.size(), 1u);
      EXPECT_EQ(during.front().design, design_);
      EXPECT_EQ(during.front().phase, host::RunPhase::kCreatedTemporary);
      EXPECT_EQ(during.front().temporary, kTemporary);
      EXPECT_TRUE(under_way);
      EXPECT_THAT(refusal, ::testing::HasSubstr("under way in another process"));
      // Until its end the run stays recorded, as a kill would leave it.
      EXPECT_EQ(host::RecordedRuns(*Connection(qm_test::kUser)).size(), 1u);
      if (explicit_end)
        EndRun(session);
      else
        bench_.Close();
      auto after = Connection(qm_test::kUser);
      EXPECT_TRUE(host::RecordedRuns(*after).empty());
      EXPECT_FALSE(host::RunUnderWay(*after, design_));
      EXPECT_THAT(after->Versions(), Not(Contains(Field(&geodb::VersionRecord::name, kTemporary))));
      if (posts) bench_.EditVersion(design_, [](const Ptr<platform::Object>& ws) {
          qm_test::InsertRow(ws, "Poles", {{"NAME", "P4 again"}, {"SHAPE", qm_test::Point(4, 4)}});
        });
    }
  }
}

TEST_F(RunJournalTest, VersionsOthersMakeDuringARunStayWhetherItPostsOrNot) {
  for (const bool posts : {true, false}) {
    SCOPED_TRACE(posts ? "the run posts" : "the run ends before its post");
    const auto ended = EndRun(Run([&] { BobMakesVersions(); }, /*fail_picker=*/!posts));
    // Only the run's own temporary version goes: by the post command, or
    // by the journal since it held nothing saved.
    EXPECT_EQ(ended.name, posts ? "" : kTemporary);
    EXPECT_EQ(ended.removed, !posts);
    const auto versions = Versions();
    EXPECT_THAT(versions, Not(Contains(Field(&geodb::VersionRecord::name, kTemporary))));
    for (const char* name : {"bob.t1", "bob.t2"})
      EXPECT_THAT(versions, Contains(Field(&geodb::VersionRecord::name, name)));
    bool bobs_insert = false;
    for (const auto& [row, values] : qm_test::SavedRowsOf(*Connection("bob"), "bob.t1"))
      bobs_insert |= row.first == "Poles" && values.at("NAME") == "bob's";
    EXPECT_TRUE(bobs_insert);
    EXPECT_TRUE(host::RecordedRuns(*bench_.Database()).empty());
    // The next round starts afresh: bob's versions go, pole 4 comes back
    // into the design when it was carried.
    for (const char* name : {"bob.t1", "bob.t2"})
      facet<platform::Version>(Connection("bob")->OpenVersionWorkspace(name))->Delete();
    if (posts) bench_.EditVersion(design_, [](const Ptr<platform::Object>& ws) {
        qm_test::InsertRow(ws, "Poles", {{"NAME", "P4 again"}, {"SHAPE", qm_test::Point(4, 4)}});
      });
  }
}

// After the run has ended, before its clean-up: the temporary version is
// made again under its name (the run's own is gone), or is saved into.
TEST_F(RunJournalTest, TheCleanUpLeavesAVersionMadeAgainOrSavedInto) {
  struct Case {
    const char* what;
    std::function<void(geodb::Database& other)> meanwhile;
    bool stays_recorded;
  };
  const Case cases[] = {
      {"made again under its name",
       [](geodb::Database& other) {
         facet<platform::Version>(other.OpenVersionWorkspace(kTemporary))->Delete();
         facet<platform::Version>(other.OpenVersionWorkspace("tester.Design"))->CreateVersion("Design_Temp");
       },
       false},
      {"saved into",
       [](geodb::Database& other) {
         auto temporary = other.OpenVersionWorkspace(kTemporary);
         auto edit = facet<platform::WorkspaceEdit>(temporary);
         edit->StartEditing(false);
         edit->StartEditOperation();
         qm_test::InsertRow(temporary, "Lines", {{"NAME", "kept"}, {"SHAPE", qm_test::Shape("LINESTRING (1 1, 2 2)")}});
         edit->StopEditOperation("insert");
         edit->StopEditing(true);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host::Session& session = Run([] {}, /*fail_picker=*/true);
    c.meanwhile(*Connection(qm_test::kUser));
    const auto ended = EndRun(session);
    EXPECT_FALSE(ended.removed);
    EXPECT_THAT(Versions(), Contains(Field(&geodb::VersionRecord::name, kTemporary)));
    const auto runs = host::RecordedRuns(*bench_.Database());
    ASSERT_EQ(runs.size(), c.stays_recorded ? 1u : 0u);
    if (c.stays_recorded) {
      EXPECT_TRUE(runs.front().kept);
    }
    facet<platform::Version>(Connection(qm_test::kUser)->OpenVersionWorkspace(kTemporary))->Delete();
    if (c.stays_recorded) bench_.Database()->RemoveRunRecord(design_);
  }
}

}  // namespace
}  // namespace host_test
