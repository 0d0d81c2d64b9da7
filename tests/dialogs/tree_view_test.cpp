/*
 * Tests the tree model behind the picker without showing a dialog. Nodes are reached by key or by
 * a position that starts at 1 and follows the order of making, not the place in the hierarchy. The
 * tests add and remove nodes and check that positions, keys and sibling links stay in step, and
 * that node handles kept after a removal, or after the tree itself has gone, report that state
 * instead of giving old positions.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "quillmark/dialogs/frm_deleted.h"
#include "quillmark/platform/object.h"
#include "tests/dialogs/picker_fixture.h"

namespace quillmark {
namespace {

using platform::PlatformError;
using testing::FillPickerTree;

// Lists the keys in order of position, each followed by a space, so expected strings end with one.
std::string Keys(const platform::ui::TreeView& tree) {
  std::string keys;
  for (int i = 1; i <= tree.Count(); ++i) keys += tree.Item(i)->Key() + " ";
  return keys;
}

// Turns a PlatformError into its description for comparison. A call that succeeds gives a text
// that matches no expected description; exceptions of other types pass through and fail the test.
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
  // The refused duplicate has left the count as it was.
  EXPECT_EQ(tree.Count(), 9);
}

TEST(TreeView, RemovingANodeTakesItsSubtreeAndFreesTheirKeys) {
  frmDeleted dialog;
  FillPickerTree(dialog);
  auto& tree = dialog.tvwDeleted;
  auto row = tree.Item(std::string("a2"));
  // a4 lies two levels below a2, so this handle shows what happens to a deep descendant of the
  // removed node.
  auto related = tree.Item(std::string("a4"));
  tree.Remove(row->Index());

  // Four nodes go, a2 to a5, and the later ones close up: a8 moves from position 8 to 4.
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
  // The new node comes last by position, after a1, a6, a8, a9 and a10, although it sits beneath
  // a8.
  EXPECT_EQ(again->Index(), 6);
  EXPECT_EQ(tree.Item(std::string("a9"))->Next(), again);

  tree.Clear();
  EXPECT_EQ(tree.Count(), 0);
  EXPECT_EQ(FailureOf([&] { tree.Item(std::string("a1")); }), "Element not found");
  // Clearing frees the keys too, so a1 can be used again.
  EXPECT_NE(tree.Add(nullptr, "a1", "POLES", kImageUnchecked), nullptr);
}

// Two class nodes with many rows, emptied in steps (first children first, as
// the run takes them out): positions, keys and sibling links are checked
// against the order of making after each step.
TEST(TreeView, PositionsAndSiblingsHoldThroughManyRemovals) {
  frmDeleted dialog;
  auto& tree = dialog.tvwDeleted;
  std::vector<std::string> order;                            // keys in order of making
  std::map<std::string, std::vector<std::string>> children;  // "" for the top level
  // Never reset, so a removed key does not come back in this test.
  int made = 0;
  auto add = [&](const std::string& parent) {
    const std::string key = "a" + std::to_string(++made);
    tree.Add(parent.empty() ? nullptr : tree.Item(parent), key, key, kImageUnchecked);
    order.push_back(key);
    children[parent].push_back(key);
    return key;
  };
  auto remove = [&](std::string key) {  // a copy: the model changes beneath it
    // Drops a node and its descendants from the expected records, children first, because erasing
    // the entry of k destroys the list that names them.
    const std::function<void(const std::string&)> forget = [&](const std::string& k) {
      for (const auto& c : children[k]) forget(c);
      children.erase(k);
      std::erase(order, k);
    };
    // Only the parent's group holds the key; searching all groups saves keeping a link to the
    // parent.
    for (auto& [parent, group] : children) std::erase(group, key);
    tree.Remove(tree.Item(key)->Index());
    forget(key);
  };
  auto check = [&](const char* step) {
    SCOPED_TRACE(step);
    ASSERT_EQ(tree.Count(), static_cast<int>(order.size()));
    for (int i = 1; i <= tree.Count(); ++i) {
      ASSERT_EQ(tree.Item(i)->Key(), order[static_cast<std::size_t>(i - 1)]);
      ASSERT_EQ(tree.Item(i)->Index(), i);
      // Lookup by key and by position must give the same node, not just equal keys.
      ASSERT_EQ(tree.Item(tree.Item(i)->Key()), tree.Item(i));
    }
    // Entries of removed parents have been erased by forget, so each parent named here must still
    // be in the tree.
    for (const auto& [parent, group] : children) {
      std::vector<std::string> linked;
      if (parent.empty()) {
        for (const auto& root : tree.Roots()) linked.push_back(root->Key());
      } else {
        ASSERT_EQ(tree.Item(parent)->Children(), static_cast<int>(group.size())) << parent;
        for (auto n = tree.Item(parent)->Child(); n; n = n->Next()) linked.push_back(n->Key());
      }
      ASSERT_EQ(linked, group) << "children of " << parent;
      for (const auto& key : group)
        ASSERT_EQ(tree.Item(key)->FirstSibling()->Key(), group.front()) << key;
    }
  };

  const std::string first = add(""), second = add("");
  // The rows alternate between the class nodes, 30 each, so the positions of siblings are not
  // adjacent.
  for (int i = 0; i < 60; ++i) add(i % 2 ? second : first);
  // Index 3 is the fourth row, a9, so the next loop also removes a row that has a child.
  add(children[first][3]);  // a row with a dependent
  check("made");
  // Takes out 20 rows and the one dependent: 63 nodes become 42.
  for (int i = 0; i < 20; ++i) remove(children[first].front());
  check("first rows of the first class node removed");
  // Removes from the end on even steps and from the front on odd ones, leaving one row of 30 and
  // 13 nodes in all.
  for (int i = 0; i < 29; ++i) remove(children[second][i % 2 ? 0 : children[second].size() - 1]);
  check("all but one row of the second class node removed");
  // Held across the removal so that the detached subtree can be examined afterwards.
  const auto removed = tree.Item(first);
  const int left = removed->Children();
  const std::string first_left = children[first].front();
  remove(first);
  check("first class node removed with its rows");
  // What was removed stays linked beneath it, and knows it left the tree.
  EXPECT_EQ(removed->Children(), left);
  EXPECT_EQ(removed->Child()->Key(), first_left);
  // Going down from a removed node works, but asking for a sibling needs the tree and fails.
  EXPECT_EQ(FailureOf([&] { removed->Child()->Next(); }),
            "The node has been removed from its tree");
  add(second);
  add("");
  check("added after the removals");
  EXPECT_EQ(tree.Item(order.back())->Index(), tree.Count());
}

TEST(TreeView, NodesHeldBeyondTheirTreeCountAsRemoved) {
  platform::ui::NodePtr root;
  {
    frmDeleted dialog;
    root = dialog.tvwDeleted.Add(nullptr, "a1", "POLES", kImageUnchecked);
    // A long list of rows that only the removed node holds afterwards goes
    // without exhausting the stack.
    for (int i = 2; i <= 200'000; ++i)
      dialog.tvwDeleted.Add(root, "a" + std::to_string(i), "row", kImageUnchecked);
    dialog.tvwDeleted.Remove(1);
    // Rows a2 to a200000 are 199,999 children, still counted after the removal.
    EXPECT_EQ(root->Children(), 199'999);
    // The assignment lets go of the removed node and so of its rows. The new a1 is still in the
    // tree when the dialog is destroyed at the end of the block.
    root = dialog.tvwDeleted.Add(nullptr, "a1", "POLES", kImageUnchecked);
  }
  EXPECT_EQ(FailureOf([&] { root->Index(); }), "The node has been removed from its tree");
  EXPECT_EQ(FailureOf([&] { root->Next(); }), "The node has been removed from its tree");
}

}  // namespace
}  // namespace quillmark
