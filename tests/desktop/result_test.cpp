// What the window shows of a run: the preview on the map before posting,
// the conflicts a post's reconcile leaves and their settling per row, the
// build statuses' symbols, the window staying drawn while a command works,
// and the command line's exit statuses for databases it cannot open.
#include <QImage>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>

#include <fstream>
#include <sstream>
#include <sys/wait.h>

#include "apps/desktop/command_line.h"
#include "apps/desktop/versions_window.h"
#include "tests/desktop/desktop_fixture.h"

namespace desktop_test {
namespace {

QColor PixelAt(QWidget& canvas, QPoint at) { return canvas.grab().toImage().pixelColor(at); }

// Whether each channel is within a few steps of the other's (antialiasing).
bool Near(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) <= 6 && std::abs(a.green() - b.green()) <= 6 && std::abs(a.blue() - b.blue()) <= 6;
}

TEST_F(DesktopTest, APreviewDrawsWhatWouldBeCarriedAndWhatWouldStayPendingAndChangesNothing) {
  Open();
  ClickButton(Action("startEditing"));
  Drag({67, -2}, {73, 2});  // pole P-107 and its note
  ASSERT_EQ(SelectionText(), "2 features selected");
  int acted = 0;
  AnswerCarryDialogs(acted);
  ClickButton(Action("previewCarry"));
  EXPECT_EQ(acted, 2) << "the preview asks what the run asks";

  const desktop::MapPreview* preview = window->Canvas().Preview();
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(preview->Rows("Poles", true), (std::vector<std::int32_t>{7}));
  EXPECT_EQ(preview->Rows("PoleNotes", true), (std::vector<std::int32_t>{7}));
  EXPECT_EQ(preview->Rows("Poles", false), (std::vector<std::int32_t>{2, 3, 4, 6}));
  EXPECT_EQ(preview->Rows("Lines", false), (std::vector<std::int32_t>{1, 2, 3, 5}))
      << "line 4, checked to post, would be carried";
  EXPECT_EQ(window->Result().Summary().toStdString(),
            "Reconcile selected features: preview, nothing was changed: would post 4 edits to DEFAULT: 3 inserts, "
            "1 delete; 12 edits would stay pending in ann.design");
  EXPECT_NE(ResultItem(QStringLiteral("Poles 7"), QStringLiteral("Poles insert")), nullptr);
  QTreeWidgetItem* updates =
      ResultItem(QStringLiteral("Lines update"), QStringLiteral("Would stay pending in ann.design against DEFAULT"));
  ASSERT_NE(updates, nullptr);
  EXPECT_EQ(updates->text(1).toStdString(), "2");
  Screenshot(*window, "desktop_preview");

  // On the map: a green halo beside the carried pole, an orange one beside
  // the pending one.
  const QColor carried = PixelAt(window->Canvas(), Pixel(70, 0) + QPoint(9, 0));
  const QColor pending = PixelAt(window->Canvas(), Pixel(60, 0) + QPoint(9, 0));
  EXPECT_GT(carried.green(), carried.red() + 40) << carried.name().toStdString();
  EXPECT_GT(pending.red(), pending.blue() + 80) << pending.name().toStdString();
  EXPECT_GT(pending.red(), pending.green()) << pending.name().toStdString();

  // Nothing changed; the window is editing the design with the same selection.
  EXPECT_EQ(qm_test::FieldText(SavedTable("DEFAULT", "Poles"), 7, "NAME"), "absent");
  EXPECT_EQ(VersionNames(), (std::vector<std::string>{"DEFAULT", kDesign}));
  EXPECT_TRUE(window->windowTitle().contains(QStringLiteral("[editing]")));
  EXPECT_EQ(host->MapVersionName(), kDesign);
  EXPECT_EQ(SelectionText(), "2 features selected");

  ClickButton(Action("clearPreview"));
  EXPECT_EQ(window->Canvas().Preview(), nullptr);
}

TEST_F(DesktopTest, ConflictsThePostLeavesAreListedWithEachSideAndSettledPerRow) {
  {
    // Meanwhile in DEFAULT someone renamed line L-2 (the design renamed it too)
    // and pole P-101.
    auto other = geodb::Database::Open(Database(), {.user = "bob"});
    auto workspace = other->OpenVersionWorkspace("DEFAULT");
    auto edit = platform::facet<platform::WorkspaceEdit>(workspace);
    edit->StartEditing(false);
    edit->StartEditOperation();
    qm_test::UpdateRow(workspace, "Lines", 2, {{"NAME", "L-2 rerouted"}});
    qm_test::UpdateRow(workspace, "Poles", 2, {{"NAME", "P-102 tall"}});
    edit->StopEditOperation("rename");
    edit->StopEditing(true);
  }
  Open();
  ClickButton(Action("startEditing"));
  Drag({67, -2}, {73, 2});
  int acted = 0;
  AnswerCarryDialogs(acted);
  std::vector<std::string> messages;
  CloseMessageBoxes(messages);
  ClickButton(*window->CommandAction("Quillmark.ReconcileSelected"));
  ASSERT_EQ(acted, 2);
  EXPECT_EQ(messages, std::vector<std::string>{
                          "Conflicts were detected during the reconcile of the design with the target!!!"});

  auto* table = window->findChild<QTableWidget*>(QStringLiteral("resultConflicts"));
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->rowCount(), 2) << window->Result().Summary().toStdString();
  EXPECT_TRUE(window->Result().Summary().contains(QStringLiteral("2 conflicts left in ann.design to settle")))
      << window->Result().Summary().toStdString();
  std::map<std::string, int> row_of;
  for (int row = 0; row < table->rowCount(); ++row)
    row_of[table->item(row, 0)->text().toStdString() + " " + table->item(row, 1)->text().toStdString()] = row;
  ASSERT_TRUE(row_of.contains("Lines 2") && row_of.contains("Poles 2"));
  const int line = row_of["Lines 2"];
  EXPECT_EQ(table->item(line, 2)->text().toStdString(), "NAME: L-2");
  EXPECT_EQ(table->item(line, 3)->text().toStdString(), "NAME: L-2 uprated");
  EXPECT_EQ(table->item(line, 4)->text().toStdString(), "NAME: L-2 rerouted");
  Screenshot(*window, "desktop_conflicts");

  // Each choice says what of the other side's row it gives up.
  const auto tool_tip = [&](int row, const char* button) {
    return table->cellWidget(row, 5)->findChild<QPushButton*>(QString::fromUtf8(button))->toolTip().toStdString();
  };
  EXPECT_EQ(tool_tip(line, "keepMine"), "Keep your row, all of it");
  EXPECT_EQ(tool_tip(row_of["Poles 2"], "keepMine"), "Keep your row, all of it; the target's change of NAME is lost");
  EXPECT_EQ(tool_tip(row_of["Poles 2"], "keepTheirs"), "Keep the target's row, all of it; your change of SHAPE is lost");

  // Mine for the line, theirs for the pole; then save.
  QTest::mouseClick(table->cellWidget(line, 5)->findChild<QPushButton*>(QStringLiteral("keepMine")), Qt::LeftButton);
  QTest::mouseClick(table->cellWidget(row_of["Poles 2"], 5)->findChild<QPushButton*>(QStringLiteral("keepTheirs")),
                    Qt::LeftButton);
  EXPECT_EQ(table->item(line, 5)->text().toStdString(), "kept mine");
  EXPECT_EQ(table->item(row_of["Poles 2"], 5)->text().toStdString(), "kept theirs");
  ClickButton(Action("saveEdits"));
  EXPECT_EQ(qm_test::FieldText(SavedTable(kDesign, "Lines"), 2, "NAME"), "L-2 uprated");
  EXPECT_EQ(qm_test::FieldText(SavedTable(kDesign, "Poles"), 2, "NAME"), "P-102 tall");
  EXPECT_EQ(qm_test::FieldText(SavedTable(kDesign, "Poles"), 2, "SHAPE"), "POINT (20 0)")
      << "keeping theirs takes the target's row whole";
  EXPECT_EQ(qm_test::FieldText(SavedTable("DEFAULT", "Lines"), 2, "NAME"), "L-2 rerouted");
  EXPECT_EQ(qm_test::FieldText(SavedTable("DEFAULT", "Poles"), 7, "NAME"), "P-107");
}

TEST_F(DesktopTest, EachBuildStatusHasItsOwnSymbol) {
  Open();
  QWidget& canvas = window->Canvas();
  const QColor built = PixelAt(canvas, Pixel(10, 0));    // P-101, ASBUILT: filled
  const QColor design = PixelAt(canvas, Pixel(70, 0));   // P-107, DESIGN: a ring, white inside
  const QColor deleted = PixelAt(canvas, Pixel(40, 0));  // P-104, DELETED: struck through in red
  EXPECT_TRUE(Near(built, QColor(214, 96, 39))) << built.name().toStdString();
  EXPECT_TRUE(Near(design, QColor(255, 255, 255))) << design.name().toStdString();
  EXPECT_GT(deleted.red(), 150) << deleted.name().toStdString();
  EXPECT_LT(deleted.green(), 110) << deleted.name().toStdString();
}

TEST_F(DesktopTest, TheWindowIsDrawnAndTakesNoInputWhileACommandWorks) {
  Open();
  ClickButton(Action("startEditing"));
  Drag({67, -2}, {73, 2});
  // Told as each command begins, on the thread that runs it.
  bool on_window_thread = true;
  QImage drawn_meanwhile;
  host->Session().App()->HostCommandBars()->AddExecuteObserver([&](const std::string&) {
    on_window_thread = QThread::currentThread() == qApp->thread();
    if (!on_window_thread)
      QMetaObject::invokeMethod(window.get(), [&] { drawn_meanwhile = window->Picture(); },
                                Qt::BlockingQueuedConnection);
  });
  auto& versions = window->Versions();
  versions.show();
  QPushButton* close_versions = nullptr;
  for (auto* button : versions.findChildren<QPushButton*>())
    if (button->text() == QStringLiteral("Close")) close_versions = button;
  ASSERT_NE(close_versions, nullptr);
  int acted = 0;
  // While the chooser is open a click on the window, or on the versions
  // window, does nothing.
  WhenDialogOpens(QStringLiteral("Choose Version To Post To"), [&](QDialog& chooser) {
    ClickButton(Action("clearSelection"));
    EXPECT_EQ(host->Editor().SelectionCount(), 2);
    QTest::mouseClick(close_versions, Qt::LeftButton);
    EXPECT_TRUE(versions.isVisible());
    QTest::mouseClick(chooser.findChild<QPushButton*>(QStringLiteral("cmdCancel")), Qt::LeftButton);
  }, acted);
  ClickButton(*window->CommandAction("Quillmark.ReconcileSelected"));
  EXPECT_EQ(acted, 1);
  EXPECT_FALSE(on_window_thread);
  EXPECT_FALSE(drawn_meanwhile.isNull()) << "the window was drawn while the command ran";
  EXPECT_TRUE(window->Result().Summary().contains(QStringLiteral("nothing was posted")))
      << window->Result().Summary().toStdString();
  // Input reaches the windows again.
  ClickButton(Action("clearSelection"));
  EXPECT_EQ(host->Editor().SelectionCount(), 0);
  QTest::mouseClick(close_versions, Qt::LeftButton);
  EXPECT_FALSE(versions.isVisible());
}

// Runs cartoval-desktop with arguments; answers its exit status and what
// it wrote to standard error.
std::pair<int, std::string> RunDesktop(const std::string& arguments, const std::string& folder) {
  const std::string errors = folder + "/stderr.txt";
  const std::string command = std::string("'") + QM_DESKTOP + "' " + arguments + " > /dev/null 2> '" + errors + "'";
  const int status = std::system(command.c_str());
  std::ifstream in(errors);
  std::stringstream text;
  text << in.rdbuf();
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
}

TEST_F(DesktopTest, ADatabaseThatCannotBeOpenedIsToldWithItsSecretsMaskedAndItsOwnExitStatus) {
  struct Case {
    const char* what;
    std::string arguments;
    int status;
    std::string told;
  };
  const std::string shot = " --screenshot '" + folder.File("x.png") + "'";
  const std::vector<Case> cases = {
      {"a missing file", "'" + folder.File("none.db") + "'" + shot, desktop::kExitNoDatabase,
       "cannot open the database " + folder.File("none.db")},
      {"a server that refuses the connection (URI)", "'postgresql://ann:s3cret@127.0.0.1:1/water'" + shot,
       desktop::kExitNoDatabase, "cannot open the database postgresql://ann:***@127.0.0.1:1/water: "},
      {"a server that refuses the connection (key=value)",
       "'host=127.0.0.1 port=1 dbname=water password=s3cret'" + shot, desktop::kExitNoDatabase,
       "cannot open the database host=127.0.0.1 port=1 dbname=water password=***: "},
      {"an option it does not know", "'" + Database() + "' --colour red", desktop::kExitUsage, "--colour"},
  };
  for (const Case& c : cases) {
    const auto [status, told] = RunDesktop(c.arguments, folder.Path().string());
    EXPECT_EQ(status, c.status) << c.what << ": " << told;
    EXPECT_NE(told.find(c.told), std::string::npos) << c.what << ": " << told;
    EXPECT_EQ(told.find("s3cret"), std::string::npos) << c.what << ": " << told;
  }
  const auto [status, help] = [&] {
    const std::string out = folder.File("help.txt");
    const int s = std::system((std::string("'") + QM_DESKTOP + "' --help > '" + out + "'").c_str());
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    return std::pair{WEXITSTATUS(s), text.str()};
  }();
  EXPECT_EQ(status, 0);
  EXPECT_NE(help.find("3 the database could not be opened"), std::string::npos) << help;
}

}  // namespace
}  // namespace desktop_test

namespace desktop_test {
namespace {

TEST_F(DesktopTest, ACommandThatEditsSaysWhichEditItMade) {
  Open();
  ClickButton(Action("startEditing"));
  ClickMap(50, 0);  // pole P-105
  ASSERT_EQ(SelectionText(), "1 feature selected");
  ClickButton(*window->CommandAction("Quillmark.MarkAsDeleted"));
  EXPECT_EQ(qm_test::FieldText(platform::facet<platform::FeatureWorkspace>(host->Editor().EditWorkspace())
                                   ->OpenTable("Poles"),
                               5, "BUILDSTATUS"),
            "DELETED");
  EXPECT_EQ(window->Result().Summary().toStdString(),
            "Mark selected as deleted: made the edit \"" + host->Editor().UndoLabels().back() +
                "\", not saved yet (Undo takes it back)");
}

}  // namespace
}  // namespace desktop_test
