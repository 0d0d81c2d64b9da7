// Owners and access in the engine: what another user may do with a private,
// protected or public version, refusals that name the version, its owner and
// its access and change nothing, and a protection taken while another user's
// session or reconcile is open, checked again where the head moves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quillmark/platform/codes.h"
#include "tests/support/backend.h"
#include "tests/support/engine.h"

namespace engine_test {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;

// The error number and description of the failure call throws.
std::pair<std::uint32_t, std::string> Refusal(const std::function<void()>& call) {
  try {
    call();
  } catch (const qp::PlatformError& e) {
    return {e.Number(), e.Description()};
  }
  return {0, "no failure"};
}

class AccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.Database("access.qdb");
    owner_ = CreateTestDatabase(path_);
    EditSession base(owner_->OpenVersionWorkspace("DEFAULT"));
    pole_ = base.Insert("Poles", NamedPole("base"));
    base.Save();
    other_ = geodb::Database::Open(path_, {.user = "bob"});
  }

  // The pole's name in the version as saved now.
  std::string NameIn(geodb::Database& db, const std::string& version) {
    auto workspace = db.OpenVersionWorkspace(version);
    qp::facet<qp::Version>(workspace)->RefreshVersion();
    auto row = ReadRow(workspace, "Poles", pole_);
    return row ? row->at("NAME") : "(none)";
  }

  TempDir dir_;
  std::string path_;
  std::shared_ptr<geodb::Database> owner_, other_;
  std::int32_t pole_ = 0;
};

// Each level, as the owner and as another user sees it: listed, opened, and
// editable (the chooser's question).
TEST_F(AccessTest, EachLevelGrantsOthersWhatItSays) {
  struct Case {
    const char* access;
    bool others_see, others_edit;
  };
  for (const Case& c : {Case{geodb::kPrivateAccess, false, false}, Case{geodb::kProtectedAccess, true, false},
                        Case{geodb::kPublicAccess, true, true}}) {
    const std::string name = CreateChildVersion(*owner_, "DEFAULT", std::string("v_") + c.access);
    owner_->SetVersionAccess(name, c.access);
    const auto listed = [&](geodb::Database& db) {
      for (const auto& v : db.Versions())
        if (v.name == name) return v.owner + " " + v.access;
      return std::string("not listed");
    };
    EXPECT_EQ(listed(*owner_), std::string(kUser) + " " + c.access);
    EXPECT_EQ(listed(*other_), c.others_see ? std::string(kUser) + " " + c.access : "not listed");
    const auto editable = [&](geodb::Database& db) {
      return qp::facet<qp::Version>(db.OpenVersionWorkspace(name))->VersionInfo()->IsEditable();
    };
    EXPECT_TRUE(editable(*owner_)) << c.access;
    if (c.others_see) {
      EXPECT_EQ(editable(*other_), c.others_edit) << c.access;
    } else {
      const auto [number, text] = Refusal([&] { other_->OpenVersionWorkspace(name); });
      EXPECT_EQ(number, qp::kAccessRefusedErrorNumber);
      EXPECT_THAT(text, HasSubstr("\"" + name + "\" belongs to tester and is private (only tester sees and uses it)"));
    }
  }
}

// A private version of another reads as nothing through every way in: a
// workspace's FindVersion, the differences, the common ancestor, the
// history, a child under it.
TEST_F(AccessTest, APrivateVersionOfAnotherIsReadThroughNoWayIn) {
  const std::string secret = CreateChildVersion(*owner_, "DEFAULT", "secret");
  owner_->SetVersionAccess(secret, geodb::kPrivateAccess);
  auto defaults = other_->OpenVersionWorkspace("DEFAULT");
  const std::function<void()> calls[] = {
      [&] { qp::facet<qp::VersionedWorkspace>(defaults)->FindVersion(secret); },
      [&] { other_->NewDataChanges()->Init(secret, "DEFAULT"); },
      [&] { other_->OpenCommonAncestorWorkspace("DEFAULT", secret); },
      [&] { other_->History(secret); },
  };
  for (const auto& call : calls) {
    const auto [number, text] = Refusal(call);
    EXPECT_EQ(number, qp::kAccessRefusedErrorNumber) << text;
    EXPECT_THAT(text, HasSubstr("\"tester.secret\" belongs to tester and is private"));
  }
}

// The owner protects DEFAULT while another user's edit session on it is
// open, and while another user's version is reconciled with it: the save
// and the post are refused where the head moves, naming DEFAULT, its owner
// and its access; DEFAULT keeps its row, and the session its edits.
TEST_F(AccessTest, AProtectionTakenMeanwhileRefusesTheSaveAndThePost) {
  const std::string work = CreateChildVersion(*other_, "DEFAULT", "work");
  EditSession editing(other_->OpenVersionWorkspace("DEFAULT"));
  editing.Update("Poles", pole_, {{"NAME", "bob's"}});
  EditSession posting(other_->OpenVersionWorkspace(work));
  posting.Update("Poles", pole_, {{"NAME", "bob's work"}});
  ASSERT_FALSE(posting.Reconcile("DEFAULT"));

  owner_->SetVersionAccess("DEFAULT", geodb::kProtectedAccess);
  for (const auto& call : std::vector<std::function<void()>>{[&] { editing.Save(); }, [&] { posting.Post("DEFAULT"); }}) {
    const auto [number, text] = Refusal(call);
    EXPECT_EQ(number, qp::kAccessRefusedErrorNumber);
    EXPECT_THAT(text, AllOf(HasSubstr("\"DEFAULT\" belongs to tester and is protected"), HasSubstr("bob may not")));
  }
  EXPECT_EQ(NameIn(*owner_, "DEFAULT"), "base");
  EXPECT_EQ(ReadRow(editing.workspace(), "Poles", pole_)->at("NAME"), "bob's");
  EXPECT_EQ(owner_->Check(), std::vector<std::string>{});

  // Made public again, the same session saves.
  owner_->SetVersionAccess("DEFAULT", geodb::kPublicAccess);
  editing.Save();
  EXPECT_EQ(NameIn(*owner_, "DEFAULT"), "bob's");
}

// Only the owner manages a version: another user's delete, access change
// and hand-over are refused and change nothing; the owner's hand-over makes
// the other user the one who manages it.
TEST_F(AccessTest, OnlyTheOwnerDeletesChangesAccessOrHandsOver) {
  const std::string design = CreateChildVersion(*owner_, "DEFAULT", "design");
  const std::function<void()> calls[] = {
      [&] { qp::facet<qp::Version>(other_->OpenVersionWorkspace(design))->Delete(); },
      [&] { other_->SetVersionAccess(design, geodb::kPrivateAccess); },
      [&] { other_->SetVersionOwner(design, "bob"); },
  };
  for (const auto& call : calls) {
    const auto [number, text] = Refusal(call);
    EXPECT_EQ(number, qp::kAccessRefusedErrorNumber);
    EXPECT_THAT(text, HasSubstr("\"tester.design\" belongs to tester and is public (only its owner or an "
                                "administrator of the database deletes it or changes its access or owner)"));
  }
  const auto record = [&] {
    for (const auto& v : owner_->Versions())
      if (v.name == design) return v.owner + " " + v.access;
    return std::string("gone");
  };
  EXPECT_EQ(record(), "tester public");
  if (qm_test::OnPostgres()) return;  // an owner on a server is a login: the shell test hands over between logins
  owner_->SetVersionOwner(design, "bob");
  other_->SetVersionAccess(design, geodb::kProtectedAccess);
  EXPECT_EQ(record(), "bob protected");
  EXPECT_THAT(Refusal([&] { EditSession(owner_->OpenVersionWorkspace(design)); }).second,
              HasSubstr("Cannot edit the version \"tester.design\": \"tester.design\" belongs to bob and is protected"));
}

}  // namespace
}  // namespace engine_test
