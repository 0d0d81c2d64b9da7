// The desktop host's main window: the map canvas, the table of contents,
// the attributes of the selection, the editor's tools, a toolbar with every
// command of the loaded components, the versions window and the status bar
// (pointer coordinates, selection count, the commands' messages).
#pragma once

#include <QMainWindow>

#include <map>
#include <memory>
#include <string>

#include "apps/desktop/desktop_host.h"
#include "apps/desktop/map_canvas.h"
#include "apps/desktop/map_features.h"
#include "apps/desktop/result_panel.h"

class QAction;
class QDockWidget;
class QComboBox;
class QLabel;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace desktop {

class VersionsWindow;

class MainWindow : public QMainWindow {
 public:
  explicit MainWindow(DesktopHost& host, QWidget* parent = nullptr);
  ~MainWindow() override;

  MapCanvas& Canvas() { return *canvas_; }
  const MapFeatures& Features() const { return *features_; }
  // The toolbar button of a loaded command, by its name
  // ("Quillmark.ReconcileSelected"); nothing when none is loaded.
  QAction* CommandAction(const std::string& name) const;
  VersionsWindow& Versions();
  ResultPanel& Result() { return *result_; }

  // Where the window says the database is (its secrets masked).
  void SetLocationShown(const std::string& location);

  // The window as a picture (map, contents, toolbars, status bar).
  QImage Picture();

  // Everything the window shows follows the host's state again: the map's
  // features, the contents, the selection and attributes, the edit state and
  // every command's enabled state.
  void RefreshAll();

  // When the database records a run of the selective carry on the version
  // the map shows that was cut short (its process killed, its connection
  // lost) and is under way nowhere, asks whether to recover it (saying what
  // the run was and how far it got) and does so on Recover: a run that had
  // not posted is undone, one that had posted is finished, as `cartoval
  // recover` does. Asks nothing while the window edits.
  void OfferRecovery();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildActions();
  void BuildCommandBar();
  void BuildDocks();
  void Select(const Bounds& area, bool is_click, MapCanvas::SelectMode mode);
  // Selects the features of the visible layers whose shapes share a point
  // with the polygon (rectangle: it is one): the candidates the engine's
  // spatial index finds in its extent, each compared exactly.
  void SelectWithin(const std::vector<QPointF>& polygon, MapCanvas::SelectMode mode, bool rectangle = false);
  // Applies hits to the layers' selections as mode says.
  void ChangeSelection(const std::vector<FeatureHit>& hits, MapCanvas::SelectMode mode);
  void Sketched(const std::vector<QPointF>& vertices);
  void Moved(QPointF offset);
  void StartEditing();
  void SaveEdits();
  // Asks whether to save; false when the user cancels.
  bool StopEditing();
  void Undo();
  void Redo();
  void DeleteSelected();
  void ClickCommand(const std::string& name);
  // Runs "Reconcile selected features" on the selection in a host of its
  // own and rolls it back: the map then shows what would be carried and
  // what would stay pending, and the result panel lists both.
  void PreviewCarry();
  // The result of a command that has just run: its posts, what the version
  // edited now holds that the target does not, and its conflicts.
  // In a preview it says what would be.
  CommandOutcome OutcomeOf(host::Session& session, const QString& caption, std::vector<CommandOutcome::Post> posts,
                           bool preview);
  void ShowOutcome(const CommandOutcome& outcome);
  bool SettleConflict(const ConflictRow& conflict, bool keep_mine);
  void AttributeEdited(QTreeWidgetItem* item, int column);
  void LayerChecked(QTreeWidgetItem* item, int column);
  void ChangeVersion(const std::string& version_name);

  void RefreshContents();
  void RefreshSelection();
  void RefreshEditState();
  void RefreshCommands();
  void RefreshTargets();
  // The version the map shows, its parent and how many saved edits it holds
  // that the parent does not.
  void RefreshVersionState();
  void RefreshTitle();
  void ShowHostMessage();
  // Runs an action of the user; a failure is shown in a message box.
  void Guarded(const std::function<void()>& action);
  bool Editing();

  DesktopHost& host_;
  std::unique_ptr<MapFeatures> features_;
  MapCanvas* canvas_ = nullptr;
  QTreeWidget* contents_ = nullptr;
  QTreeWidget* attributes_ = nullptr;
  QLabel* attributes_page_label_ = nullptr;
  QToolButton* previous_page_ = nullptr;
  QToolButton* next_page_ = nullptr;
  int attributes_page_ = 0;  // the page of the selection the attributes panel lists
  QLabel* coordinates_ = nullptr;
  QLabel* selection_count_ = nullptr;
  QLabel* version_state_ = nullptr;
  ResultPanel* result_ = nullptr;
  QDockWidget* result_dock_ = nullptr;
  QAction* preview_ = nullptr;
  QAction* clear_preview_ = nullptr;
  std::string location_shown_;
  // The posts the commands begin while a click records them (told by the
  // host's command bars just before the post command acts).
  bool recording_posts_ = false;
  std::vector<CommandOutcome::Post> posts_seen_;
  QComboBox* target_ = nullptr;
  std::map<std::string, QAction*> actions_;          // the host's own, by object name
  std::map<std::string, QAction*> command_actions_;  // the components', by command name
  VersionsWindow* versions_ = nullptr;
  bool filling_ = false;  // while the panels are filled, their change signals are ignored
  std::size_t host_messages_seen_ = 0;
};

}  // namespace desktop
