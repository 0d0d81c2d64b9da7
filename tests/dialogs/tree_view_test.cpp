#include <gtest/gtest.h>

#include <string>

#include "quillmark/dialogs/frm_deleted.h"
#include "quillmark/platform/object.h"
#include "tests/dialogs/picker_fixture.h"

namespace quillmark {
namespace {

using platform::PlatformError;
using testing::FillPickerTree;

std::string Keys(const platform::ui::TreeView& tree) {
  std::string keys;
  for (int i = 1; i <= tree.Count(); ++i) keys += tree.Item(i)->Key() + " ";
  return keys;
}

std::string FailureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const PlatformError& e) {
    return e.Description();
  }
  return "no failure";
}

TEST(TreeView, KeysAreUniqueAndLookedUp) {
  frmDeleted dialog;
  FillPickerTree(dialog);
  auto& tree = dialog.tvwDeleted;
  EXPECT_EQ(tree.Item(std::string("a6"))->Text(), "13");
  EXPECT_EQ(tree.Item(std::string("a6"))->Index(), 6);
  EXPECT_EQ(FailureOf([&] { tree.Add(nullptr, "a6", "again", kImageUnchecked); }),
            "Key is not unique in collection");
  EXPECT_EQ(FailureOf([&] { tree.Item(std::string("a10")); }), "Element not found");
  EXPECT_EQ(tree.Count(), 9);
}

TEST(TreeView, RemovingANodeTakesItsSubtreeAndFreesTheirKeys) {
  frmDeleted dialog;
  FillPickerTree(dialog);
  auto& tree = dialog.tvwDeleted;
  auto row = tree.Item(std::string("a2"));
  auto related = tree.Item(std::string("a4"));
  tree.Remove(row->Index());

  EXPECT_EQ(Keys(tree), "a1 a6 a7 a8 a9 ");
  auto first = tree.Item(std::string("a1"))->Child();
  EXPECT_EQ(first->Key(), "a6");
  EXPECT_EQ(first->Next()->Key(), "a7");
  EXPECT_EQ(first->Next()->Next(), nullptr);
  EXPECT_EQ(first->Next()->FirstSibling(), first);
  EXPECT_EQ(tree.Item(std::string("a8"))->Index(), 4);
  EXPECT_EQ(tree.Item(std::string("a1"))->Next()->Key(), "a8");
  for (const char* key : {"a2", "a3", "a4", "a5"})
    EXPECT_EQ(FailureOf([&] { tree.Item(std::string(key)); }), "Element not found") << key;
  EXPECT_EQ(FailureOf([&] { related->Index(); }), "The node has been removed from its tree");

  // A middle sibling goes: its neighbours become adjacent.
  tree.Add(tree.Item(std::string("a1")), "a10", "15", kImageUnchecked);
  tree.Remove(tree.Item(std::string("a7"))->Index());
  EXPECT_EQ(first->Next()->Key(), "a10");
  EXPECT_EQ(Keys(tree), "a1 a6 a8 a9 a10 ");

  // A removed key can be given to a new node.
  auto again = tree.Add(tree.Item(std::string("a8")), "a3", "4", kImageUnchecked);
  EXPECT_EQ(tree.Item(std::string("a3")), again);
  EXPECT_EQ(again->Index(), 6);
  EXPECT_EQ(tree.Item(std::string("a9"))->Next(), again);

  tree.Clear();
  EXPECT_EQ(tree.Count(), 0);
  EXPECT_EQ(FailureOf([&] { tree.Item(std::string("a1")); }), "Element not found");
  EXPECT_NE(tree.Add(nullptr, "a1", "POLES", kImageUnchecked), nullptr);
}

}  // namespace
}  // namespace quillmark
