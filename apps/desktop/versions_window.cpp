/*
 * Shows the database's versions as a tree and creates, deletes or switches to the selected one. A
 * tree item holds the full version name as its text, and SelectedVersion reads it back from there,
 * so the text must stay the exact name. The actions run inside Guarded, which turns an exception
 * into a message box, and Refresh rebuilds the tree after them. The bold item comes from asking
 * the map_version callback at each Refresh, not from state kept here.
 */
#include "apps/desktop/versions_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <map>

#include "geodb/location_secrets.h"
#include "quillmark/platform/object.h"

namespace desktop {

namespace platform = quillmark::platform;

VersionsWindow::VersionsWindow(std::shared_ptr<geodb::Database> database, Callbacks callbacks,
                               QWidget* parent)
    : QDialog(parent), database_(std::move(database)), callbacks_(std::move(callbacks)) {
  setObjectName(QStringLiteral("versionsWindow"));
  setWindowTitle(tr("Versions"));
  tree_ = new QTreeWidget(this);
  tree_->setObjectName(QStringLiteral("versionTree"));
  tree_->setHeaderLabels({tr("Version")});
  tree_->header()->setStretchLastSection(true);
  auto* create = new QPushButton(tr("&Create child..."), this);
  create->setObjectName(QStringLiteral("createChild"));
  auto* remove = new QPushButton(tr("&Delete"), this);
  remove->setObjectName(QStringLiteral("deleteVersion"));
  auto* change = new QPushButton(tr("Show on &map"), this);
  change->setObjectName(QStringLiteral("changeVersion"));
  auto* close = new QPushButton(tr("Close"), this);
  // The lambda drops the signal's checked argument and passes no name, so the button leads to the
  // dialog.
  connect(create, &QPushButton::clicked, this, [this] { CreateChild(); });
  connect(remove, &QPushButton::clicked, this, [this] { DeleteSelected(); });
  connect(change, &QPushButton::clicked, this, [this] { ChangeToSelected(); });
  // Hides the window instead of destroying it, so its owner can show the same one again.
  connect(close, &QPushButton::clicked, this, &QDialog::hide);
  connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this] { ChangeToSelected(); });
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(create);
  buttons->addWidget(remove);
  buttons->addWidget(change);
  buttons->addStretch();
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tree_);
  layout->addLayout(buttons);
  resize(420, 320);
  // Comes last, as it needs both the tree and the callbacks in place.
  Refresh();
}

void VersionsWindow::Refresh() {
  // Read before the clear, which takes the selection away with the items.
  const std::string keep = SelectedVersion();
  const std::string shown = callbacks_.map_version ? callbacks_.map_version() : std::string();
  tree_->clear();
  std::map<std::string, QTreeWidgetItem*> items;
  // Parents come before their children.
  for (const auto& version : database_->Versions()) {
    // A version whose parent is not in the map yet becomes a top-level item. That suits the root,
    // but a child listed ahead of its parent would land there too, so the order of the list
    // matters.
    auto parent = items.find(version.parent);
    auto* item = parent == items.end() ? new QTreeWidgetItem(tree_)
                                       : new QTreeWidgetItem(parent->second);
    item->setText(0, QString::fromStdString(version.name));
    if (version.name == shown) {
      QFont bold = item->font(0);
      bold.setBold(true);
      item->setFont(0, bold);
      item->setToolTip(0, tr("The map shows this version"));
    }
    items[version.name] = item;
  }
  tree_->expandAll();
  // Restores the earlier selection, or falls back to the map's version when there was none. If the
  // kept name no longer exists, nothing is selected.
  SelectVersion(keep.empty() ? shown : keep);
}

std::string VersionsWindow::SelectedVersion() const {
  auto* item = tree_->currentItem();
  return item ? item->text(0).toStdString() : std::string();
}

void VersionsWindow::SelectVersion(const std::string& full_name) {
  // Without the recursive flag only top-level items would be searched and child versions not
  // found. An unknown name leaves the selection as it is.
  const auto found = tree_->findItems(QString::fromStdString(full_name),
                                      Qt::MatchExactly | Qt::MatchRecursive);
  if (!found.isEmpty()) tree_->setCurrentItem(found.front());
}

// Catches everything, since these actions run from Qt signal handlers and an exception must not
// pass through Qt's event loop. Whatever follows the throwing step in the action is skipped, so a
// failed delete leaves the tree and its selection alone.
void VersionsWindow::Guarded(const std::function<void()>& action) {
  try {
    action();
  } catch (...) {
    const std::string text = geodb::ShownLocation(platform::DescribeException(std::current_exception()));
    QMessageBox::warning(this, windowTitle(), QString::fromStdString(text));
  }
}

void VersionsWindow::CreateChild(const std::string& given_name) {
  const std::string parent = SelectedVersion();
  if (parent.empty()) return;
  std::string name = given_name;
  // Only a typed name is trimmed; one passed in is used as given.
  if (name.empty()) {
    bool ok = false;
    name = QInputDialog::getText(this, tr("Create child version"),
                                 tr("Name of the new child of %1:").arg(QString::fromStdString(parent)),
                                 QLineEdit::Normal, {}, &ok)
               .trimmed()
               .toStdString();
    // Cancelling and entering nothing but blanks both end here with no version created.
    if (!ok || name.empty()) return;
  }
  Guarded([&] {
    auto version = platform::facet<platform::Version>(database_->OpenVersionWorkspace(parent));
    auto child = version->CreateVersion(name);
    Refresh();
    // The tree must be refreshed first, or there is no item to select. The child's own VersionName
    // is used because the tree lists full names, which the entered name need not be.
    SelectVersion(child->VersionName());
  });
}

void VersionsWindow::DeleteSelected() {
  const std::string name = SelectedVersion();
  if (name.empty()) return;
  // Keeps the map from losing the version under it. Without a map_version callback there is
  // nothing to compare, and the check is skipped.
  if (callbacks_.map_version && name == callbacks_.map_version()) {
    QMessageBox::warning(this, windowTitle(),
                         tr("The map shows %1; show another version before deleting it.")
                             .arg(QString::fromStdString(name)));
    return;
  }
  Guarded([&] {
    platform::facet<platform::Version>(database_->OpenVersionWorkspace(name))->Delete();
    // Forgets the deleted name, so that Refresh falls back to the map's version; otherwise it
    // would look for a version that is gone and select nothing.
    tree_->setCurrentItem(nullptr);
    Refresh();
  });
}

void VersionsWindow::ChangeToSelected() {
  const std::string name = SelectedVersion();
  if (name.empty() || !callbacks_.change_version) return;
  Guarded([&] { callbacks_.change_version(name); });
  // Runs even after a failed change: the bold mark follows what map_version answers now, and the
  // selection is kept.
  Refresh();
}

}  // namespace desktop
