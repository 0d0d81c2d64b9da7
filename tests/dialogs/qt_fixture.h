// Drives forms shown by the Qt toolkit on Qt's offscreen platform: an action
// runs on the open dialog from inside its modal loop, through QTest.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "quillmark/platform/ui.h"
#include "toolkit/qt/qt_toolkit.h"

namespace quillmark::testing {

class QtDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::ui::SetToolkit(std::make_shared<toolkit::QtToolkit>()); }
  void TearDown() override { platform::ui::SetToolkit(nullptr); }

  // Shows form modally and runs act on its dialog once it is open. An action
  // that leaves the dialog open fails the test, and the dialog is closed.
  static void ShowAndAct(platform::ui::Form& form, const std::function<void(QDialog&)>& act) {
    bool acted = false;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!dialog) {
        ADD_FAILURE() << "no modal dialog is open";
        form.Hide();
        return;
      }
      // The open dialog is the active window, as for a user: access keys
      // only reach the active window.
      dialog->activateWindow();
      EXPECT_TRUE(QTest::qWaitForWindowActive(dialog));
      act(*dialog);
      acted = true;
      if (dialog->isVisible()) {
        ADD_FAILURE() << "the dialog is still open after the action";
        form.Hide();
        dialog->done(QDialog::Rejected);
      }
    });
    form.ShowModal();
    EXPECT_TRUE(acted);
  }

  // Writes a picture of the dialog to the screenshots folder.
  static void Screenshot(QWidget& dialog, const std::string& name) {
    const QString folder = QStringLiteral(QM_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    EXPECT_TRUE(dialog.grab().save(folder + "/" + QString::fromStdString(name) + ".png"));
  }

  // A real double-click: a click, then the press that the system reports as
  // a double-click.
  static void DoubleClick(QWidget* viewport, QPoint at) {
    QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
  }

  // The next of the dialog's own controls that Tab moves to.
  static QWidget* NextInTabOrder(QWidget& from) {
    for (QWidget* w = from.nextInFocusChain(); w != &from; w = w->nextInFocusChain())
      if (w->parentWidget() == from.parentWidget() && (w->focusPolicy() & Qt::TabFocus)) return w;
    return nullptr;
  }

  // The window kind of the add-in's dialogs: modal, fixed in size, a tool
  // window with a close button and neither a minimize nor a maximize button.
  static void ExpectFixedModalToolWindow(const QDialog& dialog) {
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    const Qt::WindowFlags flags = dialog.windowFlags();
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(dialog.isModal());
  }

  // Each named control of the dialog at its place and size, in pixels.
  struct Placed {
    const char* name;
    QRect rect;
  };
  static void ExpectPlacements(QDialog& dialog, std::initializer_list<Placed> placements) {
    for (const Placed& p : placements)
      EXPECT_EQ(Child<QWidget>(dialog, p.name).geometry(), p.rect) << p.name;
  }

  template <class W>
  static W& Child(QWidget& dialog, const char* name) {
    auto* widget = dialog.findChild<W*>(QString::fromLatin1(name));
    if (!widget) throw std::runtime_error(std::string("no widget ") + name);
    return *widget;
  }
};

}  // namespace quillmark::testing
