// Random runs of edits, undo, redo, abort, save and drop on one version,
// compared after every step with a plain model of what the session and the
// saved version should hold.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "geodb/database.h"
#include "tests/support/engine.h"

namespace engine_test {
namespace {

using Rows = std::map<std::int32_t, std::string>;  // object ID -> NAME

// The session as a stack of operations over the saved rows.
struct Model {
  // What a drop falls back to; replaced only when a session is saved.
  Rows saved;
  // Each entry is a full copy of the rows, so undo needs only to pop one and never has to reverse
  // a change.
  std::vector<Rows> done;    // the rows after each done operation
  std::vector<Rows> undone;  // redo stack
  const Rows& Current() const { return done.empty() ? saved : done.back(); }
};

Rows Read(const qp::Ptr<qp::Object>& workspace) {
  Rows rows;
  auto table = qp::facet<qp::FeatureWorkspace>(workspace)->OpenTable("Poles");
  const std::int32_t name = table->FindField("NAME");
  for (std::int32_t oid : qp::facet<geodb::ClassContents>(table)->ObjectIDs())
    rows[oid] = table->GetRow(oid)->Value(name).AsText();
  return rows;
}

TEST(SessionModelTest, RandomRunsMatchTheModel) {
  TempDir dir;
  auto db = CreateTestDatabase(dir.Database("model.qdb"));
  auto ws = db->OpenVersionWorkspace("DEFAULT");
  auto edit = qp::facet<qp::WorkspaceEdit>(ws);
  // The fixed seed repeats the same run with the same standard library, so a failing step can be
  // reached again.
  std::mt19937 random(20261220);
  Model model;
  int label = 0;

  for (int step = 0; step < 600; ++step) {
    if (!edit->IsBeingEdited()) {
      edit->StartEditing(true);
      // A save or drop leaves the old stacks in place; clearing them here makes Current() fall
      // back to the saved rows.
      model.done.clear();
      model.undone.clear();
    }
    // Refers into the model, so it may dangle once an operation is pushed onto done; operation
    // copies it first.
    const Rows& current = model.Current();
    // Needs at least one row, since size() - 1 would wrap around at zero. The empty check on the
    // insert branch guarantees that.
    auto pick = [&]() {
      auto it = current.begin();
      std::advance(it, std::uniform_int_distribution<std::size_t>(0, current.size() - 1)(random));
      return it->first;
    };
    const int action = std::uniform_int_distribution<int>(0, 9)(random);
    SCOPED_TRACE("step " + std::to_string(step) + ", action " + std::to_string(action));
    // Runs the same change on the table and on a copy of the rows. An abort throws the copy away
    // and leaves both stacks as they were.
    auto operation = [&](const std::function<void(Rows&)>& change, bool abort = false) {
      Rows next = current;
      edit->StartEditOperation();
      change(next);
      if (abort) {
        edit->AbortEditOperation();
        return;
      }
      edit->StopEditOperation("step");
      model.done.push_back(std::move(next));
      model.undone.clear();
    };
    auto table = qp::facet<qp::FeatureWorkspace>(ws)->OpenTable("Poles");
    const std::int32_t name_field = table->FindField("NAME");

    // With no rows, every action lands here: 0 inserts one row, 1 two, 2 one that is aborted, and
    // 7 two (7 % 2 = 1) instead of a redo.
    if (action <= 2 || current.empty()) {  // insert one or two rows
      const bool abort = action == 2;
      operation(
          [&](Rows& next) {
            for (int i = 0; i <= action % 2; ++i) {
              auto row = table->CreateRow();
              // The label also advances for aborted rows, so a name that wrongly survives matches
              // no later one.
              std::string name = "n" + std::to_string(++label);
              row->SetValue(name_field, name);
              row->Store();
              next[row->OID()] = name;
            }
          },
          abort);
    } else if (action <= 4) {  // update, sometimes twice in one operation
      operation([&](Rows& next) {
        std::int32_t oid = pick();
        // Action 3 stores the row twice and 4 once; the model gets one entry either way, so a
        // single undo must take back both stores.
        for (int i = 0; i <= action % 2; ++i) {
          auto row = table->GetRow(oid);
          std::string name = "u" + std::to_string(++label);
          row->SetValue(name_field, name);
          row->Store();
          next[oid] = name;
        }
      });
    } else if (action == 5) {  // delete
      operation([&](Rows& next) {
        std::int32_t oid = pick();
        table->GetRow(oid)->Delete();
        next.erase(oid);
      });
    } else if (action == 6) {
      if (edit->HasUndos()) {
        edit->UndoEditOperation();
        model.undone.push_back(model.done.back());
        model.done.pop_back();
      }
    } else if (action == 7) {
      if (edit->HasRedos()) {
        edit->RedoEditOperation();
        model.done.push_back(model.undone.back());
        model.undone.pop_back();
      }
    } else if (action == 8) {
      // Copied because Current() may be saved itself, and done must keep its last entry for the
      // final comparison.
      Rows kept = model.Current();
      edit->StopEditing(true);
      model.saved = std::move(kept);
    } else {
      edit->StopEditing(false);
    }
    // Outside a session no undo may be offered, even while the model's done still has entries.
    ASSERT_EQ(edit->HasUndos(), edit->IsBeingEdited() && !model.done.empty());
    ASSERT_EQ(Read(ws), edit->IsBeingEdited() ? model.Current() : model.saved);
  }
  if (edit->IsBeingEdited()) edit->StopEditing(true);
  EXPECT_EQ(Read(OpenTestDatabase(dir.Database("model.qdb"))->OpenVersionWorkspace("DEFAULT")), model.Current());
  EXPECT_EQ(db->Check(), std::vector<std::string>{});
}

}  // namespace
}  // namespace engine_test
