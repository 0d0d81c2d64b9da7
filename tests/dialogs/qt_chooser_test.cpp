/*
 * Exercises the version chooser as a real Qt dialog, with mouse and key events sent from inside
 * its modal loop. ShowAndAct shows the form and runs the given action on the open dialog; the
 * action has to close it, or the test fails. The outcome is then read from the form and not from
 * the Qt widgets, so the tests also cover the way selection, entries and cancel flag travel back.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "quillmark/dialogs/frm_version_to_post_to.h"
#include "tests/dialogs/qt_fixture.h"

namespace quillmark {
namespace {

class QtChooser : public testing::QtDialogTest {
 protected:
  void SetUp() override {
    QtDialogTest::SetUp();
    Fill();
  }
  void Fill() {
    chooser_.lstVersion.Clear();
    for (const char* name : {"Beta", "alpha", "Gamma"}) chooser_.lstVersion.AddItem(name);
  }
  static QListWidget& List(QDialog& dialog) { return Child<QListWidget>(dialog, "lstVersion"); }
  // Item rectangles are relative to the viewport, and the view takes its mouse events there, so
  // the click goes to the viewport and not to the list itself.
  static void ClickEntry(QDialog& dialog, int row) {
    QListWidget& list = List(dialog);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualItemRect(list.item(row)).center());
  }

  frmVersionToPostTo chooser_;
};

TEST_F(QtChooser, WindowControlsInPixelsSortedEntriesAndFocus) {
  ShowAndAct(chooser_, [](QDialog& dialog) {
    Screenshot(dialog, "chooser_open");
    EXPECT_EQ(dialog.windowTitle(), "Choose Version To Post To");
    // Pixels are the form's twips divided by 15: 4200 by 2295 gives 280 by 153, and the label's
    // width of 2115 gives 141.
    EXPECT_EQ(dialog.size(), QSize(280, 153));
    ExpectFixedModalToolWindow(dialog);
    EXPECT_TRUE(dialog.windowFlags() & Qt::MSWindowsFixedSizeDialogHint);
    ExpectPlacements(dialog, {{"Label1", QRect(4, 4, 141, 17)},
                              {"lstVersion", QRect(10, 22, 189, 121)},
                              {"cmdOK", QRect(206, 24, 69, 23)},
                              {"cmdCancel", QRect(206, 52, 69, 23)}});
    EXPECT_EQ(Child<QLabel>(dialog, "Label1").text(), "Version you wish to post to:");
    auto& ok = Child<QPushButton>(dialog, "cmdOK");
    auto& cancel = Child<QPushButton>(dialog, "cmdCancel");
    EXPECT_EQ(ok.text(), "&OK");
    EXPECT_EQ(cancel.text(), "&Cancel");
    for (QPushButton* button : {&ok, &cancel}) EXPECT_FALSE(button->isDefault());

    QListWidget& list = List(dialog);
    ASSERT_EQ(list.count(), 3);
    EXPECT_EQ(list.item(0)->text(), "alpha");
    EXPECT_EQ(list.item(1)->text(), "Beta");
    EXPECT_EQ(list.item(2)->text(), "Gamma");
    EXPECT_TRUE(list.selectedItems().isEmpty());

    // The label comes first in the form's tab order but takes no focus, so the list starts with
    // it, and Tab goes round the list and the two buttons.
    EXPECT_EQ(dialog.focusWidget(), &list);
    EXPECT_EQ(NextInTabOrder(list), &ok);
    EXPECT_EQ(NextInTabOrder(ok), &cancel);
    EXPECT_EQ(NextInTabOrder(cancel), &list);

    QTest::mouseClick(&ok, Qt::LeftButton);
  });
  EXPECT_FALSE(chooser_.m_bCancel);
  EXPECT_EQ(chooser_.lstVersion.Text(), "");
}

TEST_F(QtChooser, OkAcceptsTheClickedEntry) {
  ShowAndAct(chooser_, [](QDialog& dialog) {
    ClickEntry(dialog, 1);
    Screenshot(dialog, "chooser_selected");
    QTest::mouseClick(&Child<QPushButton>(dialog, "cmdOK"), Qt::LeftButton);
  });
  EXPECT_FALSE(chooser_.m_bCancel);
  EXPECT_EQ(chooser_.lstVersion.Text(), "Beta");
}

TEST_F(QtChooser, CancelThenDoubleClickInTheNextShowing) {
  ShowAndAct(chooser_, [](QDialog& dialog) {
    ClickEntry(dialog, 0);
    QTest::mouseClick(&Child<QPushButton>(dialog, "cmdCancel"), Qt::LeftButton);
  });
  EXPECT_TRUE(chooser_.m_bCancel);

  Fill();
  ShowAndAct(chooser_, [](QDialog& dialog) {
    QListWidget& list = List(dialog);
    DoubleClick(list.viewport(), list.visualItemRect(list.item(2)).center());
  });
  EXPECT_FALSE(chooser_.m_bCancel);
  EXPECT_EQ(chooser_.lstVersion.Text(), "Gamma");
}

TEST_F(QtChooser, EnterAndEscOnTheListDoNothingEnterOnAButtonClicksIt) {
  ShowAndAct(chooser_, [](QDialog& dialog) {
    QListWidget& list = List(dialog);
    // Qt dialogs normally close on Esc and press a default button on Enter. This form has neither
    // a default nor a cancel button, so both keys must leave it open.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
      QTest::keyClick(&list, key);
      EXPECT_TRUE(dialog.isVisible()) << "key " << key;
    }
    auto& cancel = Child<QPushButton>(dialog, "cmdCancel");
    cancel.setFocus();
    QTest::keyClick(&cancel, Qt::Key_Return);
  });
  EXPECT_TRUE(chooser_.m_bCancel);
}

TEST_F(QtChooser, AccessKeysClickTheirButtons) {
  struct Case {
    Qt::Key key;
    bool cancel;
    const char* selected;
  };
  for (const Case& c : {Case{Qt::Key_O, false, "Gamma"}, Case{Qt::Key_C, true, "Gamma"}}) {
    SCOPED_TRACE(c.key);
    Fill();
    ShowAndAct(chooser_, [&c](QDialog& dialog) {
      ClickEntry(dialog, 2);
      // An access key clicks its button after showing it pressed for a moment.
      QTest::keyClick(&List(dialog), c.key, Qt::AltModifier);
      // The wait keeps processing events for up to two seconds, so the delayed click can arrive;
      // returning sooner would leave the dialog open and fail the test.
      EXPECT_TRUE(QTest::qWaitFor([&dialog] { return !dialog.isVisible(); }, 2000));
    });
    // Alt+C leaves Gamma selected although the showing was cancelled, so the text has a meaning
    // only together with m_bCancel.
    EXPECT_EQ(chooser_.m_bCancel, c.cancel);
    EXPECT_EQ(chooser_.lstVersion.Text(), c.selected);
  }
}

TEST_F(QtChooser, CloseBoxDiscardsEntriesAndSelection) {
  ShowAndAct(chooser_, [](QDialog& dialog) {
    ClickEntry(dialog, 2);
    dialog.close();
  });
  // Gamma was selected when the window closed, but the caller sees the same flag and text as after
  // OK without a selection; the emptied list is the difference.
  EXPECT_FALSE(chooser_.m_bCancel);
  EXPECT_EQ(chooser_.lstVersion.Text(), "");
  EXPECT_EQ(chooser_.lstVersion.ListCount(), 0);
}

}  // namespace
}  // namespace quillmark
