// The desktop window on the demo's network (before the demo's run), built
// on the suite's backend (a file, or a database on the test cluster), and
// the window on the demo user's design version with the built add-in
// loaded, as `./run desktop` does. Helpers click the
// window's buttons, drag on the map in map coordinates, act on the add-in's
// modal dialogs once they open, and save screenshots.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/desktop/desktop_host.h"
#include "apps/desktop/main_window.h"
#include "tests/support/workbench.h"

namespace desktop_test {

namespace platform = quillmark::platform;
using platform::Ptr;

inline constexpr const char* kUser = "ann";
inline constexpr const char* kDesign = "ann.design";

// Builds it at location.
void BuildDemoNetwork(const std::string& location);

class DesktopTest : public ::testing::Test {
 protected:
  DesktopTest() : location(folder.Database("demo.db")) { BuildDemoNetwork(location); }

  std::string Database() const { return location; }
  std::string Registry() const { return folder.File("components.json"); }

  // Opens the window on the version, shown and laid out.
  desktop::MainWindow& Open(const std::string& version = kDesign) {
    host = std::make_unique<desktop::DesktopHost>(
        geodb::Database::Open(Database(), {.user = kUser}), version,
        desktop::HostOptions{.library = qm_test::QuillmarkLibrary(), .location = Database(), .registry_file = Registry()});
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

  // Records the text of each message box that opens and closes it with OK.
  void CloseMessageBoxes(std::vector<std::string>& texts) {
    auto* poll = new QTimer(window.get());
    QObject::connect(poll, &QTimer::timeout, [&texts] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      texts.push_back(box->text().toStdString());
      box->accept();
    });
    poll->start(10);
  }

  // Answers the dialogs of "Reconcile selected features" once they open:
  // the target DEFAULT, and in the deletes tree line 4 checked to post
  // (with screenshots of both when named). acted counts the answers.
  void AnswerCarryDialogs(int& acted, bool screenshots = false) {
    WhenDialogOpens(QStringLiteral("Choose Version To Post To"), [screenshots](QDialog& chooser) {
      auto* list = chooser.findChild<QListWidget*>(QStringLiteral("lstVersion"));
      ASSERT_NE(list, nullptr);
      const auto items = list->findItems(QStringLiteral("DEFAULT"), Qt::MatchExactly);
      ASSERT_EQ(items.size(), 1);
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(items[0]).center());
      if (screenshots) Screenshot(chooser, "desktop_chooser");
      QTest::mouseClick(chooser.findChild<QPushButton*>(QStringLiteral("cmdOK")), Qt::LeftButton);
    }, acted);
    WhenDialogOpens(QStringLiteral("Select Deleted Features"), [screenshots](QDialog& picker) {
      auto* tree = picker.findChild<QTreeWidget*>(QStringLiteral("tvwDeleted"));
      ASSERT_NE(tree, nullptr);
      QTreeWidgetItem* line = ItemWithText(*tree, QStringLiteral("4"), QStringLiteral("Lines"));
      ASSERT_NE(line, nullptr);
      QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(line).center());
      if (screenshots) Screenshot(picker, "desktop_picker");
      QTest::mouseClick(picker.findChild<QPushButton*>(QStringLiteral("cmdOK")), Qt::LeftButton);
    }, acted);
  }

  // The result panel's tree item of that text under an item of parent_text.
  QTreeWidgetItem* ResultItem(const QString& text, const QString& parent_text) {
    return ItemWithText(*window->findChild<QTreeWidget*>(QStringLiteral("resultEdits")), text, parent_text);
  }

  static QTreeWidgetItem* ItemWithText(QTreeWidget& tree, const QString& text, const QString& parent_text) {
    for (QTreeWidgetItemIterator it(&tree); *it; ++it)
      if ((*it)->text(0) == text && (*it)->parent() && (*it)->parent()->text(0) == parent_text) return *it;
    return nullptr;
  }

  // The names of the versions the database holds.
  std::vector<std::string> VersionNames() {
    std::vector<std::string> names;
    for (const auto& version : geodb::Database::Open(Database(), {.user = kUser})->Versions())
      names.push_back(version.name);
    return names;
  }

  static void Screenshot(QWidget& widget, const std::string& name) {
    const QString folder = QStringLiteral(QM_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    EXPECT_TRUE(widget.grab().save(folder + "/" + QString::fromStdString(name) + ".png"));
  }

  qm_test::TempDir folder;
  std::string location;
  std::unique_ptr<desktop::DesktopHost> host;
  std::unique_ptr<desktop::MainWindow> window;
};

}  // namespace desktop_test
