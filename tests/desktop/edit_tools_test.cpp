// The editor in the window: a point and a line sketched on the map (so the
// add-in's extension stamps them DESIGN), a move by dragging, attributes
// typed in the panel, deleting the selection, undo and redo, Save edits.
#include <QComboBox>
#include <QAbstractButton>
#include <QMessageBox>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "tests/desktop/desktop_fixture.h"

namespace desktop_test {
namespace {

// Drives the window's editor with simulated clicks and drags, then reads the results back as table
// rows. SetUp opens the design version and starts editing before each test, so a test can use a
// tool at once. Edited looks through the editor's own workspace and sees changes not yet saved,
// while SavedTable opens a second connection and sees what was saved. The object IDs in the checks
// rest on the demo data, which is built afresh for each test.
class EditTools : public DesktopTest {
 protected:
  void SetUp() override {
    Open();
    ClickButton(Action("startEditing"));
  }

  void SketchInto(const char* layer) {
    auto* target = window->findChild<QComboBox*>(QStringLiteral("sketchTarget"));
    // findText gives -1 for a name the box lacks, which would leave no layer chosen, so the name
    // must match an entry exactly.
    target->setCurrentIndex(target->findText(QString::fromLatin1(layer)));
    ClickButton(Action("sketchTool"));
  }

  Ptr<platform::Table> Edited(const std::string& class_name) {
    return platform::facet<platform::FeatureWorkspace>(host->Editor().EditWorkspace())
        ->OpenTable(class_name);
  }

  // The value item of a field of a selected feature in the attributes panel.
  QTreeWidgetItem* AttributeItem(const QString& field) {
    auto* panel = window->findChild<QTreeWidget*>(QStringLiteral("attributes"));
    // Top-level items have no parent and are skipped. With several features selected, the first
    // one holding the field wins.
    for (QTreeWidgetItemIterator it(panel); *it; ++it)
      if ((*it)->parent() && (*it)->text(0) == field) return *it;
    return nullptr;
  }
};

TEST_F(EditTools, SketchedFeaturesAreCreatedWithTheEditorsToolAndStampedDesign) {
  SketchInto("Poles");
  ClickMap(80, 0);
  EXPECT_EQ(qm_test::FieldText(Edited("Poles"), 8, "BUILDSTATUS"), "DESIGN");
  // rfind from position 0 matches only at the start. The y is left open because Pixel rounds to
  // whole pixels, so the click may not land exactly on 0.
  EXPECT_EQ(qm_test::FieldText(Edited("Poles"), 8, "SHAPE").rfind("POINT (80", 0), 0u)
      << qm_test::FieldText(Edited("Poles"), 8, "SHAPE");

  SketchInto("Lines");
  ClickMap(70, 0);
  QTest::mouseDClick(&window->Canvas(), Qt::LeftButton, {}, Pixel(80, 0));
  // The double-click ends the line at its vertex.
  EXPECT_EQ(qm_test::FieldText(Edited("Lines"), 6, "BUILDSTATUS"), "DESIGN");
  EXPECT_EQ(qm_test::FieldText(Edited("Lines"), 6, "SHAPE").rfind("LINESTRING (70", 0), 0u)
      << qm_test::FieldText(Edited("Lines"), 6, "SHAPE");
  Screenshot(*window, "desktop_sketched");

  // One undo removes the whole line, not just a vertex, and redo brings it back under the same ID,
  // 6.
  ClickButton(Action("undo"));
  EXPECT_EQ(qm_test::FieldText(Edited("Lines"), 6, "NAME"), "absent");
  ClickButton(Action("redo"));
  EXPECT_EQ(qm_test::FieldText(Edited("Lines"), 6, "BUILDSTATUS"), "DESIGN");
}

TEST_F(EditTools, MoveEditDeleteUndoAndSaveGoThroughEditOperations) {
  ClickMap(50, 0);  // pole P-105
  ASSERT_EQ(SelectionText(), "1 feature selected");
  ASSERT_NE(AttributeItem(QStringLiteral("NAME")), nullptr);
  EXPECT_EQ(AttributeItem(QStringLiteral("NAME"))->text(1).toStdString(), "P-105");

  ClickButton(Action("moveTool"));
  Drag({50, 0}, {50, 6});
  const std::string moved = qm_test::FieldText(Edited("Poles"), 5, "SHAPE");
  EXPECT_NE(moved, "POINT (50 0)");
  // The drag goes straight up, so x must stay exactly 50; the space after it rules out 50.1. The
  // new y need not be exactly 6.
  EXPECT_EQ(moved.rfind("POINT (50 ", 0), 0u) << moved;

  // Typed into the panel, as the item's editor commits it.
  QTreeWidgetItem* name = AttributeItem(QStringLiteral("NAME"));
  // setText ignores the item's flags, so this check is what shows that a user could type here.
  ASSERT_TRUE(name->flags() & Qt::ItemIsEditable);
  name->setText(1, QStringLiteral("P-105 raised"));
  QCoreApplication::processEvents();
  EXPECT_EQ(qm_test::FieldText(Edited("Poles"), 5, "NAME"), "P-105 raised");
  EXPECT_EQ(host->Editor().UndoLabels(),
            (std::vector<std::string>{"Move features", "Edit attributes"}));

  ClickButton(Action("deleteSelected"));
  EXPECT_EQ(qm_test::FieldText(Edited("Poles"), 5, "NAME"), "absent");
  EXPECT_EQ(SelectionText(), "0 features selected");
  // Undo takes back the deletion alone: the pole returns with its edited name, not with P-105.
  ClickButton(Action("undo"));
  EXPECT_EQ(qm_test::FieldText(Edited("Poles"), 5, "NAME"), "P-105 raised");

  ClickButton(Action("saveEdits"));
  EXPECT_EQ(qm_test::FieldText(SavedTable(kDesign, "Poles"), 5, "NAME"), "P-105 raised");
  EXPECT_EQ(qm_test::FieldText(SavedTable(kDesign, "Poles"), 5, "SHAPE"), moved);
  EXPECT_EQ(qm_test::FieldText(SavedTable("DEFAULT", "Poles"), 5, "NAME"), "P-105");
}

TEST_F(EditTools, StopEditingAsksWhetherToSave) {
  struct Case {
    QMessageBox::StandardButton answer;
    const char* saved_name;  // of pole 5, deleted in the session
  };
  // "No" has to come first: it keeps pole 5 for the second round, whereas "Yes" deletes it for
  // good.
  for (const Case& c : {Case{QMessageBox::No, "P-105"}, Case{QMessageBox::Yes, "absent"}}) {
    // SetUp has already started editing for the first round; the second must start again after the
    // stop.
    if (Action("startEditing").isEnabled()) ClickButton(Action("startEditing"));
    ClickMap(50, 0);
    ClickButton(Action("deleteSelected"));
    int acted = 0;
    WhenDialogOpens(QStringLiteral("Stop editing"), [&](QDialog& box) {
      auto* message = qobject_cast<QMessageBox*>(&box);
      ASSERT_NE(message, nullptr);
      QTest::mouseClick(message->button(c.answer), Qt::LeftButton);
    }, acted);
    ClickButton(Action("stopEditing"));
    EXPECT_EQ(acted, 1);
    EXPECT_FALSE(window->windowTitle().contains(QStringLiteral("[editing]")));
    EXPECT_EQ(qm_test::FieldText(SavedTable(kDesign, "Poles"), 5, "NAME"), c.saved_name);
  }
}

}  // namespace
}  // namespace desktop_test
