/*
 * Checks the deleted-features picker: its layout, its two check pictures, how a click spreads
 * through the tree, and what remains after a showing. Tree states are compared as digit strings
 * from a1 to a9, where 1 is checked and 2 unchecked. The click tests raise the tree's events on a
 * dialog that is not shown, sending Ctrl as a key event before the click because the form
 * remembers it in m_bCtrlDown. The showing tests queue an answer, call ShowModal and then read the
 * tree and the recorded messages.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quillmark/dialogs/frm_deleted.h"
#include "quillmark/frame/error_report.h"
#include "tests/dialogs/picker_fixture.h"
#include "tests/dialogs/scripted_fixture.h"

namespace quillmark {
namespace {

using platform::ui::Form;
using platform::ui::kKeyControl;
using testing::CheckStates;
using testing::FillPickerTree;
using testing::SetCheckStates;

constexpr int kKeyShift = 16;
constexpr int kKeyA = 65;

frmDeleted& Picker(Form& form) { return static_cast<frmDeleted&>(form); }

TEST(PickerLayout, CaptionSizeLabelTreeAndButton) {
  frmDeleted dialog;
  EXPECT_EQ(dialog.Caption(), "Select Deleted Features");
  EXPECT_EQ(dialog.ClientWidth(), 4545);
  EXPECT_EQ(dialog.ClientHeight(), 3540);
  EXPECT_EQ(dialog.Label1.Caption(),
            "The list below contains the objects that have been deleted in the current version.  "
            "Check the deletes you want to post.");
  testing::ExpectPlacement(dialog, "Label1", {120, 90, 4395, 465});
  testing::ExpectPlacement(dialog, "tvwDeleted", {120, 660, 3255, 2775});
  testing::ExpectPlacement(dialog, "cmdOK", {3450, 3090, 1065, 375});
  EXPECT_EQ(dialog.cmdOK.Caption(), "&OK");
  EXPECT_FALSE(dialog.m_bCtrlDown);
  EXPECT_EQ(dialog.tvwDeleted.Images(), &dialog.imgChecks);
}

// Picture 1 is a ticked box, picture 2 an empty one: the same frame, and
// dark tick pixels only inside the first.
TEST(PickerLayout, CheckPicturesAreATickedAndAnEmptyBox) {
  frmDeleted dialog;
  ASSERT_EQ(dialog.imgChecks.Count(), 2);
  // Counts dark pixels with x and y from 2 to 12, which leaves out two pixels on each side of a
  // 15-pixel picture. A pixel takes three bytes, so (2, 2) starts at (2 * 15 + 2) * 3 = 96, and
  // its first byte alone decides.
  auto dark_inside = [](const platform::ui::Bitmap& picture) {
    int count = 0;
    for (int y = 2; y < 13; ++y)
      for (int x = 2; x < 13; ++x)
        if (picture.pixels[static_cast<std::size_t>(y * picture.width + x) * 3] < 64) ++count;
    return count;
  };
  for (int index : {kImageChecked, kImageUnchecked}) {
    const auto& picture = dialog.imgChecks.Image(index);
    EXPECT_EQ(picture.width, 15);
    EXPECT_EQ(picture.height, 15);
    EXPECT_EQ(picture.bits_per_pixel, 24);
    // 15 * 15 * 3 is 675 bytes: rows follow one another without padding, which the offsets in
    // dark_inside rely on.
    EXPECT_EQ(picture.pixels.size(), 15u * 15u * 3u);
  }
  EXPECT_GT(dark_inside(dialog.imgChecks.Image(kImageChecked)), 10);
  EXPECT_EQ(dark_inside(dialog.imgChecks.Image(kImageUnchecked)), 0);
  // The frames are alike: the top border row is the same in both.
  const auto& ticked = dialog.imgChecks.Image(kImageChecked).pixels;
  const auto& empty = dialog.imgChecks.Image(kImageUnchecked).pixels;
  // Compares bytes 45 to 89, the row with y = 1.
  EXPECT_TRUE(std::equal(ticked.begin() + 15 * 3, ticked.begin() + 2 * 15 * 3,
                         empty.begin() + 15 * 3));
}

// One click with the tree's states before and after it. The clicked node's state in before decides
// the direction: the click sets the opposite, and with Ctrl held its siblings take the same new
// state, whatever they had.
struct ClickCase {
  const char* what;
  std::string before;
  const char* key;
  bool ctrl;
  std::string after;
};

class PickerClick : public ::testing::TestWithParam<ClickCase> {};

// A click carries its new state down the subtree; upwards, checking changes nothing. In the cases
// below, unchecking reaches the direct parent at most: a4 clears a3 but leaves a2, and a6 clears
// a1. Unchecking a3 clears a4 and a5 yet leaves its parent a2 checked, so 111111111 becomes
// 112221111.
TEST_P(PickerClick, TogglesAsTheUserExpects) {
  const ClickCase& c = GetParam();
  frmDeleted dialog;
  FillPickerTree(dialog);
  SetCheckStates(dialog, c.before);
  if (c.ctrl) dialog.tvwDeleted.KeyDown(kKeyControl);
  dialog.tvwDeleted.NodeClick(dialog.tvwDeleted.Item(std::string(c.key)));
  EXPECT_EQ(CheckStates(dialog), c.after) << c.what;
}

//                                        nodes: a1 a2 a3 a4 a5 a6 a7 a8 a9
INSTANTIATE_TEST_SUITE_P(
    Clicks, PickerClick,
    ::testing::Values(
        ClickCase{"an unchecked row with related rows checks its whole subtree",  //
                  "222222222", "a2", false, "211112222"},
        ClickCase{"an unchecked class node checks all its deletes",  //
                  "222222222", "a1", false, "111111122"},
        ClickCase{"a checked class node unchecks all its deletes",  //
                  "111111111", "a1", false, "222222211"},
        ClickCase{"a checked row without children unchecks itself and its class node only",
                  "111111111", "a6", false, "211112111"},
        ClickCase{"a checked related row unchecks its relationship node, not the row above",
                  "111111111", "a4", false, "112211111"},
        ClickCase{"unchecking a relationship node unchecks its related rows",
                  "111111111", "a3", false, "112221111"},
        ClickCase{"checking a row without children never changes its parent",  //
                  "222222222", "a6", false, "222221222"},
        ClickCase{"checking the last unchecked row leaves the class node unchecked",
                  "211111222", "a7", false, "211111122"},
        ClickCase{"Ctrl on an unchecked class node checks every class, also checked ones",
                  "222222212", "a1", true, "111111111"},
        ClickCase{"Ctrl on a checked class node unchecks everything",  //
                  "121121211", "a8", true, "222222222"},
        ClickCase{"Ctrl on a row sets its sibling rows with their subtrees",  //
                  "222222222", "a6", true, "211111122"},
        ClickCase{"Ctrl unchecking rows also unchecks their class node",  //
                  "111111111", "a7", true, "222222211"},
        ClickCase{"Ctrl on a related row sets its siblings only",  //
                  "222222222", "a5", true, "222112222"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// Pressing Ctrl sets the state, pressing another key leaves it alone, and releasing a key clears
// it, even when that key is not Ctrl. After Ctrl down, A down and A up the state is therefore
// false although Ctrl has not been released.
TEST(PickerKeys, CtrlStateFollowsTheTreesKeyEvents) {
  struct KeyEvent {
    bool down;
    int code;
  };
  struct Case {
    const char* what;
    std::vector<KeyEvent> events;
    bool ctrl_down;
  };
  for (const Case& c : std::vector<Case>{
           {"Ctrl pressed", {{true, kKeyControl}}, true},
           {"Ctrl pressed and released", {{true, kKeyControl}, {false, kKeyControl}}, false},
           {"another key pressed", {{true, kKeyShift}}, false},
           {"another key pressed while Ctrl is held",
            {{true, kKeyControl}, {true, kKeyA}},
            true},
           {"another key released while Ctrl is held",
            {{true, kKeyControl}, {true, kKeyA}, {false, kKeyA}},
            false},
           {"Ctrl repeats while held", {{true, kKeyControl}, {true, kKeyControl}}, true}}) {
    frmDeleted dialog;
    for (const KeyEvent& e : c.events) {
      if (e.down)
        dialog.tvwDeleted.KeyDown(e.code);
      else
        dialog.tvwDeleted.KeyUp(e.code);
    }
    EXPECT_EQ(dialog.m_bCtrlDown, c.ctrl_down) << c.what;
  }
}

// With the state cleared by the release of A, the click on a1 reaches a1 to a7; had Ctrl still
// counted, a8 and a9 would be checked too.
TEST(PickerKeys, ReleasingAnotherKeyMakesTheNextClickActAlone) {
  frmDeleted dialog;
  FillPickerTree(dialog);
  dialog.tvwDeleted.KeyDown(kKeyControl);
  dialog.tvwDeleted.KeyDown(kKeyA);
  dialog.tvwDeleted.KeyUp(kKeyA);
  dialog.tvwDeleted.NodeClick(dialog.tvwDeleted.Item(std::string("a1")));
  EXPECT_EQ(CheckStates(dialog), "111111122");
}

class PickerShowing : public testing::ScriptedToolkitTest {
 protected:
  void SetUp() override {
    // The override replaces the base version, so the base set-up has to be called by hand before
    // the tree is filled.
    ScriptedToolkitTest::SetUp();
    FillPickerTree(dialog_);
  }
  frmDeleted dialog_;
};

TEST_F(PickerShowing, OkWithoutChangeLeavesEveryNodeUnchecked) {
  toolkit_->AddAnswer("frmDeleted", [](Form& form) { Picker(form).cmdOK.Click(); });
  dialog_.ShowModal();
  EXPECT_FALSE(dialog_.Visible());
  EXPECT_EQ(CheckStates(dialog_), "222222222");
  EXPECT_TRUE(toolkit_->Messages().empty());
}

// Neither click changes the parent of its node, so a1 and a8 stay unchecked. OK hides the form but
// leaves it loaded, and the checks can still be read afterwards.
TEST_F(PickerShowing, OkKeepsTheUsersChecksForTheNextShowing) {
  toolkit_->AddAnswer("frmDeleted", [](Form& form) {
    auto& tree = Picker(form).tvwDeleted;
    tree.NodeClick(tree.Item(std::string("a2")));
    tree.NodeClick(tree.Item(std::string("a9")));
    Picker(form).cmdOK.Click();
  });
  dialog_.ShowModal();
  EXPECT_EQ(CheckStates(dialog_), "211112221");
  EXPECT_TRUE(dialog_.Loaded());
}

TEST_F(PickerShowing, CloseBoxCountsAsOkAndKeepsTheTree) {
  // The answer leaves the dialog open, so the toolkit clicks its close box.
  toolkit_->AddAnswer("frmDeleted", [](Form& form) {
    auto& tree = Picker(form).tvwDeleted;
    tree.NodeClick(tree.Item(std::string("a8")));
  });
  dialog_.ShowModal();
  EXPECT_FALSE(dialog_.Visible());
  // Unlike the version chooser, whose list is empty after the close box, the picker keeps its nine
  // nodes and the check marks just made.
  EXPECT_EQ(dialog_.tvwDeleted.Count(), 9);
  EXPECT_EQ(CheckStates(dialog_), "222222211");
}

TEST_F(PickerShowing, UncheckingATopLevelNodeWithoutChildrenIsNoFailure) {
  dialog_.tvwDeleted.Clear();
  // Unchecking a row without children also clears its parent, and this node has no parent to
  // clear. A failure in the click would be recorded as a message, so the empty message list shows
  // that it went through.
  auto lone = dialog_.tvwDeleted.Add(nullptr, "a1", "POLES", kImageChecked);
  dialog_.tvwDeleted.NodeClick(lone);
  EXPECT_EQ(lone->Image(), kImageUnchecked);
  EXPECT_TRUE(toolkit_->Messages().empty());
}

TEST_F(PickerShowing, ClickFailureIsReportedWithoutLineNumber) {
  // A node that was taken out of the tree can no longer walk its siblings.
  auto gone = dialog_.tvwDeleted.Item(std::string("a8"));
  dialog_.tvwDeleted.Remove(gone->Index());
  // The count is not reset for this test, so its increase is compared and not its value.
  const auto failures_before = frame::FailuresShown();
  // Ctrl makes the click go on to the node's siblings, which it can't reach once the node is out
  // of the tree.
  dialog_.tvwDeleted.KeyDown(kKeyControl);
  dialog_.tvwDeleted.NodeClick(gone);
  ASSERT_EQ(toolkit_->Messages().size(), 1u);
  EXPECT_EQ(toolkit_->Messages()[0],
            "twvDeleted_NodeClick - The node has been removed from its tree");
  EXPECT_EQ(toolkit_->Captions()[0], "Quillmark");
  EXPECT_EQ(frame::FailuresShown(), failures_before + 1);
}

TEST_F(PickerShowing, ImagesChangedBeforeAFailureStayChanged) {
  // A subtree taken out of the tree: the click checks its top node and first
  // child, then fails to walk on to the next child.
  auto row = dialog_.tvwDeleted.Item(std::string("a3"));
  dialog_.tvwDeleted.Remove(row->Index());
  row->SetImage(kImageUnchecked);
  dialog_.tvwDeleted.NodeClick(row);
  // The change made before the failure is not rolled back: a3 was unchecked before the click and
  // stays checked after the error.
  EXPECT_EQ(row->Image(), kImageChecked);
  ASSERT_EQ(toolkit_->Messages().size(), 1u);
  // rfind limited to position 0 tests for the prefix and leaves the rest of the message open.
  EXPECT_EQ(toolkit_->Messages()[0].rfind("twvDeleted_NodeClick - ", 0), 0u);
}

}  // namespace
}  // namespace quillmark
