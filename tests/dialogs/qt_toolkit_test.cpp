/*
 * Checks two services of the Qt toolkit against a live application: the message box and the wait
 * cursor. Showing a message blocks its caller, so the box is examined and dismissed by a timer
 * callback queued beforehand.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "quillmark/frame/error_report.h"
#include "tests/dialogs/qt_fixture.h"

namespace quillmark {
namespace {

using QtToolkitTest = testing::QtDialogTest;

TEST_F(QtToolkitTest, MessageBoxHasTheCaptionTextAndOnlyAnOkButton) {
  bool seen = false;
  // Queued before ShowMessage, this runs inside the box's own event loop. The flag seen proves
  // that it ran, since a callback that never fired would fail no expectation.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    seen = true;
    Screenshot(*box, "message_box");
    EXPECT_EQ(box->windowTitle(), "Quillmark");
    EXPECT_EQ(box->text(), "Could not find selected version!!!");
    EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    // Fatal, because front() below needs a button.
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->standardButton(box->buttons().front()), QMessageBox::Ok);
    QTest::mouseClick(box->buttons().front(), Qt::LeftButton);
  });
  frame::ShowMessage("Could not find selected version!!!");
  EXPECT_TRUE(seen);
}

TEST_F(QtToolkitTest, WaitCursorLastsUntilThePointerMoves) {
  QWidget window;
  window.resize(100, 100);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  platform::ui::CurrentToolkit().SetWaitCursor();
  platform::ui::CurrentToolkit().SetWaitCursor();  // a second switch piles on none
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);

  QTest::mouseMove(&window, QPoint(40, 40));
  QTest::mouseMove(&window, QPoint(50, 50));
  // Qt stacks override cursors, so this would not be null if both switches had pushed one and only
  // one were taken off.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
}  // namespace quillmark
