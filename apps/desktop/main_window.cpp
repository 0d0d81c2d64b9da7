/*
 * Arranges the map, toolbars and panels around one DesktopHost and turns each user action into
 * calls on its session or editor. After an action features_ reloads what may have changed, and the
 * Refresh methods then fill the widgets from the host. Saves, commands, recoveries and previews
 * run through RunLongWork with the canvas frozen. A command's result is built from the posts an
 * observer records while it runs and from the database afterwards. A preview takes the same path
 * on a second session, whose transaction is rolled back.
 */
#include "apps/desktop/main_window.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDockWidget>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QTreeWidget>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "apps/desktop/edit_tools.h"
#include "apps/desktop/long_work.h"
#include "apps/desktop/versions_window.h"
#include "geodb/database.h"
#include "geodb/geometry.h"
#include "geodb/location_secrets.h"
#include "host/run_journal.h"
#include "quillmark/platform/codes.h"
#include "quillmark/platform/ui.h"

namespace desktop {

using platform::facet;
using platform::facet_or_nothing;

namespace {

// The attributes panel lists the selection a page of this many features at
// a time, their fields shown at once when a page holds a few only.
constexpr int kAttributesPage = 50;
constexpr int kMostExpanded = 10;
constexpr int kRoleLayer = Qt::UserRole;      // on a feature's item: its layer's name
constexpr int kRoleOID = Qt::UserRole + 1;    // on a feature's item: its object ID
constexpr int kRoleField = Qt::UserRole + 2;  // on a field's item: the field's name

// "1 feature", "2 features": counts in the status bar and the contents.
QString FeatureCount(std::size_t count) {
  return count == 1 ? QObject::tr("1 feature") : QObject::tr("%1 features").arg(count);
}

// "1 edit", "2 edits".
QString EditCount(std::size_t count) {
  return count == 1 ? QObject::tr("1 edit") : QObject::tr("%1 edits").arg(count);
}

// A command's picture as an icon (see platform::BitmapHandle).
QIcon IconOf(platform::BitmapHandle handle) {
  // Zero stands for no picture. Any other handle is the address of a Bitmap with three bytes to a
  // pixel and no padding between rows, so a picture 16 wide has rows of 48 bytes.
  if (handle == 0) return {};
  const auto* bitmap = reinterpret_cast<const platform::ui::Bitmap*>(handle);
  const QImage image(bitmap->pixels.data(), bitmap->width, bitmap->height, bitmap->width * 3,
                     QImage::Format_RGB888);
  // The QImage above only borrows the bitmap's pixels. copy() gives the icon data of its own, so
  // it does not depend on how long the command keeps the bitmap.
  return QIcon(QPixmap::fromImage(image.copy()));
}

// Draws a small sample in the layer's colour, with the shape telling the kind. The default branch
// takes the kinds without a case of their own, as a square for junctions and a circle for the
// rest.
QIcon LayerIcon(const LayerFeatures& layer, std::size_t position) {
  QPixmap picture(16, 16);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor color = LayerColor(layer, position);
  switch (layer.kind) {
    case LayerKind::kLine:
      painter.setPen(QPen(color, 2.5));
      painter.drawLine(2, 13, 14, 3);
      break;
    case LayerKind::kPolygon:
      painter.setPen(color.darker(150));
      painter.setBrush(color.lighter(130));
      painter.drawRect(2, 3, 12, 10);
      break;
    case LayerKind::kAnnotation:
      painter.setPen(color);
      painter.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QStringLiteral("Aa"));
      break;
    default:
      painter.setPen(QColor(40, 40, 40));
      painter.setBrush(color);
      if (layer.kind == LayerKind::kJunction)
        painter.drawRect(4, 4, 8, 8);
      else
        painter.drawEllipse(3, 3, 10, 10);
  }
  return QIcon(picture);
}

std::string DatasetName(const Ptr<platform::Object>& dataset) {
  auto d = facet_or_nothing<platform::Dataset>(dataset);
  return d ? d->Name() : std::string();
}

// Answers an empty name both for a null workspace and for one that is not a version, so callers
// need no test of their own.
std::string VersionNameOf(const Ptr<platform::Object>& workspace) {
  auto version = workspace ? facet_or_nothing<platform::Version>(workspace) : nullptr;
  return version ? version->VersionName() : std::string();
}

// The host's latest status-bar text (empty when there is none).
std::string LatestStatus(host::Session& session) {
  const auto& history = session.App()->HostStatusBar()->History();
  return history.empty() ? std::string() : history.back().text;
}

// Whether the edit session of workspace holds anything to save: edit
// operations or the result of a reconcile.
bool HasUnsavedWork(const Ptr<platform::Object>& workspace) {
  return workspace && (facet<platform::WorkspaceEdit>(workspace)->HasUndos() ||
                       facet<platform::VersionEdit>(workspace)->LastReconciledVersion());
}

// Tells the progress dialog of each command (its caption) as it begins, and records each
// post just before it acts: the version being edited (the temporary one),
// reconciled with the target, holds then exactly what the post carries.
// Runs on the thread of the work, which alone uses the host meanwhile.
void WatchCommands(host::Session& session, const bool& recording, std::vector<CommandOutcome::Post>& posts) {
  // All three captures are references. recording is read at each command, so the owner can switch
  // it on and off after registering, and posts must live for as long as commands can run on the
  // session.
  session.App()->HostCommandBars()->AddExecuteObserver([&session, &recording, &posts](const std::string& name) {
    for (const auto& item : session.App()->HostCommandBars()->Items())
      if (item->Name() == name) ReportStep(item->Command()->ICommand_Caption());
    if (!recording || name != host::kPostSelectedCommand) return;
    auto workspace = session.HostEditor()->EditWorkspace();
    auto target = workspace ? facet<platform::VersionEdit>(workspace)->LastReconciledVersion() : nullptr;
    // Without a reconcile there is no target to compare with, so nothing is recorded.
    if (!target) return;
    const std::string source = VersionNameOf(workspace);
    posts.push_back({source, target->VersionName(),
                     SavedEdits(*session.Database(), source, target->VersionName(), ResultPanel::kMostRowsListed)});
  });
}

// A preview ends its transaction with this, so that nothing of it stays.
struct PreviewEnd {};

// The run of the carry a click began (if any) has ended with the click:
// its own temporary version goes unless it holds saved edits, is edited
// still, or holds the selected edits the reconcile held back in conflict
// (then it stays, known as the run's own), and its record goes.
host::Session::RunEnd EndClickedRun(host::Session& session) {
  // Settled before EndRun, which takes the answer as its argument. The conflicts are read only
  // when the version being edited is the run's own temporary one, so after other commands the test
  // ends early and costs little.
  auto workspace = session.HostEditor() ? session.HostEditor()->EditWorkspace() : nullptr;
  const bool held_back = workspace && session.Runs().OwnsTemporary(VersionNameOf(workspace)) &&
                         !ReadConflicts(*session.Database(), workspace).empty();
  return session.EndRun(held_back);
}

// What the end of a click's run did, for the command's result; empty when
// it did nothing to tell.
QStringList RunEndNotes(const host::Session::RunEnd& end) {
  QStringList notes;
  const QString temporary = QString::fromStdString(end.temporary.name);
  // At most one note tells what became of the temporary version, and a cleanup problem comes
  // before the other two. The note on the record is separate and can stand beside it.
  if (!end.cleanup_problem.empty())
    notes << QObject::tr("the temporary version of the run was not cleaned up (%1)")
                 .arg(QString::fromStdString(end.cleanup_problem));
  else if (end.temporary.removed)
    notes << QObject::tr("removed the temporary version %1 that the run made: it held nothing saved").arg(temporary);
  else if (!temporary.isEmpty())
    notes << QObject::tr("kept the temporary version %1").arg(temporary);
  if (!end.record_problem.empty())
    notes << QObject::tr("the record of the run stays in the database (%1)")
                 .arg(QString::fromStdString(end.record_problem));
  return notes;
}

// The run recorded on the version (its design version, or its temporary
// one) that was cut short and is under way nowhere; a run that kept its
// temporary version is over, and a damaged record tells nothing to offer.
std::optional<host::RunRecord> InterruptedRunOn(geodb::Database& database, const std::string& version) {
  // Answers the first record that fits. Records are keyed by the design version, while the
  // temporary version's name is found only in the record's text, so each one has to be parsed
  // before it can be matched.
  for (const auto& [design, text] : database.RunRecords()) {
    host::RunRecord run;
    try {
      run = host::RunRecord::FromText(design, text);
    } catch (const platform::PlatformError&) {
      continue;
    }
    if (run.kept || (design != version && run.temporary != version)) continue;
    // Asked last, only for a record that concerns this version. A run still under way is passed
    // over and the search goes on.
    if (!host::RunUnderWay(database, design)) return run;
  }
  return std::nullopt;
}

// What the recovery of a run did, as `cartoval recover` says it.
QString RecoveryText(const host::Recovery& recovery) {
  // The three early returns stand in place of the list of steps: a run left alone, a damaged
  // record and a problem each have a text of their own. Only a recovery that passes all three
  // tests lists what was done and which conflicts remain.
  if (recovery.under_way)
    return QObject::tr("Left alone, under way in another process: %1")
        .arg(QString::fromStdString(recovery.run.Describe()));
  if (!recovery.damaged.empty())
    return QObject::tr("Removed a damaged record: %1").arg(QString::fromStdString(recovery.damaged));
  if (!recovery.problem.empty())
    return QObject::tr("Not recovered: %1\n%2")
        .arg(QString::fromStdString(recovery.run.Describe()), QString::fromStdString(recovery.problem));
  QStringList lines;
  lines << (recovery.finished ? QObject::tr("Finished: %1") : QObject::tr("Undone: %1"))
               .arg(QString::fromStdString(recovery.run.Describe()));
  for (const auto& line : recovery.done) lines << QStringLiteral("  ") + QString::fromStdString(line);
  if (!recovery.conflicts.empty())
    lines << QObject::tr("%1 left in conflict in %2: settle them there after a reconcile with %3")
                 .arg(recovery.conflicts.size() == 1 ? QObject::tr("1 row")
                                                     : QObject::tr("%1 rows").arg(recovery.conflicts.size()),
                      QString::fromStdString(recovery.run.design), QString::fromStdString(recovery.run.target));
  return lines.join(QLatin1Char('\n'));
}

}  // namespace

// The order of construction matters. features_ comes first because the canvas is built on it, and
// the canvas and labels exist before the three Build methods run. RefreshAll fills widgets from
// all of those methods, so it can run only after them.
MainWindow::MainWindow(DesktopHost& host, QWidget* parent)
    : QMainWindow(parent),
      host_(host),
      features_(std::make_unique<MapFeatures>(host.Session().MainMap())) {
  setObjectName(QStringLiteral("mainWindow"));
  canvas_ = new MapCanvas(
      *features_,
      {.select = [this](const Bounds& a, bool click, MapCanvas::SelectMode m) { Select(a, click, m); },
       .select_polygon = [this](const std::vector<QPointF>& p, MapCanvas::SelectMode m) { SelectWithin(p, m); },
       .sketched = [this](const std::vector<QPointF>& v) { Sketched(v); },
       .moved = [this](QPointF offset) { Moved(offset); },
       .pointer =
           [this](QPointF at) {
             coordinates_->setText(QStringLiteral("%1, %2")
                                       .arg(at.x(), 0, 'f', 3)
                                       .arg(at.y(), 0, 'f', 3));
           }},
      this);
  setCentralWidget(canvas_);
  coordinates_ = new QLabel(this);
  coordinates_->setObjectName(QStringLiteral("coordinates"));
  coordinates_->setMinimumWidth(180);
  selection_count_ = new QLabel(this);
  selection_count_->setObjectName(QStringLiteral("selectionCount"));
  version_state_ = new QLabel(this);
  version_state_->setObjectName(QStringLiteral("versionState"));
  statusBar()->addPermanentWidget(version_state_);
  statusBar()->addPermanentWidget(selection_count_);
  statusBar()->addPermanentWidget(coordinates_);
  BuildActions();
  BuildCommandBar();
  BuildDocks();
  resize(1100, 680);
  // The observer keeps references to these two members, so ClickCommand can steer it later just by
  // setting recording_posts_.
  WatchCommands(host_.Session(), recording_posts_, posts_seen_);
  RefreshAll();
  // Messages already in the history at this point count as seen, so ShowHostMessage reacts only to
  // later ones.
  host_messages_seen_ = host_.Session().App()->HostStatusBar()->History().size();
}

MainWindow::~MainWindow() = default;

// ---- building ---------------------------------------------------------------------

void MainWindow::BuildActions() {
  // Creates an action, wires it and files it under its name. Each action made here runs through
  // Guarded, so functions such as SaveEdits, Undo and PreviewCarry's callers can let a failure
  // travel up instead of showing it themselves.
  auto add = [this](QToolBar* bar, const char* name, const QString& text, const QString& tip,
                    const QKeySequence& keys, const std::function<void()>& run) {
    auto* action = new QAction(text, this);
    action->setObjectName(QString::fromLatin1(name));
    action->setToolTip(tip);
    action->setStatusTip(tip);
    if (!keys.isEmpty()) action->setShortcut(keys);
    connect(action, &QAction::triggered, this, [this, run] { Guarded(run); });
    bar->addAction(action);
    // RefreshEditState looks actions up by these names with operator[], which gives a null pointer
    // for an unknown name. A name changed here must be changed there too.
    actions_[name] = action;
    return action;
  };
  auto* map_bar = addToolBar(tr("Map"));
  map_bar->setObjectName(QStringLiteral("mapToolbar"));
  // One group spans both toolbars. It is exclusive by default, so choosing a tool on one bar
  // unchecks the tool chosen on the other.
  auto* tools = new QActionGroup(this);
  auto tool = [&](QToolBar* bar, const char* name, const QString& text, const QString& tip,
                  MapTool map_tool) {
    auto* action = add(bar, name, text, tip, {}, [this, map_tool] { canvas_->SetTool(map_tool); });
    action->setCheckable(true);
    tools->addAction(action);
    return action;
  };
  // setChecked does not fire triggered, so this only marks the button and does not call SetTool.
  tool(map_bar, "selectTool", tr("Select"),
       tr("Select features by clicking or dragging a rectangle (Shift adds, Ctrl toggles)"),
       MapTool::kSelect)
      ->setChecked(true);
  tool(map_bar, "selectPolygonTool", tr("Select by polygon"),
       tr("Select the features a polygon touches: click its vertices, double-click to close it (Shift adds, "
          "Ctrl toggles)"),
       MapTool::kSelectPolygon);
  tool(map_bar, "panTool", tr("Pan"), tr("Drag the map (the middle button pans with any tool)"),
       MapTool::kPan);
  add(map_bar, "zoomToAll", tr("Zoom to all"), tr("Show every feature of the map"),
      QKeySequence(Qt::CTRL | Qt::Key_0), [this] { canvas_->ZoomToAll(); });
  add(map_bar, "clearSelection", tr("Clear selection"), tr("Unselect every feature"), {}, [this] {
    host_.Session().ClearSelection();
    RefreshSelection();
  });
  add(map_bar, "showVersions", tr("Versions..."), tr("The version tree: create, delete, show a version"),
      {}, [this] {
        Versions().Refresh();
        Versions().show();
        Versions().raise();
      });

  auto* editor_bar = addToolBar(tr("Editor"));
  editor_bar->setObjectName(QStringLiteral("editorToolbar"));
  add(editor_bar, "startEditing", tr("Start editing"), tr("Edit the version the map shows"), {},
      [this] { StartEditing(); });
  add(editor_bar, "saveEdits", tr("Save edits"), tr("Save the edits and go on editing"),
      QKeySequence::Save, [this] { SaveEdits(); });
  add(editor_bar, "stopEditing", tr("Stop editing"), tr("End the edit session, asking to save"), {},
      [this] { StopEditing(); });
  add(editor_bar, "undo", tr("Undo"), tr("Undo the last edit operation"), QKeySequence::Undo,
      [this] { Undo(); });
  add(editor_bar, "redo", tr("Redo"), tr("Redo the edit operation undone last"), QKeySequence::Redo,
      [this] { Redo(); });
  editor_bar->addSeparator();
  target_ = new QComboBox(this);
  target_->setObjectName(QStringLiteral("sketchTarget"));
  target_->setToolTip(tr("The layer new features go into"));
  // The item's data is an index into features_->Layers(), not the row in the list, because
  // annotation layers are left out of the list. The range check also covers a map without layers,
  // where missing data reads as 0.
  connect(target_, &QComboBox::currentIndexChanged, this, [this] {
    const auto& layers = features_->Layers();
    const int position = target_->currentData().toInt();
    if (position >= 0 && position < static_cast<int>(layers.size()))
      canvas_->SetSketchKind(layers[position].kind);
  });
  editor_bar->addWidget(target_);
  tool(editor_bar, "sketchTool", tr("Add feature"),
       tr("Add a point with a click, or a line or polygon: click its vertices, double-click to end"),
       MapTool::kSketch);
  tool(editor_bar, "moveTool", tr("Move"), tr("Drag to move the selected features"), MapTool::kMove);
  add(editor_bar, "deleteSelected", tr("Delete"), tr("Delete the selected features"),
      QKeySequence::Delete, [this] { DeleteSelected(); });
}

void MainWindow::BuildCommandBar() {
  addToolBarBreak();
  auto* bar = addToolBar(tr("Commands"));
  bar->setObjectName(QStringLiteral("commandToolbar"));
  bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  bar->setIconSize(QSize(22, 22));
  for (const auto& item : host_.Session().App()->HostCommandBars()->Items()) {
    const auto& command = item->Command();
    auto* action = new QAction(this);
    const std::string name = item->Name();
    action->setObjectName(QString::fromStdString(name));
    // Guarded inside the loop keeps one failing command from stopping the rest. Its failure is
    // shown, its button stays with whatever was set by then, and the next command follows.
    Guarded([&] {
      action->setText(QString::fromStdString(command->ICommand_Caption()));
      action->setToolTip(QString::fromStdString(command->ICommand_Tooltip()));
      action->setStatusTip(QString::fromStdString(command->ICommand_Message()));
      action->setIcon(IconOf(command->ICommand_Bitmap()));
    });
    // Connected without Guarded because ClickCommand catches the command's failure itself. It
    // needs the text for the result panel as well as for a dialog. The name is captured by value,
    // as the loop's copy is gone by the time of a click.
    connect(action, &QAction::triggered, this, [this, name] { ClickCommand(name); });
    bar->addAction(action);
    command_actions_[name] = action;
  }
  bar->addSeparator();
  preview_ = new QAction(tr("Preview carry"), this);
  preview_->setObjectName(QStringLiteral("previewCarry"));
  preview_->setToolTip(tr("Show on the map what \"Reconcile selected features\" would carry and what would stay "
                          "pending, changing nothing"));
  // Guarded shows what PreviewCarry throws, including a failure of the preview that it throws on
  // only after editing has been resumed.
  connect(preview_, &QAction::triggered, this, [this] { Guarded([this] { PreviewCarry(); }); });
  bar->addAction(preview_);
  clear_preview_ = new QAction(tr("Clear preview"), this);
  clear_preview_->setObjectName(QStringLiteral("clearPreview"));
  connect(clear_preview_, &QAction::triggered, this, [this] {
    canvas_->ClearPreview();
    RefreshCommands();
  });
  bar->addAction(clear_preview_);
}

void MainWindow::BuildDocks() {
  contents_ = new QTreeWidget(this);
  contents_->setObjectName(QStringLiteral("contents"));
  contents_->setHeaderHidden(true);
  // itemChanged fires for changes made by code as well as by the user. Both trees therefore rely
  // on filling_, which their handlers test to tell a refill from a click or a typed value.
  connect(contents_, &QTreeWidget::itemChanged, this,
          [this](QTreeWidgetItem* item, int column) { LayerChecked(item, column); });
  auto* contents_dock = new QDockWidget(tr("Contents"), this);
  contents_dock->setObjectName(QStringLiteral("contentsDock"));
  contents_dock->setWidget(contents_);
  addDockWidget(Qt::LeftDockWidgetArea, contents_dock);

  attributes_ = new QTreeWidget(this);
  attributes_->setObjectName(QStringLiteral("attributes"));
  attributes_->setHeaderLabels({tr("Field"), tr("Value")});
  attributes_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                               QAbstractItemView::SelectedClicked);
  connect(attributes_, &QTreeWidget::itemChanged, this,
          [this](QTreeWidgetItem* item, int column) { AttributeEdited(item, column); });
  auto* attributes_side = new QWidget(this);
  auto* page_bar = new QHBoxLayout;
  page_bar->setContentsMargins(0, 0, 0, 0);
  attributes_page_label_ = new QLabel(attributes_side);
  attributes_page_label_->setObjectName(QStringLiteral("attributesPage"));
  page_bar->addWidget(attributes_page_label_, 1);
  for (bool next : {false, true}) {
    auto* button = new QToolButton(attributes_side);
    button->setObjectName(next ? QStringLiteral("nextPage") : QStringLiteral("previousPage"));
    button->setArrowType(next ? Qt::RightArrow : Qt::LeftArrow);
    button->setToolTip(next ? tr("The next features of the selection") : tr("The previous features of the selection"));
    connect(button, &QToolButton::clicked, this, [this, next] {
      // The number may step out of range here, since RefreshSelection clamps it to the pages that
      // exist.
      attributes_page_ += next ? 1 : -1;
      RefreshSelection();
    });
    page_bar->addWidget(button);
    (next ? next_page_ : previous_page_) = button;
  }
  auto* attributes_layout = new QVBoxLayout(attributes_side);
  attributes_layout->setContentsMargins(0, 0, 0, 0);
  attributes_layout->addLayout(page_bar);
  attributes_layout->addWidget(attributes_);
  auto* attributes_dock = new QDockWidget(tr("Attributes"), this);
  attributes_dock->setObjectName(QStringLiteral("attributesDock"));
  attributes_dock->setWidget(attributes_side);
  addDockWidget(Qt::RightDockWidgetArea, attributes_dock);
  resizeDocks({contents_dock, attributes_dock}, {170, 240}, Qt::Horizontal);

  // The answer tells the panel whether the conflict was settled, so a failure that has already
  // been shown to the user comes back as false.
  result_ = new ResultPanel(
      [this](const ConflictRow& conflict, bool keep_mine) { return SettleConflict(conflict, keep_mine); }, this);
  result_dock_ = new QDockWidget(tr("Result"), this);
  result_dock_->setObjectName(QStringLiteral("resultDock"));
  result_dock_->setWidget(result_);
  addDockWidget(Qt::BottomDockWidgetArea, result_dock_);
  // Hidden until ShowOutcome has a result to present.
  result_dock_->hide();
}

VersionsWindow& MainWindow::Versions() {
  // Created on first use and then kept, with this window as its Qt parent, which deletes it. Until
  // then versions_ is null, so code that only wants to refresh an open window tests the pointer
  // instead of calling this method.
  if (!versions_) {
    versions_ = new VersionsWindow(
        host_.Database(),
        {.map_version = [this] { return host_.MapVersionName(); },
         .change_version = [this](const std::string& name) { ChangeVersion(name); }},
        this);
  }
  return *versions_;
}

QAction* MainWindow::CommandAction(const std::string& name) const {
  // Uses find rather than operator[], so asking for an unknown command adds no empty entry.
  // Callers get null for it.
  auto found = command_actions_.find(name);
  return found == command_actions_.end() ? nullptr : found->second;
}

QImage MainWindow::Picture() { return grab().toImage(); }

void MainWindow::SetLocationShown(const std::string& location) {
  location_shown_ = location;
  RefreshTitle();
}

// ---- refreshing ---------------------------------------------------------------------

void MainWindow::RefreshAll() {
  // The contents, the targets and the selection are read from the layers of features_, so callers
  // that changed data reload it before they come here.
  RefreshVersionState();
  RefreshContents();
  RefreshTargets();
  RefreshEditState();
  RefreshSelection();
}

void MainWindow::RefreshContents() {
  // Setting a check state on an item in the tree fires itemChanged, which LayerChecked would
  // otherwise take for the user's click.
  filling_ = true;
  contents_->clear();
  auto* layers = new QTreeWidgetItem(contents_, {tr("Layers")});
  const auto& all = features_->Layers();
  for (std::size_t i = 0; i < all.size(); ++i) {
    auto* item = new QTreeWidgetItem(layers, {QString::fromStdString(all[i].name)});
    item->setIcon(0, LayerIcon(all[i], i));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, canvas_->LayerVisible(all[i]) ? Qt::Checked : Qt::Unchecked);
    item->setData(0, kRoleLayer, QString::fromStdString(all[i].name));
    item->setToolTip(0, QString::fromStdString(all[i].class_name));
  }
  const auto& map = host_.Session().MainMap();
  if (map->StandaloneTableCount() > 0) {
    auto* tables = new QTreeWidgetItem(contents_, {tr("Tables")});
    for (std::int32_t i = 0; i < map->StandaloneTableCount(); ++i)
      new QTreeWidgetItem(tables, {QString::fromStdString(map->StandaloneTable(i)->Name())});
  }
  contents_->expandAll();
  filling_ = false;
}

void MainWindow::RefreshTargets() {
  // The choice is kept by the layer's name, because its index can differ after a reload. If the
  // name is gone, the first entry is chosen.
  const QString keep = target_->currentText();
  // Clearing and refilling would fire currentIndexChanged for passing states. The signals are held
  // back, and the sketch kind is set once below from the final choice.
  target_->blockSignals(true);
  target_->clear();
  const auto& layers = features_->Layers();
  // Each entry carries the layer's own index. With the layers annotation, line and polygon, the
  // list has two rows whose data are 1 and 2.
  for (std::size_t i = 0; i < layers.size(); ++i)
    if (layers[i].kind != LayerKind::kAnnotation)
      target_->addItem(QString::fromStdString(layers[i].name), static_cast<int>(i));
  const int found = target_->findText(keep);
  target_->setCurrentIndex(found >= 0 ? found : 0);
  target_->blockSignals(false);
  const int position = target_->currentData().toInt();
  // An empty list has no current data and reads as position 0, which need not be a valid layer, so
  // the count is tested before the index is used.
  if (target_->count() > 0) canvas_->SetSketchKind(layers[position].kind);
}

// Fills the attributes panel with one page of the selection, treating the selected IDs of all
// layers as one long list. The first loop counts them, and the second walks the same order and
// opens only the classes that reach into the page.
void MainWindow::RefreshSelection() {
  filling_ = true;
  attributes_->clear();
  const bool editing = Editing();
  auto edited = host_.Editor().EditWorkspace();
  std::size_t selected = 0;
  for (const auto& layer : features_->Layers()) selected += layer.layer->SelectedIDs().size();
  // Rounds up: 120 selected at 50 a page gives (120 + 49) / 50 = 3 pages, numbered 0 to 2. An
  // empty selection still counts as one page, so the upper bound of the clamp is 0 and not -1.
  const int pages = std::max<int>(1, static_cast<int>((selected + kAttributesPage - 1) / kAttributesPage));
  attributes_page_ = std::clamp(attributes_page_, 0, pages - 1);
  // The page covers positions first up to but not including last. Page 2 of 120 features gives
  // first = 100 and last = min(120, 150) = 120.
  const std::size_t first = static_cast<std::size_t>(attributes_page_) * kAttributesPage;
  const std::size_t last = std::min(selected, first + kAttributesPage);
  std::size_t position = 0;  // in the selection, layer by layer
  int listed = 0;
  for (const auto& layer : features_->Layers()) {
    const auto& ids = layer.layer->SelectedIDs();
    // Skips a layer that lies wholly before or after the page. With first = 50, a layer of 30 IDs
    // starting at position 0 ends at 30 and is passed over, but its IDs are still counted so that
    // later positions stay right.
    if (position + ids.size() <= first || position >= last) {
      position += ids.size();
      continue;
    }
    auto feature_class = layer.layer->FeatureClass();
    if (!feature_class) {
      // The IDs of a layer without a feature class were counted in selected, so they must be
      // counted here as well.
      position += ids.size();
      continue;
    }
    auto table = facet<platform::Table>(feature_class);
    // Values can be changed only in layers that read the very workspace under edit. A layer on
    // another workspace is listed but stays read-only.
    const bool editable = editing && platform::SameObject(host::WorkspaceOf(feature_class), edited);
    for (std::int32_t oid : ids) {
      // position is raised before the next test, so from here on it is one past this feature. With
      // last = 50, the feature at 49 makes it 50 and is listed, while the one at 50 makes it 51
      // and ends the loop.
      if (position++ < first) continue;
      if (position > last) break;
      Ptr<platform::Row> row;
      try {
        row = table->GetRow(oid);
      } catch (...) {
        continue;  // deleted since it was selected
      }
      ++listed;
      auto* feature = new QTreeWidgetItem(attributes_, {QString::fromStdString(layer.name),
                                                        QString::number(oid)});
      feature->setData(0, kRoleLayer, QString::fromStdString(layer.name));
      feature->setData(0, kRoleOID, oid);
      auto fields = row->Fields();
      for (std::int32_t f = 0; f < fields->FieldCount(); ++f) {
        auto field = fields->Field(f);
        const platform::Value value = row->Value(f);
        // A shape is shown as WKT for reading only. It is left out of the editable fields below
        // together with the object ID.
        const bool shape = field->Type() == platform::kFieldTypeGeometry;
        QString text = shape ? QString::fromStdString(value.IsNull() ? "" : value.AsGeometry()->WKT())
                             : ValueText(value);
        if (text.size() > 80) text = text.left(77) + QStringLiteral("...");
        auto* item = new QTreeWidgetItem(feature, {QString::fromStdString(field->Name()), text});
        item->setData(0, kRoleField, QString::fromStdString(field->Name()));
        if (editable && field->Editable() && !shape && field->Type() != platform::kFieldTypeOID)
          item->setFlags(item->flags() | Qt::ItemIsEditable);
      }
    }
    if (position >= last) break;
  }
  if (listed <= kMostExpanded) attributes_->expandAll();
  attributes_->resizeColumnToContents(0);
  // The range is shown counting from 1: first = 100 and last = 120 read "101-120 of 120 features".
  // A selection that fits on one page shows its count alone.
  attributes_page_label_->setText(selected <= static_cast<std::size_t>(kAttributesPage)
                                      ? FeatureCount(selected)
                                      : tr("%1-%2 of %3").arg(first + 1).arg(last).arg(FeatureCount(selected)));
  previous_page_->setEnabled(attributes_page_ > 0);
  next_page_->setEnabled(attributes_page_ + 1 < pages);
  selection_count_->setText(tr("%1 selected").arg(FeatureCount(selected)));
  filling_ = false;
  canvas_->update();
  // The commands are asked again because their availability may depend on what is selected.
  RefreshCommands();
}

void MainWindow::RefreshEditState() {
  const bool editing = Editing();
  auto& editor = host_.Editor();
  actions_["startEditing"]->setEnabled(!editing);
  actions_["saveEdits"]->setEnabled(editing);
  actions_["stopEditing"]->setEnabled(editing);
  actions_["undo"]->setEnabled(editing && !editor.UndoLabels().empty());
  actions_["redo"]->setEnabled(editing && !editor.RedoLabels().empty());
  // The last label names the operation that Undo would take back next. The list is tested first
  // because back() needs a list that is not empty.
  actions_["undo"]->setToolTip(editor.UndoLabels().empty()
                                   ? tr("Undo")
                                   : tr("Undo %1").arg(QString::fromStdString(editor.UndoLabels().back())));
  actions_["redo"]->setToolTip(editor.RedoLabels().empty()
                                   ? tr("Redo")
                                   : tr("Redo %1").arg(QString::fromStdString(editor.RedoLabels().back())));
  for (const char* tool : {"sketchTool", "moveTool", "deleteSelected"})
    actions_[tool]->setEnabled(editing);
  target_->setEnabled(editing);
  // Sketching and moving need an edit session, so when it ends the map falls back to selecting.
  // setChecked only marks the button, so the canvas has to be told separately.
  if (!editing && (canvas_->Tool() == MapTool::kSketch || canvas_->Tool() == MapTool::kMove)) {
    actions_["selectTool"]->setChecked(true);
    canvas_->SetTool(MapTool::kSelect);
  }
  canvas_->ClearPreview();  // what it showed may no longer hold
  RefreshTitle();
  RefreshCommands();
}

void MainWindow::RefreshTitle() {
  QString title = tr("Cartoval - %1").arg(QString::fromStdString(host_.MapVersionName()));
  if (!location_shown_.empty()) title += QStringLiteral(" - ") + QString::fromStdString(location_shown_);
  if (Editing()) title += tr(" [editing]");
  setWindowTitle(title);
}

void MainWindow::RefreshVersionState() {
  const std::string version = host_.MapVersionName();
  auto& database = *host_.Database();
  // An empty version name is not looked up. An empty parent then means the root, which has nothing
  // pending to report, so SavedEdits is called only when there is a parent to compare with.
  const std::string parent = version.empty() ? std::string() : ParentOf(database, version);
  QString text;
  if (version.empty()) {
    text = tr("No version");
  } else if (parent.empty()) {
    text = tr("Version %1 (the root)").arg(QString::fromStdString(version));
  } else {
    const auto pending = SavedEdits(database, version, parent);
    text = tr("Version %1, child of %2: %3 saved and pending (%4)")
               .arg(QString::fromStdString(version), QString::fromStdString(parent))
               .arg(EditCount(pending.size()))
               .arg(CountsText(pending));
  }
  version_state_->setText(text);
}

void MainWindow::RefreshCommands() {
  for (const auto& item : host_.Session().App()->HostCommandBars()->Items()) {
    QAction* action = CommandAction(item->Name());
    if (!action) continue;
    bool enabled = false;
    try {
      // This runs the command's own code, which may throw. The catch keeps one failing command
      // from leaving the buttons after it in their old state.
      enabled = item->Command()->ICommand_Enabled();
    } catch (...) {
      enabled = false;  // a command that cannot answer cannot be clicked either
    }
    action->setEnabled(enabled);
  }
  QAction* reconcile = CommandAction(host::kReconcileSelectedCommand);
  // The preview runs the reconcile command, so its button follows that command's state. The loop
  // above must have set that state first.
  preview_->setEnabled(host_.CanPreview() && reconcile && reconcile->isEnabled());
  clear_preview_->setEnabled(canvas_->Preview() != nullptr);
}

void MainWindow::ShowHostMessage() {
  const auto& history = host_.Session().App()->HostStatusBar()->History();
  // Only the newest message is shown, and only when the history has grown since the last look. An
  // empty text counts as seen but is not shown.
  if (history.size() > host_messages_seen_ && !history.back().text.empty())
    statusBar()->showMessage(QString::fromStdString(history.back().text), 8000);
  host_messages_seen_ = history.size();
}

// ---- actions ------------------------------------------------------------------------

void MainWindow::Guarded(const std::function<void()>& action) {
  // The exception ends here once it has been shown, and the caller simply goes on. Callers that
  // need to know whether the action succeeded set a flag as its last step, as done, stopped and
  // settled are used below.
  try {
    action();
  } catch (...) {
    const std::string text = geodb::ShownLocation(platform::DescribeException(std::current_exception()));
    QMessageBox::warning(this, tr("Cartoval"), QString::fromStdString(text));
  }
}

bool MainWindow::Editing() { return host_.Editor().EditState() == platform::kEditStateEditing; }

void MainWindow::Select(const Bounds& area, bool is_click, MapCanvas::SelectMode mode) {
  // A dragged rectangle is handled as a polygon of four corners. The rectangle flag lets
  // SelectWithin use a shorter way for points.
  if (!is_click) {
    SelectWithin({{area.xmin, area.ymin}, {area.xmax, area.ymin}, {area.xmax, area.ymax}, {area.xmin, area.ymax}},
                 mode, /*rectangle=*/true);
    return;
  }
  // A click takes the feature drawn on top, among those around the view;
  // annotation only where nothing else is.
  auto hits = FeaturesMeeting(*features_, area,
                              [this](const LayerFeatures& l) { return canvas_->LayerVisible(l); });
  if (!hits.empty()) {
    // The search runs from the back because later hits are drawn above earlier ones. If it finds
    // nothing, every hit is annotation and the last of them is taken.
    auto top = std::find_if(hits.rbegin(), hits.rend(), [&](const FeatureHit& hit) {
      return features_->Layers()[hit.layer].kind != LayerKind::kAnnotation;
    });
    const FeatureHit chosen = top != hits.rend() ? *top : hits.back();
    hits = {chosen};
  }
  // Called even without a hit, so a plain click on empty ground clears the selection in
  // ChangeSelection.
  ChangeSelection(hits, mode);
}

// Finds the features in two stages: each visible layer's index gives the rows near the area, and
// the exact shape then decides. The hits are gathered completely before the selection is touched.
void MainWindow::SelectWithin(const std::vector<QPointF>& polygon, MapCanvas::SelectMode mode, bool rectangle) {
  std::vector<FeatureHit> hits;
  // Stays false when something inside Guarded throws, so a list gathered only in part does not
  // change the selection.
  bool done = false;
  Guarded([&] {
    // Seventeen significant digits carry a double through text without loss, so the area tested
    // has exactly the corners that were drawn.
    QStringList vertices;
    for (const QPointF& at : polygon)
      vertices << QStringLiteral("%1 %2").arg(at.x(), 0, 'g', 17).arg(at.y(), 0, 'g', 17);
    // A WKT ring must end at its first vertex, so that vertex is added again. The polygon must
    // have at least one.
    vertices << vertices.front();
    auto area_shape =
        geodb::GeometryFromWKT("POLYGON ((" + vertices.join(QStringLiteral(", ")).toStdString() + "))");
    // Prepared once and then used for the rows of every layer, since each candidate shape is
    // tested against the same area.
    const geodb::PreparedArea area(area_shape);
    const auto& layers = features_->Layers();
    for (std::size_t i = 0; i < layers.size(); ++i) {
      if (!canvas_->LayerVisible(layers[i])) continue;
      auto spatial = facet_or_nothing<geodb::SpatialContents>(layers[i].loaded_from);
      if (!spatial) continue;
      // A point whose box meets a rectangle lies in it: the index answers
      // alone, without a row read.
      const auto shape_type = facet<platform::FeatureClass>(layers[i].loaded_from)->ShapeType();
      // Limited to rectangles because another polygon can be smaller than its envelope, so a point
      // could lie in the envelope and yet outside the area.
      if (rectangle && shape_type == platform::GeometryType::Point) {
        for (std::int32_t oid : spatial->ObjectIDsMeeting(*area_shape->Envelope())) hits.push_back({i, oid});
        continue;
      }
      // The envelope is only a first filter. A row whose box meets it may still miss the polygon,
      // so the shape itself is tested, and a row without a shape is left out.
      spatial->ForEachRowMeeting(*area_shape->Envelope(), [&](const Ptr<platform::Row>& row) {
        auto shape = facet<platform::Feature>(row)->Shape();
        if (shape && area.Meets(*shape)) hits.push_back({i, row->OID()});
      });
    }
    done = true;
  });
  if (done) ChangeSelection(hits, mode);
}

void MainWindow::ChangeSelection(const std::vector<FeatureHit>& hits, MapCanvas::SelectMode mode) {
  // Only replacing starts from nothing. Adding and toggling build on what is already selected.
  if (mode == MapCanvas::SelectMode::kReplace) host_.Session().ClearSelection();
  attributes_page_ = 0;
  // Toggling asks which hits were selected before any changes.
  std::map<std::size_t, std::set<std::int32_t>> selected_before;
  if (mode == MapCanvas::SelectMode::kToggle)
    for (const FeatureHit& hit : hits)
      if (!selected_before.contains(hit.layer)) {
        const auto& ids = features_->Layers()[hit.layer].layer->SelectedIDs();
        selected_before[hit.layer] = std::set<std::int32_t>(ids.begin(), ids.end());
      }
  // IDs to unselect are collected and removed after the loop, in one call for each layer. With 3
  // and 5 selected, toggling hits on 5 and 8 puts 5 on this list and selects 8, which leaves 3 and
  // 8.
  std::map<std::size_t, std::vector<std::int32_t>> unselected;
  for (const FeatureHit& hit : hits) {
    if (mode == MapCanvas::SelectMode::kToggle && selected_before[hit.layer].contains(hit.oid))
      unselected[hit.layer].push_back(hit.oid);
    else
      features_->Layers()[hit.layer].layer->Select(hit.oid);
  }
  for (const auto& [layer, oids] : unselected) features_->Layers()[layer].layer->Unselect(oids);
  RefreshSelection();
}

void MainWindow::Sketched(const std::vector<QPointF>& vertices) {
  Guarded([&] {
    const int position = target_->currentData().toInt();
    // at() throws when there is no such layer, and Guarded then shows the failure. A plain index
    // would read past the end.
    const LayerFeatures& layer = features_->Layers().at(position);
    const std::string class_name = DatasetName(layer.layer->FeatureClass());
    const std::int32_t oid = AddSketchedFeature(host_.Editor(), class_name, layer.kind, vertices);
    features_->ReloadClass(class_name);
    statusBar()->showMessage(tr("Added %1 %2").arg(QString::fromStdString(class_name)).arg(oid), 5000);
  });
  // Outside Guarded, so the buttons, the undo label and the panel match the editor whether or not
  // the feature was created.
  RefreshEditState();
  RefreshSelection();
}

void MainWindow::Moved(QPointF offset) {
  Guarded([&] {
    if (MoveSelection(host_.Editor(), offset) == 0)
      statusBar()->showMessage(tr("Select the features to move first"), 5000);
  });
  // The selection can span several classes, so everything is reloaded instead of one class as
  // after a sketch.
  features_->ReloadAll();
  RefreshEditState();
  RefreshSelection();
}

void MainWindow::DeleteSelected() {
  const int deleted = DeleteSelection(host_.Editor());
  // The selection would otherwise go on holding the IDs of rows that are gone.
  if (deleted > 0) host_.Session().ClearSelection();
  features_->ReloadAll();
  statusBar()->showMessage(tr("Deleted %1").arg(FeatureCount(deleted)), 5000);
  RefreshEditState();
  RefreshSelection();
}

void MainWindow::StartEditing() {
  // Edits the workspace the map reads now, which after a switch of version need not be the one the
  // session was opened on.
  host_.Editor().StartEditing(host_.MapWorkspace());
  RefreshEditState();
  RefreshSelection();
}

void MainWindow::SaveEdits() {
  // Fetched before the session ends, because editing has to start again on this same workspace.
  auto workspace = host_.Editor().EditWorkspace();
  canvas_->SetFrozen(true);
  try {
    RunLongWork(this, tr("Saving"), [&] {
      // A save is the end of the edit session with its edits kept, followed at once by a new
      // session. If the first step throws, the second is not reached.
      host_.Editor().StopEditing(true);
      host_.Editor().StartEditing(workspace);
    });
  } catch (...) {
    // The canvas must thaw on failure too, or the map would stay frozen. The failure is then
    // thrown on, so Guarded can show it and PreviewCarry does not go on after a save that failed.
    canvas_->SetFrozen(false);
    RefreshEditState();
    throw;
  }
  canvas_->SetFrozen(false);
  statusBar()->showMessage(tr("Saved"), 5000);
  RefreshVersionState();
  RefreshEditState();
  RefreshSelection();
}

// Answers whether the window is free to go on without an edit session: true when none was open or
// it ended, false when the user cancelled or ending it failed.
bool MainWindow::StopEditing() {
  if (!Editing()) return true;
  auto version = facet_or_nothing<platform::Version>(host_.Editor().EditWorkspace());
  const QString name = version ? QString::fromStdString(version->VersionName()) : tr("the database");
  const auto answer = QMessageBox::question(
      this, tr("Stop editing"), tr("Do you want to save your edits to %1?").arg(name),
      QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
  if (answer == QMessageBox::Cancel) return false;
  bool stopped = false;
  canvas_->SetFrozen(true);
  Guarded([&] {
    // Yes and No take the same path and differ only in the argument of StopEditing and in the
    // title of the progress dialog.
    RunLongWork(this, answer == QMessageBox::Yes ? tr("Saving") : tr("Stop editing"),
                [&] { host_.Editor().StopEditing(answer == QMessageBox::Yes); });
    stopped = true;
  });
  canvas_->SetFrozen(false);
  features_->ReloadAll();
  RefreshVersionState();
  RefreshEditState();
  RefreshSelection();
  return stopped;
}

void MainWindow::Undo() {
  host_.Editor().UndoOperation();
  // The operation taken back may have touched any class, so all of them are reloaded.
  // RefreshEditState then sets the buttons and names the next operation to undo or redo.
  features_->ReloadAll();
  RefreshEditState();
  RefreshSelection();
}

void MainWindow::Redo() {
  host_.Editor().RedoOperation();
  features_->ReloadAll();
  RefreshEditState();
  RefreshSelection();
}

// Runs a command of the add-in as long work and tells what came of it. It notes the host's state,
// runs the command, refreshes the window and then works out the result from what differs.
void MainWindow::ClickCommand(const std::string& name) {
  QAction* action = CommandAction(name);
  const QString caption = action ? action->text() : QString::fromStdString(name);
  // The status count and the undo labels from before the click show afterwards whether the command
  // reported or edited anything.
  const std::size_t status_before = host_.Session().App()->HostStatusBar()->History().size();
  const std::vector<std::string> undo_before = host_.Editor().UndoLabels();
  // Emptied before recording starts, so posts from an earlier click are not counted again. The
  // list is moved away when the outcome is built.
  posts_seen_.clear();
  recording_posts_ = true;
  canvas_->SetFrozen(true);
  host::CommandClick click = host::CommandClick::kNotFound;
  host::Session::RunEnd run_end;
  std::string failure;
  try {
    RunLongWork(this, caption, [&] {
      // The run a click began ends with it, whatever its outcome; only a
      // run cut short stays recorded, for recovery.
      try {
        click = host_.Session().RunCommand(name);
      } catch (...) {
        // The run has to be ended before the failure is thrown on, because this is the last moment
        // on the work's thread. run_end then holds the notes for the result even when the command
        // failed.
        run_end = EndClickedRun(host_.Session());
        throw;
      }
      run_end = EndClickedRun(host_.Session());
    }, [this] { return LatestStatus(host_.Session()); });
  } catch (...) {
    // Kept as text so that the window can be unfrozen and refreshed first. The dialog comes at the
    // very end.
    failure = platform::DescribeException(std::current_exception());
  }
  recording_posts_ = false;
  canvas_->SetFrozen(false);
  // The command may have edited anything and moved the map to other versions.
  features_->ReloadAll();
  RefreshAll();
  ShowHostMessage();
  if (versions_) versions_->Refresh();
  // Tested after the refresh, so the buttons already show the present state. A command that did
  // not run leaves the result panel as it was.
  if (click == host::CommandClick::kDisabled) {
    statusBar()->showMessage(tr("%1 is not available now").arg(caption), 5000);
    return;
  }
  Guarded([&] {
    CommandOutcome outcome =
        OutcomeOf(host_.Session(), caption, std::move(posts_seen_), /*preview=*/false);
    const auto& history = host_.Session().App()->HostStatusBar()->History();
    // Chooses the summary in order: a failure first, then what OutcomeOf found, then a new edit
    // operation, then a status text newer than the click, and at last a plain statement that
    // nothing was edited.
    if (!failure.empty())
      outcome.summary = tr("failed: %1").arg(QString::fromStdString(failure));
    else if (outcome.summary.isEmpty() && host_.Editor().UndoLabels() != undo_before &&
             !host_.Editor().UndoLabels().empty())
      outcome.summary = tr("made the edit \"%1\", not saved yet (Undo takes it back)")
                            .arg(QString::fromStdString(host_.Editor().UndoLabels().back()));
    else if (outcome.summary.isEmpty())
      outcome.summary = history.size() > status_before && !history.back().text.empty()
                            ? QString::fromStdString(history.back().text)
                            : tr("done, nothing was edited");
    const QStringList notes = RunEndNotes(run_end);
    // Added to whichever summary was chosen, since the end of a run is worth telling after a
    // failure as well.
    if (!notes.isEmpty()) outcome.summary += QStringLiteral("; ") + notes.join(QStringLiteral("; "));
    ShowOutcome(outcome);
  });
  // Refused (a run under way elsewhere on the version, or an interrupted
  // one recorded there, is named), or failed: said in a dialog.
  if (!failure.empty()) QMessageBox::warning(this, tr("Cartoval"), QString::fromStdString(failure));
}

// Offers to recover a cut-short run recorded for the version the map shows. Nothing is touched
// until the user accepts, and the record stays for a later offer otherwise.
void MainWindow::OfferRecovery() {
  // Recovery may move the map to another version, which ChangeVersion also refuses to do while
  // editing.
  if (Editing()) return;
  auto& database = *host_.Database();
  const auto run = InterruptedRunOn(database, host_.MapVersionName());
  if (!run) return;
  QMessageBox offer(QMessageBox::Question, tr("Interrupted run"),
                    tr("The database records a run that was cut short before it ended:\n%1\n\n"
                       "Recovering undoes a run that had not posted (its temporary version is deleted; %2 "
                       "keeps its saved edits) and finishes one that had posted (its temporary version is "
                       "deleted and %2 is reconciled with the target and saved).")
                        .arg(QString::fromStdString(run->Describe()), QString::fromStdString(run->design)),
                    QMessageBox::NoButton, this);
  offer.setObjectName(QStringLiteral("recoveryOffer"));
  QPushButton* recover = offer.addButton(tr("Recover"), QMessageBox::AcceptRole);
  offer.addButton(tr("Not now"), QMessageBox::RejectRole);
  offer.setDefaultButton(recover);
  offer.exec();
  // Anything other than the Recover button, including closing the box, counts as a refusal.
  if (offer.clickedButton() != recover) return;
  std::vector<host::Recovery> recoveries;
  canvas_->SetFrozen(true);
  Guarded([&] {
    RunLongWork(this, tr("Recover"), [&] {
      // The recovery deletes the temporary version: the map leaves it first.
      if (host_.MapVersionName() != run->design) host_.ChangeVersion(run->design);
      recoveries = host::RecoverInterruptedRuns(database, run->design);
    });
  });
  canvas_->SetFrozen(false);
  features_->ReloadAll();
  RefreshAll();
  if (versions_) versions_->Refresh();
  QStringList texts;
  bool recovered = !recoveries.empty();
  for (const auto& recovery : recoveries) {
    texts << RecoveryText(recovery);
    // One run still under way or left with a problem turns the whole message into a warning. A
    // removed damaged record does not.
    recovered &= !recovery.under_way && recovery.problem.empty();
  }
  // Empty when there was nothing to recover or when Guarded has already shown why the recovery
  // failed, so no second dialog follows.
  if (texts.isEmpty()) return;
  if (recovered)
    QMessageBox::information(this, tr("Interrupted run recovered"), texts.join(QStringLiteral("\n")));
  else
    QMessageBox::warning(this, tr("Interrupted run not recovered"), texts.join(QStringLiteral("\n")));
}

// Works out a command's result from the state it left in the database and the edit session, not
// from its messages. An empty summary means that it found nothing to tell, and ClickCommand then
// looks for another text.
CommandOutcome MainWindow::OutcomeOf(host::Session& session, const QString& caption,
                                     std::vector<CommandOutcome::Post> posts, bool preview) {
  auto& database = *session.Database();
  CommandOutcome outcome;
  outcome.command = caption;
  outcome.preview = preview;
  std::string target;
  std::vector<EditedRow> all_carried;
  for (auto& post : posts) {
    // A recorded post counts as done when its source version is gone or has no saved edits left
    // against the target. One that fails both tests stays in the list but adds nothing to the
    // carried rows.
    post.done = !VersionExists(database, post.source) ||
                SavedEdits(database, post.source, post.target).empty();
    if (!post.done) continue;
    target = post.target;
    all_carried.insert(all_carried.end(), post.carried.begin(), post.carried.end());
  }
  outcome.posts = std::move(posts);
  auto workspace = session.HostEditor() ? session.HostEditor()->EditWorkspace() : nullptr;
  // Pending edits belong to the version under edit, or to the session's own version when nothing
  // is being edited.
  outcome.pending_version = workspace ? VersionNameOf(workspace) : VersionNameOf(session.Workspace());
  // The target is taken from a finished post, or else from the last reconcile, and only then from
  // the version's parent.
  if (target.empty() && workspace)
    if (auto reconciled = facet<platform::VersionEdit>(workspace)->LastReconciledVersion())
      target = reconciled->VersionName();
  if (target.empty()) target = ParentOf(database, outcome.pending_version);
  outcome.pending_target = target;
  // The command may have removed the version it worked on, so its existence is checked before its
  // edits are asked for.
  if (!target.empty() && VersionExists(database, outcome.pending_version))
    outcome.pending = SavedEdits(database, outcome.pending_version, target, ResultPanel::kMostRowsListed);
  outcome.conflicts = ReadConflicts(database, workspace);
  const QString version = QString::fromStdString(outcome.pending_version);
  QStringList parts;
  // Only the reconcile command says that nothing was posted. For any other command without a post
  // the summary can stay empty, which leaves the wording to ClickCommand.
  if (std::any_of(outcome.posts.begin(), outcome.posts.end(), [](const CommandOutcome::Post& p) { return p.done; })) {
    parts << (preview ? tr("would post %1 to %2: %3") : tr("posted %1 to %2: %3"))
                 .arg(EditCount(all_carried.size()), QString::fromStdString(target), CountsText(all_carried));
  } else if (caption == CommandAction(host::kReconcileSelectedCommand)->text()) {
    parts << (preview ? tr("nothing would be posted") : tr("nothing was posted"));
  }
  if (!outcome.conflicts.empty())
    parts << (outcome.conflicts.size() == 1 ? tr("1 conflict left in %1 to settle").arg(version)
                                            : tr("%1 conflicts left in %2 to settle").arg(outcome.conflicts.size()).arg(version));
  // Pending edits are mentioned only after another part, so that they alone do not fill the
  // summary and hide the command's own message.
  if (!parts.isEmpty() && !outcome.pending_target.empty())
    parts << (preview ? tr("%1 would stay pending in %2") : tr("%1 stay pending in %2"))
                 .arg(EditCount(outcome.pending.size()), version);
  outcome.summary = parts.join(QStringLiteral("; "));
  return outcome;
}

void MainWindow::ShowOutcome(const CommandOutcome& outcome) {
  result_->Show(outcome);
  result_dock_->show();
  result_dock_->raise();
  statusBar()->showMessage(result_->Summary(), 10000);
}

// Keeping theirs writes nothing and so cannot fail, which is why settled becomes true on that path
// too. Keeping mine sets it only once the row is written and its class reloaded.
bool MainWindow::SettleConflict(const ConflictRow& conflict, bool keep_mine) {
  bool settled = false;
  Guarded([&] {
    if (keep_mine) {
      KeepMine(host_.Editor(), conflict.class_name, conflict.oid);
      features_->ReloadClass(conflict.class_name);
    }
    settled = true;
  });
  RefreshEditState();
  RefreshSelection();
  return settled;
}

// Runs the real reconcile command on a second session inside a transaction that is rolled back,
// and marks on the map what it would have carried. This window's edit session is closed for that
// time and opened again with its selection.
void MainWindow::PreviewCarry() {
  if (!Editing()) return;
  auto workspace = host_.Editor().EditWorkspace();
  const std::string version = VersionNameOf(workspace);
  // The second connection sees only saved edits, so unsaved ones would be missing from the
  // preview.
  if (HasUnsavedWork(workspace)) {
    const auto answer = QMessageBox::question(
        this, tr("Preview carry"),
        tr("The preview starts from the saved edits of %1. Save your edits first?").arg(QString::fromStdString(version)),
        QMessageBox::Save | QMessageBox::Cancel, QMessageBox::Save);
    if (answer != QMessageBox::Save) return;
    // Throws when the save fails, which ends the preview while this window's edit session has not
    // yet been stopped here.
    SaveEdits();
  }
  // The selection is noted as class names and object IDs, because the preview session has a map of
  // its own. The same list restores the selection here afterwards.
  std::vector<std::pair<std::string, std::int32_t>> selection;
  for (const auto& layer : features_->Layers())
    for (std::int32_t oid : layer.layer->SelectedIDs()) selection.emplace_back(layer.class_name, oid);
  const QString caption = CommandAction(host::kReconcileSelectedCommand)->text();
  // The preview's own connection edits the version: this one stops meanwhile.
  host_.Editor().StopEditing(false);
  CommandOutcome outcome;
  canvas_->SetFrozen(true);
  std::string failure;
  host::Session* preview_session = nullptr;  // read on the work's thread only
  try {
    RunLongWork(this, tr("Preview carry"), [&] {
      auto session = host_.OpenPreviewSession(version);
      preview_session = session.get();
      bool recording = true;
      std::vector<CommandOutcome::Post> posts;
      WatchCommands(*session, recording, posts);
      try {
        session->Database()->InOneTransaction([&] {
          session->StartEditing();
          for (const auto& [class_name, oid] : selection) session->Select(class_name, oid);
          if (session->RunCommand(host::kReconcileSelectedCommand) != host::CommandClick::kClicked)
            throw std::runtime_error("\"" + caption.toStdString() + "\" is not available for this selection");
          // Switched off before posts is moved away below, so the observer adds nothing more to
          // it.
          recording = false;
          // As the run's session would be: saved, unless conflicts were left.
          const bool conflicts = !ReadConflicts(*session->Database(), session->HostEditor()->EditWorkspace()).empty();
          // Read inside the transaction, because the posted and pending rows it describes are gone
          // after the rollback.
          outcome = OutcomeOf(*session, caption, std::move(posts), /*preview=*/true);
          if (!conflicts) session->End(/*save=*/true);
          // Thrown on success as well, since leaving the transaction by an exception is what rolls
          // it back. The catch just outside takes only this type, so a real failure travels on and
          // is kept as text.
          throw PreviewEnd{};
        });
      } catch (const PreviewEnd&) {
      }
      // Cleared while the session still exists, so the function that reads the latest step does
      // not reach a destroyed one.
      preview_session = nullptr;
    }, [&] { return preview_session ? LatestStatus(*preview_session) : std::string(); });
  } catch (...) {
    failure = platform::DescribeException(std::current_exception());
  }
  canvas_->SetFrozen(false);
  // Reached after success and failure alike, so the window is editing again before anything is
  // reported.
  host_.Editor().StartEditing(host_.MapWorkspace());
  for (const auto& [class_name, oid] : selection)
    for (const auto& layer : features_->Layers())
      if (layer.class_name == class_name) {
        layer.layer->Select(oid);
        break;
      }
  features_->ReloadAll();
  RefreshAll();
  // Thrown only now, with editing and the selection restored, for Guarded to show.
  if (!failure.empty()) throw std::runtime_error(failure);
  outcome.summary = tr("preview, nothing was changed: ") + outcome.summary;
  MapPreview preview;
  // Rows of finished posts are marked true, as carried, and the rows still pending are marked
  // false. A post that did not go through marks nothing.
  for (const auto& post : outcome.posts)
    if (post.done)
      for (const auto& edit : post.carried) preview.Add(edit.class_name, edit.oid, true);
  for (const auto& edit : outcome.pending) preview.Add(edit.class_name, edit.oid, false);
  // Must come after RefreshAll, whose RefreshEditState clears the preview on the canvas.
  canvas_->SetPreview(std::move(preview));
  // Asked again because the clear button is enabled only once the canvas holds a preview.
  RefreshCommands();
  ShowOutcome(outcome);
}

void MainWindow::AttributeEdited(QTreeWidgetItem* item, int column) {
  // Ignores changes made while the panel is filled, the column of names, and the top-level items,
  // which stand for features and have no field to set.
  if (filling_ || column != 1 || !item->parent()) return;
  // The feature's layer and object ID are stored on the parent item, and only the field's name on
  // the edited item itself.
  const std::string layer_name = item->parent()->data(0, kRoleLayer).toString().toStdString();
  const std::int32_t oid = item->parent()->data(0, kRoleOID).toInt();
  const std::string field = item->data(0, kRoleField).toString().toStdString();
  const QString text = item->text(1);
  // Text that does not fit the field is shown as a message. The refill queued at the end runs in
  // that case too and puts the stored value back in the panel.
  Guarded([&] {
    for (const auto& layer : features_->Layers()) {
      if (layer.name != layer_name) continue;
      auto row = facet<platform::Table>(layer.layer->FeatureClass())->GetRow(oid);
      SetAttribute(host_.Editor(), row, field, text);
      features_->ReloadClass(DatasetName(layer.layer->FeatureClass()));
      break;
    }
  });
  RefreshEditState();
  // Refilled later: the item that signalled must outlive this call.
  QMetaObject::invokeMethod(this, [this] { RefreshSelection(); }, Qt::QueuedConnection);
}

void MainWindow::LayerChecked(QTreeWidgetItem* item, int column) {
  if (filling_ || column != 0) return;
  const QString layer = item->data(0, kRoleLayer).toString();
  // The headings and the standalone tables carry no layer name, so changes to them are passed
  // over.
  if (layer.isEmpty()) return;
  canvas_->SetLayerVisible(layer.toStdString(), item->checkState(0) == Qt::Checked);
}

void MainWindow::ChangeVersion(const std::string& version_name) {
  // Refused while editing, so the map is not moved away from the version under edit.
  if (Editing()) {
    QMessageBox::information(this, tr("Versions"), tr("Stop editing before showing another version."));
    return;
  }
  host_.ChangeVersion(version_name);
  features_->ReloadAll();
  RefreshAll();
  // Offered after the switch, since the run may be recorded on the version now shown.
  // OfferRecovery changes the version on the host directly rather than through this method, so the
  // two do not call each other in turn.
  OfferRecovery();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The window closes only when no edit session is left open. A cancelled question or a save that
  // failed keeps it open, with the edits not yet given up.
  if (StopEditing())
    event->accept();
  else
    event->ignore();
}

}  // namespace desktop
