// The selective workflow in the window: start editing the design version,
// rectangle-select the built features on the map, click "Reconcile selected
// features" on the toolbar, answer the add-in's chooser and picker by
// clicking, and find the carried edits in the target version.
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "apps/desktop/versions_window.h"
#include "tests/desktop/desktop_fixture.h"

namespace desktop_test {
namespace {

TEST_F(DesktopTest, ReconcileSelectedFeaturesCarriesTheFeaturesSelectedOnTheMap) {
  Open();
  QAction* reconcile = window->CommandAction("Quillmark.ReconcileSelected");
  ASSERT_NE(reconcile, nullptr);
  // Loaded like any add-in: the command's own caption, tooltip, message and picture.
  EXPECT_EQ(reconcile->text().toStdString(), "Reconcile selected features");
  EXPECT_FALSE(reconcile->statusTip().isEmpty());
  EXPECT_FALSE(reconcile->icon().isNull());
  EXPECT_FALSE(reconcile->isEnabled()) << "nothing is being edited yet";
  Screenshot(*window, "desktop_before");

  ClickButton(Action("startEditing"));
  EXPECT_TRUE(window->windowTitle().contains(QStringLiteral("[editing]")));
  EXPECT_FALSE(reconcile->isEnabled()) << "nothing is selected yet";

  // The pole P-107 at (70, 0) and its note, built in the field; a rectangle
  // around them leaves out everything else.
  Drag({67, -2}, {73, 2});
  EXPECT_EQ(SelectionText(), "2 features selected");
  EXPECT_TRUE(reconcile->isEnabled());
  EXPECT_EQ(host->Editor().SelectionCount(), 2);
  Screenshot(*window, "desktop_selected");

  int acted = 0;
  // While the picker is open, the progress dialog names the step the add-in
  // reported last.
  std::string step, status;
  WhenDialogOpens(QStringLiteral("Select Deleted Features"), [&](QDialog&) {
    auto* progress = window->findChild<QProgressDialog*>(QStringLiteral("longWorkProgress"));
    ASSERT_NE(progress, nullptr);
    step = progress->labelText().toStdString();
    status = host->Session().App()->HostStatusBar()->History().back().text;
  }, acted);
  AnswerCarryDialogs(acted, /*screenshots=*/true);
  ClickButton(*reconcile);
  EXPECT_EQ(acted, 3) << "both dialogs were shown and answered";
  EXPECT_FALSE(step.empty());
  EXPECT_EQ(step, status);
  Screenshot(*window, "desktop_after");

  // The result panel says what reached DEFAULT and what stays pending, per
  // class and kind with the rows listed, as the command line's report does.
  EXPECT_EQ(window->Result().Summary().toStdString(),
            "Reconcile selected features: posted 4 edits to DEFAULT: 3 inserts, 1 delete; "
            "12 edits stay pending in ann.design");
  const QString reached = QStringLiteral("Reached DEFAULT from ann.design_Temp");
  for (const char* group : {"Poles insert", "PoleNotes insert", "Inspections insert", "Lines delete"})
    EXPECT_NE(ResultItem(QString::fromLatin1(group), reached), nullptr) << group;
  QTreeWidgetItem* pole = ResultItem(QStringLiteral("Poles 7"), QStringLiteral("Poles insert"));
  ASSERT_NE(pole, nullptr);
  EXPECT_EQ(pole->text(2).toStdString(), "SHAPE=POINT (70 0), NAME=P-107, BUILDSTATUS=ASBUILT");
  QTreeWidgetItem* line = ResultItem(QStringLiteral("Lines 4"), QStringLiteral("Lines delete"));
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text(2).toStdString(), "SHAPE=LINESTRING (40 0, 50 0), NAME=L-4, BUILDSTATUS=ASBUILT");
  const QString pending = QStringLiteral("Still pending in ann.design against DEFAULT");
  QTreeWidgetItem* updates = ResultItem(QStringLiteral("Lines update"), pending);
  ASSERT_NE(updates, nullptr);
  EXPECT_EQ(updates->text(1).toStdString(), "2") << "L-1 marked and L-2 renamed";
  ASSERT_EQ(updates->childCount(), 2);
  EXPECT_EQ(updates->child(1)->text(2).toStdString(), "NAME: L-2 -> L-2 uprated");
  EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("versionState"))->text().toStdString(),
            "Version ann.design, child of DEFAULT: 12 edits saved and pending (4 inserts, 4 updates, 4 deletes)");

  // The post command handed the map back to the design version, editing it.
  EXPECT_EQ(host->MapVersionName(), kDesign);
  EXPECT_TRUE(window->windowTitle().contains(QStringLiteral("[editing]")));
  ClickButton(Action("saveEdits"));

  auto poles = SavedTable("DEFAULT", "Poles");
  EXPECT_EQ(qm_test::FieldText(poles, 7, "NAME"), "P-107");
  EXPECT_EQ(qm_test::FieldText(poles, 7, "BUILDSTATUS"), "ASBUILT");
  EXPECT_EQ(qm_test::FieldText(SavedTable("DEFAULT", "PoleNotes"), 7, "TEXT"), "P-107");
  EXPECT_EQ(qm_test::FieldText(SavedTable("DEFAULT", "Lines"), 4, "NAME"), "absent");
  // What was not selected stays in the design version only.
  EXPECT_EQ(qm_test::FieldText(SavedTable("DEFAULT", "Lines"), 2, "NAME"), "L-2");
  EXPECT_EQ(qm_test::FieldText(SavedTable(kDesign, "Lines"), 2, "NAME"), "L-2 uprated");
  EXPECT_EQ(qm_test::FieldText(SavedTable(kDesign, "Poles"), 7, "BUILDSTATUS"), "ASBUILT");
  EXPECT_EQ(VersionNames(), (std::vector<std::string>{"DEFAULT", kDesign}));
}

// What the host's layers hold as selected, "Class oid" in map order.
std::vector<std::string> Selected(host::Session& session) {
  std::vector<std::string> selected;
  // Layers without a FeatureLayer facet are passed over. IDs keep the order SelectedIDs gives, so
  // adding pole 1 after pole 5 is expected as "Poles 5", "Poles 1".
  for (const auto& layer : session.MainMap()->AllLayers())
    if (auto feature_layer = platform::facet_or_nothing<host::FeatureLayer>(layer))
      for (std::int32_t oid : feature_layer->SelectedIDs())
        selected.push_back(feature_layer->Name() + " " + std::to_string(oid));
  return selected;
}

TEST_F(DesktopTest, ClicksAndRectanglesReplaceAddToAndToggleTheHostsSelection) {
  Open();
  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> selected;
  };
  // The steps build on each other and can't be reordered: poles {5} become {5, 1} with Shift, {1}
  // when Ctrl drops 5, and {1, 6} when Ctrl adds 6. The rectangle then adds pole 5 with the line
  // and note it meets.
  const std::vector<Step> steps = {
      {"a click takes the pole drawn over the line", [&] { ClickMap(10, 0); }, {"Poles 1"}},
      {"a click elsewhere replaces it", [&] { ClickMap(50, 0); }, {"Poles 5"}},
      {"Shift adds", [&] { ClickMap(10, 0, Qt::ShiftModifier); }, {"Poles 5", "Poles 1"}},
      {"Ctrl toggles off", [&] { ClickMap(50, 0, Qt::ControlModifier); }, {"Poles 1"}},
      {"Ctrl toggles on", [&] { ClickMap(60, 0, Qt::ControlModifier); }, {"Poles 1", "Poles 6"}},
      {"a rectangle with Shift adds what it meets",
       [&] { Drag({48, -1}, {52, 1}, Qt::ShiftModifier); },
       {"Poles 1", "Poles 6", "Poles 5", "Lines 5", "PoleNotes 5"}},
      {"a click on nothing clears", [&] { ClickMap(35, 10); }, {}},
  };
  for (const Step& step : steps) {
    step.act();
    EXPECT_EQ(Selected(host->Session()), step.selected) << step.what;
  }

  // A layer unchecked in the contents is neither drawn nor selectable.
  auto* contents = window->findChild<QTreeWidget*>(QStringLiteral("contents"));
  QTreeWidgetItem* poles = ItemWithText(*contents, QStringLiteral("Poles"), QStringLiteral("Layers"));
  ASSERT_NE(poles, nullptr);
  poles->setCheckState(0, Qt::Unchecked);
  // The same click took pole 1 in the first step; with Poles unchecked it reaches the line
  // beneath.
  ClickMap(10, 0);
  EXPECT_EQ(Selected(host->Session()), (std::vector<std::string>{"Lines 1"}));
  EXPECT_EQ(SelectionText(), "1 feature selected");
  ASSERT_NE(ItemWithText(*contents, QStringLiteral("Inspections"), QStringLiteral("Tables")), nullptr)
      << "the stand-alone table is listed";
}

// The polygon tool: clicks place its vertices and a double-click closes it;
// it selects what its shape touches, not what lies in its box (pole 4 and
// junction 2 at (40, 0) do, below its slanted edge), as the design version
// has the features (pole 2 moved into it). Shift adds; Esc drops a polygon
// under way.
TEST_F(DesktopTest, APolygonSelectsWhatItTouchesNotWhatLiesInItsBox) {
  Open();
  ClickButton(Action("selectPolygonTool"));
  const auto polygon = [&](const std::vector<QPointF>& vertices, Qt::KeyboardModifiers modifiers = {}) {
    for (std::size_t i = 0; i + 1 < vertices.size(); ++i)
      QTest::mouseClick(&window->Canvas(), Qt::LeftButton, modifiers, Pixel(vertices[i].x(), vertices[i].y()));
    QTest::mouseDClick(&window->Canvas(), Qt::LeftButton, modifiers, Pixel(vertices.back().x(), vertices.back().y()));
  };
  polygon({{16, -2}, {45, 6}, {16, 6}});
  EXPECT_EQ(Selected(host->Session()),
            (std::vector<std::string>{"Poles 2", "Lines 1", "Lines 2", "Junctions 1", "PoleNotes 2"}));
  EXPECT_EQ(SelectionText(), "5 features selected");

  polygon({{65, -1}, {75, -1}, {70, 1}}, Qt::ShiftModifier);
  EXPECT_EQ(Selected(host->Session()),
            (std::vector<std::string>{"Poles 2", "Poles 7", "Lines 1", "Lines 2", "Junctions 1", "PoleNotes 2",
                                      "PoleNotes 7"}));

  QTest::mouseClick(&window->Canvas(), Qt::LeftButton, {}, Pixel(5, -1));
  QTest::mouseClick(&window->Canvas(), Qt::LeftButton, {}, Pixel(75, -1));
  QTest::keyClick(&window->Canvas(), Qt::Key_Escape);
  QTest::mouseDClick(&window->Canvas(), Qt::LeftButton, {}, Pixel(40, 1));
  EXPECT_EQ(SelectionText(), "7 features selected") << "a dropped polygon selects nothing";
}

TEST_F(DesktopTest, TheVersionsWindowCreatesShowsAndDeletesAChildVersion) {
  Open();
  auto& versions = window->Versions();
  versions.SelectVersion(kDesign);
  versions.CreateChild("review");
  EXPECT_EQ(versions.SelectedVersion(), "ann.review");
  host->Session().MainMap()->ClearRecords();

  versions.ChangeToSelected();
  EXPECT_EQ(host->MapVersionName(), "ann.review");
  EXPECT_FALSE(host->Session().MainMap()->Notifications().empty()) << "the map was told";
  // Every layer and the stand-alone table read the child now.
  for (const auto& layer : window->Features().Layers())
    EXPECT_EQ(platform::facet<platform::Version>(host::WorkspaceOf(layer.loaded_from))->VersionName(),
              "ann.review")
        << layer.name;
  EXPECT_TRUE(window->windowTitle().contains(QStringLiteral("ann.review")));
  Screenshot(versions, "desktop_versions");

  versions.SelectVersion(kDesign);
  versions.ChangeToSelected();
  versions.SelectVersion("ann.review");
  versions.DeleteSelected();
  EXPECT_EQ(VersionNames(), (std::vector<std::string>{"DEFAULT", kDesign}));
}

// The database's location as a postgresql:// URI, from the key=value
// settings of the test cluster's (host, port, user, dbname; the last
// dbname counts).
std::string AsUri(const std::string& settings) {
  std::map<std::string, std::string> values;
  std::istringstream words(settings);
  for (std::string word; words >> word;)
    if (auto at = word.find('='); at != std::string::npos) values[word.substr(0, at)] = word.substr(at + 1);
  return "postgresql://" + values["user"] + "@/" + values["dbname"] + "?host=" + values["host"] +
         "&port=" + values["port"];
}

TEST_F(DesktopTest, TheScreenshotOptionDrawsTheWindowAndExits) {
  std::vector<std::string> locations = {Database()};
  // On a server, a URI opens it as well as key=value settings do.
  if (qm_test::OnPostgres()) locations.push_back(AsUri(Database()));
  for (const auto& location : locations) {
    const std::string picture = folder.File("window.png");
    std::filesystem::remove(picture);
    const std::string command = std::string("'") + QM_DESKTOP + "' '" + location +
                                "' --user ann --version ann.design --registry '" + Registry() +
                                "' --screenshot '" + picture + "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << location;
    QImage image(QString::fromStdString(picture));
    ASSERT_FALSE(image.isNull()) << location;
    EXPECT_GE(image.width(), 800);
  }
}

}  // namespace
}  // namespace desktop_test

namespace desktop_test {
namespace {

TEST_F(DesktopTest, TheAttributesPanelPagesThroughALargeSelection) {
  {
    // 120 more poles in the design, in a row above the network.
    auto other = geodb::Database::Open(Database(), {.user = kUser});
    auto workspace = other->OpenVersionWorkspace(kDesign);
    auto edit = platform::facet<platform::WorkspaceEdit>(workspace);
    edit->StartEditing(false);
    edit->StartEditOperation();
    for (int i = 0; i < 120; ++i)
      qm_test::InsertRow(workspace, "Poles", {{"NAME", "X-" + std::to_string(i)}, {"SHAPE", qm_test::Point(i * 0.5, 20)}});
    edit->StopEditOperation("more poles");
    edit->StopEditing(true);
  }
  Open();
  Drag({-5, 15}, {65, 25});  // the 120 poles and their notes
  EXPECT_EQ(SelectionText(), "240 features selected");
  auto* panel = window->findChild<QTreeWidget*>(QStringLiteral("attributes"));
  auto* page = window->findChild<QLabel*>(QStringLiteral("attributesPage"));
  auto* next = window->findChild<QWidget*>(QStringLiteral("nextPage"));
  struct Step {
    std::string page;
    int listed;
    std::string first;
  };
  const std::vector<Step> pages = {{"1-50 of 240 features", 50, "Poles 8"},
                                   {"51-100 of 240 features", 50, "Poles 58"},
                                   {"101-150 of 240 features", 50, "Poles 108"},
                                   {"151-200 of 240 features", 50, "PoleNotes 38"},
                                   {"201-240 of 240 features", 40, "PoleNotes 88"}};
  for (const Step& step : pages) {
    EXPECT_EQ(page->text().toStdString(), step.page);
    EXPECT_EQ(panel->topLevelItemCount(), step.listed) << step.page;
    ASSERT_GT(panel->topLevelItemCount(), 0);
    EXPECT_EQ((panel->topLevelItem(0)->text(0) + " " + panel->topLevelItem(0)->text(1)).toStdString(), step.first);
    EXPECT_FALSE(panel->topLevelItem(0)->isExpanded()) << "a page of many features lists them closed";
    QTest::mouseClick(next, Qt::LeftButton);
  }
  EXPECT_FALSE(next->isEnabled()) << "the last page";
  ClickMap(70, 0);
  EXPECT_EQ(page->text().toStdString(), "1 feature");
  EXPECT_TRUE(panel->topLevelItem(0)->isExpanded());
}

}  // namespace
}  // namespace desktop_test
