/*
 * Drives the deleted-features picker with simulated mouse and keyboard input and checks both what
 * the Qt widgets show and what the form's model holds. The fixture fills the model before a test
 * starts, ShowAndAct hands the open dialog to a callback, and the callback ends by closing it
 * through OK, Alt+O or the close box. The check states are read back from the model after that.
 * They are written as one digit per node from a1 to a9, 1 for checked and 2 for unchecked.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <string>

#include "quillmark/dialogs/frm_deleted.h"
#include "tests/dialogs/picker_fixture.h"
#include "tests/dialogs/qt_fixture.h"

namespace quillmark {
namespace {

using testing::CheckStates;
using testing::FillPickerTree;
using testing::SetCheckStates;

class QtPicker : public testing::QtDialogTest {
 protected:
  void SetUp() override {
    QtDialogTest::SetUp();
    FillPickerTree(picker_);
  }

  static QTreeWidget& Tree(QDialog& dialog) { return Child<QTreeWidget>(dialog, "tvwDeleted"); }

  // Looks for the key in column 0 under Qt::UserRole + 1. A missing key is recorded as a test
  // failure and answered with null.
  static QTreeWidgetItem* ItemByKey(QTreeWidget& tree, const char* key) {
    for (QTreeWidgetItemIterator it(&tree); *it; ++it)
      if ((*it)->data(0, Qt::UserRole + 1).toString() == QLatin1String(key)) return *it;
    ADD_FAILURE() << "no item with key " << key;
    return nullptr;
  }

  static void ClickNode(QTreeWidget& tree, const char* key, Qt::KeyboardModifiers modifiers = {}) {
    QTreeWidgetItem* item = ItemByKey(tree, key);
    // A fatal assertion leaves only this helper; the calling test runs on.
    ASSERT_NE(item, nullptr);
    // visualItemRect answers in viewport coordinates, so the click has to go to the viewport and
    // not to the tree widget.
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, modifiers,
                      tree.visualItemRect(item).center());
  }

  // The check states as the widget shows them, one digit per item in the
  // order of making (as CheckStates gives them for the model).
  static std::string ShownStates(QTreeWidget& tree) {
    std::string states;
    // The iterator walks depth first. That equals the order a1 to a9 because the picker tree makes
    // each subtree in full before the next sibling.
    for (QTreeWidgetItemIterator it(&tree); *it; ++it)
      states += std::to_string((*it)->data(0, Qt::UserRole).toInt());
    return states;
  }

  QImage Picture(int index) const {
    const auto& bitmap = picker_.imgChecks.Image(index);
    // The explicit stride is needed because the rows are packed: 15 pixels take 45 bytes, where
    // QImage would otherwise expect rows padded to 48. This QImage only borrows the pixels; the
    // conversion below makes the copy that is returned.
    return QImage(bitmap.pixels.data(), bitmap.width, bitmap.height, bitmap.width * 3,
                  QImage::Format_RGB888)
        .convertToFormat(QImage::Format_ARGB32);
  }

  // Renders the icon at the tree's icon size and in the format that Picture returns, so that the
  // two can be compared pixel by pixel.
  static QImage Shown(const QTreeWidgetItem& item) {
    return item.icon(0).pixmap(QSize(15, 15)).toImage().convertToFormat(QImage::Format_ARGB32);
  }

  frmDeleted picker_;
};

TEST_F(QtPicker, WindowLabelTreeWithCheckPicturesAndOk) {
  // Only a2 is checked, against its unchecked parent and children, so both pictures occur and a
  // state that no click has made must be shown as it is.
  SetCheckStates(picker_, "212222222");
  ShowAndAct(picker_, [this](QDialog& dialog) {
    Screenshot(dialog, "picker_open");
    EXPECT_EQ(dialog.windowTitle(), "Select Deleted Features");
    EXPECT_EQ(dialog.size(), QSize(303, 236));
    ExpectFixedModalToolWindow(dialog);
    ExpectPlacements(dialog, {{"Label1", QRect(8, 6, 293, 31)},
                              {"tvwDeleted", QRect(8, 44, 217, 185)},
                              {"cmdOK", QRect(230, 206, 71, 25)}});
    EXPECT_EQ(Child<QLabel>(dialog, "Label1").text(),
              "The list below contains the objects that have been deleted in the current "
              "version.  Check the deletes you want to post.");
    auto& ok = Child<QPushButton>(dialog, "cmdOK");
    EXPECT_EQ(ok.text(), "&OK");
    EXPECT_FALSE(ok.isDefault());

    QTreeWidget& tree = Tree(dialog);
    EXPECT_EQ(tree.iconSize(), QSize(15, 15));
    EXPECT_EQ(dialog.focusWidget(), &tree);
    // Tab goes round between the tree and OK; the label takes no part.
    EXPECT_EQ(NextInTabOrder(tree), &ok);
    EXPECT_EQ(NextInTabOrder(ok), &tree);

    // The nodes in order, nested and opened, each with its check picture.
    struct Node {
      const char* key;
      const char* text;
      const char* parent;
      // The picture index is the same number as the check state, so a2 with state 1 has picture 1.
      int image;
    };
    for (const Node& n : {Node{"a1", "POLES", nullptr, 2}, Node{"a2", "12", "a1", 1},
                          Node{"a3", "Inspections", "a2", 2}, Node{"a4", "7", "a3", 2},
                          Node{"a5", "8", "a3", 2}, Node{"a6", "13", "a1", 2},
                          Node{"a7", "14", "a1", 2}, Node{"a8", "LINES", nullptr, 2},
                          Node{"a9", "3", "a8", 2}}) {
      SCOPED_TRACE(n.key);
      QTreeWidgetItem* item = ItemByKey(tree, n.key);
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(item->text(0), n.text);
      EXPECT_EQ(item->parent() ? item->parent()->data(0, Qt::UserRole + 1).toString() : QString(),
                n.parent ? QString(n.parent) : QString());
      // Leaves pass by their zero child count; a node with children must be open.
      EXPECT_TRUE(item->childCount() == 0 || item->isExpanded());
      EXPECT_EQ(Shown(*item), Picture(n.image));
    }
    QTest::mouseClick(&ok, Qt::LeftButton);
  });
  EXPECT_FALSE(picker_.Visible());
  EXPECT_EQ(CheckStates(picker_), "212222222");
}

TEST_F(QtPicker, ClicksToggleSubtreesAndUncheckTheParentOfALeaf) {
  ShowAndAct(picker_, [this](QDialog& dialog) {
    QTreeWidget& tree = Tree(dialog);
    // The click checks a2 and its subtree a3 to a5, while the parent a1 stays unchecked.
    ClickNode(tree, "a2");
    EXPECT_EQ(ShownStates(tree), "211112222");
    // Unchecking the leaf a4 also unchecks its parent a3, but neither the sibling a5 nor the
    // grandparent a2.
    ClickNode(tree, "a4");
    EXPECT_EQ(ShownStates(tree), "212212222");
    // Checking a leaf does not check its parent: a9 turns to 1 and a8 stays 2.
    ClickNode(tree, "a9");
    EXPECT_EQ(ShownStates(tree), "212212221");
    EXPECT_EQ(Shown(*ItemByKey(tree, "a2")), Picture(kImageChecked));
    EXPECT_EQ(Shown(*ItemByKey(tree, "a4")), Picture(kImageUnchecked));
    Screenshot(dialog, "picker_checked");
    QTest::mouseClick(&Child<QPushButton>(dialog, "cmdOK"), Qt::LeftButton);
  });
  EXPECT_EQ(CheckStates(picker_), "212212221");
}

TEST_F(QtPicker, CtrlHeldInTheTreeSetsTheWholeSiblingGroup) {
  ShowAndAct(picker_, [this](QDialog& dialog) {
    QTreeWidget& tree = Tree(dialog);
    QTest::keyPress(&tree, Qt::Key_Control);
    EXPECT_TRUE(picker_.m_bCtrlDown);
    // The click on a1 also sets its sibling a8, and both subtrees follow, so all nine digits
    // become 1.
    ClickNode(tree, "a1", Qt::ControlModifier);
    EXPECT_EQ(ShownStates(tree), "111111111");
    QTest::keyRelease(&tree, Qt::Key_Control);
    EXPECT_FALSE(picker_.m_bCtrlDown);

    // Released, a click acts on the clicked node alone.
    ClickNode(tree, "a7");
    // Unchecking a7 takes the check from its parent a1 as well; the siblings a2 and a6 keep
    // theirs.
    EXPECT_EQ(ShownStates(tree), "211111211");

    // Ctrl pressed while the OK button has the focus is not seen by the tree.
    auto& ok = Child<QPushButton>(dialog, "cmdOK");
    ok.setFocus();
    QTest::keyPress(&ok, Qt::Key_Control);
    EXPECT_FALSE(picker_.m_bCtrlDown);
    ClickNode(tree, "a9", Qt::ControlModifier);
    EXPECT_EQ(ShownStates(tree), "211111222");
    QTest::keyRelease(&ok, Qt::Key_Control);
    QTest::mouseClick(&ok, Qt::LeftButton);
  });
  EXPECT_EQ(CheckStates(picker_), "211111222");
}

TEST_F(QtPicker, AltOClicksOkAndEscDoesNothing) {
  ShowAndAct(picker_, [this](QDialog& dialog) {
    QTreeWidget& tree = Tree(dialog);
    // Checks a8 and, through it, its only child a9, which gives 222222211.
    ClickNode(tree, "a8");
    QTest::keyClick(&tree, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    // An access key clicks its button after showing it pressed for a moment.
    QTest::keyClick(&dialog, Qt::Key_O, Qt::AltModifier);
    // The click arrives later than the key event, so the dialog is polled for up to 2000 ms.
    EXPECT_TRUE(QTest::qWaitFor([&dialog] { return !dialog.isVisible(); }, 2000));
  });
  EXPECT_FALSE(picker_.Visible());
  EXPECT_EQ(CheckStates(picker_), "222222211");
}

TEST_F(QtPicker, CloseBoxCountsAsOkAndKeepsTheChecks) {
  ShowAndAct(picker_, [this](QDialog& dialog) {
    ClickNode(Tree(dialog), "a6");
    dialog.close();
  });
  EXPECT_FALSE(picker_.Visible());
  // The form is hidden but still loaded, so its checks can be read after closing.
  EXPECT_TRUE(picker_.Loaded());
  EXPECT_EQ(CheckStates(picker_), "222221222");
}

}  // namespace
}  // namespace quillmark
