// The desktop window on the demo's database: `cartoval demo` builds it in a
// temporary folder, and the window opens the demo user's design version
// with the built add-in loaded, as `./run desktop` does. Helpers click the
// window's buttons, drag on the map in map coordinates, act on the add-in's
// modal dialogs once they open, and save screenshots.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "apps/desktop/desktop_host.h"
#include "apps/desktop/main_window.h"
#include "tests/support/workbench.h"

namespace desktop_test {

namespace platform = quillmark::platform;
using platform::Ptr;

inline constexpr const char* kUser = "ann";
inline constexpr const char* kDesign = "ann.design";

class DesktopTest : public ::testing::Test {
 protected:
  DesktopTest() {
    const std::string command = std::string("'") + QM_CARTOVAL + "' --registry '" + Registry() +
                                "' demo '" + folder.Path().string() + "' > /dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cartoval demo failed");
  }

  std::string Database() const { return folder.File("demo.db"); }
  std::string Registry() const { return folder.File("components.json"); }

  // Opens the window on the version, shown and laid out.
  desktop::MainWindow& Open(const std::string& version = kDesign) {
    host = std::make_unique<desktop::DesktopHost>(
        geodb::Database::Open(Database(), {.user = kUser}), version,
        desktop::HostOptions{.library = qm_test::QuillmarkLibrary(), .registry_file = Registry()});
    window = std::make_unique<desktop::MainWindow>(*host);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->Canvas().ZoomToAll();
    return *window;
  }

  // A second connection, to see what the window saved.
  Ptr<platform::Table> SavedTable(const std::string& version, const std::string& class_name) {
    auto database = geodb::Database::Open(Database(), {.user = kUser});
    return platform::facet<platform::FeatureWorkspace>(database->OpenVersionWorkspace(version))
        ->OpenTable(class_name);
  }

  QAction& Action(const char* name) {
    auto* action = window->findChild<QAction*>(QString::fromLatin1(name));
    if (!action) throw std::runtime_error(std::string("no action ") + name);
    return *action;
  }

  // Clicks the toolbar button of the action, as a user does.
  void ClickButton(QAction& action) {
    for (auto* bar : window->findChildren<QToolBar*>()) {
      if (QWidget* button = bar->widgetForAction(&action)) {
        QTest::mouseClick(button, Qt::LeftButton);
        return;
      }
    }
    ADD_FAILURE() << "no button shows " << action.objectName().toStdString();
  }

  QPoint Pixel(double x, double y) { return window->Canvas().View().ToScreen(x, y).toPoint(); }

  // A drag on the map from one map point to another, with the left button.
  void Drag(QPointF from, QPointF to, Qt::KeyboardModifiers modifiers = {}) {
    QWidget& canvas = window->Canvas();
    QTest::mousePress(&canvas, Qt::LeftButton, modifiers, Pixel(from.x(), from.y()));
    QTest::mouseMove(&canvas, Pixel((from.x() + to.x()) / 2, (from.y() + to.y()) / 2));
    QTest::mouseRelease(&canvas, Qt::LeftButton, modifiers, Pixel(to.x(), to.y()));
  }
  void ClickMap(double x, double y, Qt::KeyboardModifiers modifiers = {}) {
    QTest::mouseClick(&window->Canvas(), Qt::LeftButton, modifiers, Pixel(x, y));
  }

  std::string SelectionText() {
    return window->findChild<QLabel*>(QStringLiteral("selectionCount"))->text().toStdString();
  }

  // Runs act on the modal dialog of that caption once it is open (checked
  // every few milliseconds, from inside whichever modal loop runs then).
  // acted counts the dialogs acted on.
  void WhenDialogOpens(const QString& caption, std::function<void(QDialog&)> act, int& acted) {
    auto* poll = new QTimer(window.get());
    QObject::connect(poll, &QTimer::timeout, [poll, caption, act, &acted] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!dialog || dialog->windowTitle() != caption || !dialog->isVisible()) return;
      poll->stop();
      poll->deleteLater();
      dialog->activateWindow();
      act(*dialog);
      ++acted;
    });
    poll->start(10);
  }

  static void Screenshot(QWidget& widget, const std::string& name) {
    const QString folder = QStringLiteral(QM_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    EXPECT_TRUE(widget.grab().save(folder + "/" + QString::fromStdString(name) + ".png"));
  }

  qm_test::TempDir folder;
  std::unique_ptr<desktop::DesktopHost> host;
  std::unique_ptr<desktop::MainWindow> window;
};

}  // namespace desktop_test
