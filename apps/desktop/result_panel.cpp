/*
 * Turns the outcome of a command into a summary line, a tree of edits and a table of conflicts,
 * the last two rebuilt from nothing at each Show. Edits go through AddEditsBranch, which groups
 * them before it adds any rows. Conflicts are copied into shown_conflicts_, and the buttons of a
 * table row know only their row number, so the table and that vector must keep the same order. A
 * click reaches Settled, which asks the settle_ callback and replaces the buttons only when it
 * answers true.
 */
#include "apps/desktop/result_panel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <utility>

namespace desktop {

namespace {

// A branch of at most this many edits shows every group's rows at once.
constexpr std::size_t kMostRowsOpen = 20;

// The order must match the header labels set in the constructor and, for the first five, the texts
// array in FillConflicts, which is indexed by these values.
enum ConflictColumn { kClassColumn, kOIDColumn, kAncestorColumn, kMineColumn, kTheirsColumn, kSettleColumn };

// A branch of the edits tree: the edits counted, grouped by class and kind,
// each group's rows listed beneath it.
void AddEditsBranch(QTreeWidget& tree, const QString& caption, const std::vector<EditedRow>& edits) {
  auto* branch = new QTreeWidgetItem(&tree, {caption, CountsText(edits)});
  std::map<std::pair<std::string, std::int32_t>, std::vector<const EditedRow*>> groups;
  // Keeps the groups in the order they first appear in edits; walking the map instead would sort
  // them by class name and kind number.
  std::vector<std::pair<std::string, std::int32_t>> order;
  for (const auto& edit : edits) {
    // The lookup creates an empty group for a new key, which is how the next line knows to record
    // the key once. The group holds pointers into edits, so they are good only while the caller's
    // vector lives unchanged.
    auto& group = groups[{edit.class_name, edit.kind}];
    if (group.empty()) order.emplace_back(edit.class_name, edit.kind);
    group.push_back(&edit);
  }
  // Whether the groups open depends on the size of the whole branch, not of the group: 21 edits in
  // three groups leave all three folded.
  for (const auto& key : order) {
    const auto& rows = groups[key];
    const QString class_name = QString::fromStdString(key.first);
    auto* group = new QTreeWidgetItem(branch, {QStringLiteral("%1 %2").arg(class_name, KindName(key.second)),
                                               QString::number(rows.size())});
    // Caps the items built for a huge group while the count column still tells the true total: 620
    // rows show 620, list 500 and end with "... and 120 more".
    const std::size_t listed = std::min<std::size_t>(rows.size(), ResultPanel::kMostRowsListed);
    for (std::size_t i = 0; i < listed; ++i) {
      auto* row = new QTreeWidgetItem(group, {QStringLiteral("%1 %2").arg(class_name).arg(rows[i]->oid), QString(),
                                              rows[i]->what});
      // The text can be wider than the column, so the tooltip repeats it in full; it is empty for
      // an edit that was not described.
      row->setToolTip(2, rows[i]->what);
    }
    if (rows.size() > listed)
      new QTreeWidgetItem(group, {QObject::tr("... and %1 more").arg(rows.size() - listed)});
    // A short list shows its rows at once.
    group->setExpanded(edits.size() <= kMostRowsOpen);
  }
  // The branch itself is opened whatever its size, so the counts per group are in sight even when
  // their rows are folded.
  branch->setExpanded(true);
}

// What keeping one side's whole row does, naming the fields only the other
// side changed, whose changes it gives up.
QString KeepToolTip(const ConflictRow& conflict, bool mine) {
  // With NAME and SIZE changed by mine and SIZE and STATUS by theirs, keeping mine names STATUS
  // alone: SIZE was changed on the kept side too, so it is not listed as lost.
  const auto& kept = mine ? conflict.mine_changed : conflict.theirs_changed;
  const auto& other = mine ? conflict.theirs_changed : conflict.mine_changed;
  QStringList lost;
  for (const auto& field : other)
    if (std::find(kept.begin(), kept.end(), field) == kept.end()) lost << QString::fromStdString(field);
  const QString text = mine ? QObject::tr("Keep your row, all of it") : QObject::tr("Keep the target's row, all of it");
  // Nothing to warn of when the other side changed no field that the kept side left alone.
  if (lost.isEmpty()) return text;
  // The parentheses make the argument fill whichever of the two sentences is chosen, not just the
  // second.
  return text + (mine ? QObject::tr("; the target's change of %1 is lost") : QObject::tr("; your change of %1 is lost"))
                        .arg(lost.join(QStringLiteral(", ")));
}

}  // namespace

// Lays out two equal halves, the summary over the edits on the left and the conflicts on the
// right. The settle callback must not be empty, since Settled calls it without a check. The
// widgets belong to the panel through their Qt parents, so no destructor is needed.
ResultPanel::ResultPanel(Settle settle, QWidget* parent) : QWidget(parent), settle_(std::move(settle)) {
  setObjectName(QStringLiteral("resultPanel"));
  summary_ = new QLabel(this);
  summary_->setObjectName(QStringLiteral("resultSummary"));
  summary_->setWordWrap(true);
  summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  edits_ = new QTreeWidget(this);
  edits_->setObjectName(QStringLiteral("resultEdits"));
  edits_->setHeaderLabels({tr("Edits"), tr("Count"), tr("What")});
  conflicts_caption_ = new QLabel(this);
  conflicts_caption_->setObjectName(QStringLiteral("conflictsCaption"));
  // Six columns, one for each value of ConflictColumn.
  conflicts_ = new QTableWidget(0, 6, this);
  conflicts_->setObjectName(QStringLiteral("resultConflicts"));
  conflicts_->setHorizontalHeaderLabels({tr("Class"), tr("OID"), tr("Ancestor"), tr("Mine"), tr("Theirs"), tr("Keep")});
  conflicts_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The sides share the width (each full text in its tooltip), so the
  // buttons that settle a row stay in sight.
  for (int column : {kClassColumn, kOIDColumn, kSettleColumn})
    conflicts_->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  for (int column : {kAncestorColumn, kMineColumn, kTheirsColumn})
    conflicts_->horizontalHeader()->setSectionResizeMode(column, QHeaderView::Stretch);
  conflicts_->setWordWrap(false);
  conflicts_->verticalHeader()->hide();
  auto* edits_side = new QWidget(this);
  auto* edits_layout = new QVBoxLayout(edits_side);
  edits_layout->setContentsMargins(0, 0, 0, 0);
  edits_layout->addWidget(summary_);
  edits_layout->addWidget(edits_);
  auto* conflicts_side = new QWidget(this);
  auto* conflicts_layout = new QVBoxLayout(conflicts_side);
  conflicts_layout->setContentsMargins(0, 0, 0, 0);
  conflicts_layout->addWidget(conflicts_caption_);
  // Adding the table to this layout makes conflicts_side its parent, which FillConflicts relies on
  // when it shows or hides the whole half through parentWidget().
  conflicts_layout->addWidget(conflicts_);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(edits_side, 1);
  layout->addWidget(conflicts_side, 1);
  // Stays hidden until an outcome brings conflicts, leaving the full width to the edits.
  conflicts_side->hide();
}

QString ResultPanel::Summary() const { return summary_->text(); }

void ResultPanel::Show(const CommandOutcome& outcome) {
  // Passing both strings in one arg call keeps a "%2" inside the command's caption from being
  // taken for a placeholder.
  summary_->setText(outcome.command.isEmpty() ? outcome.summary
                                              : QStringLiteral("%1: %2").arg(outcome.command, outcome.summary));
  FillEdits(outcome);
  FillConflicts(outcome.conflicts);
}

void ResultPanel::FillEdits(const CommandOutcome& outcome) {
  edits_->clear();
  for (const auto& post : outcome.posts) {
    // A post the target did not take has no branch, so its edits are not reported as having
    // reached it.
    if (!post.done) continue;
    const QString target = QString::fromStdString(post.target), source = QString::fromStdString(post.source);
    AddEditsBranch(*edits_,
                   outcome.preview ? tr("Would reach %1 from %2").arg(target, source)
                                   : tr("Reached %1 from %2").arg(target, source),
                   post.carried);
  }
  // An empty pending list with a target named still gets its branch, captioned "no edits"; only an
  // empty target leaves it out.
  if (!outcome.pending_target.empty())
    AddEditsBranch(*edits_,
                   (outcome.preview ? tr("Would stay pending in %1 against %2") : tr("Still pending in %1 against %2"))
                       .arg(QString::fromStdString(outcome.pending_version), QString::fromStdString(outcome.pending_target)),
                   outcome.pending);
  // Done after the items are added, because the widths are measured from them.
  edits_->resizeColumnToContents(0);
  edits_->resizeColumnToContents(1);
}

void ResultPanel::FillConflicts(const std::vector<ConflictRow>& conflicts) {
  // A copy, since the buttons are clicked long after Show has returned and the caller's outcome
  // may be gone.
  shown_conflicts_ = conflicts;
  // Dropping to zero rows first discards the old items and buttons. Otherwise a "kept mine" left
  // by an earlier outcome would remain in the last column beneath the new buttons.
  conflicts_->setRowCount(0);
  conflicts_->parentWidget()->setVisible(!conflicts.empty());
  conflicts_caption_->setText(
      (conflicts.size() == 1 ? tr("1 row in conflict") : tr("%1 rows in conflict").arg(conflicts.size())) +
      tr(": the reconcile left the target's row (theirs) in each; keep mine or theirs, then save"));
  conflicts_->setRowCount(static_cast<int>(conflicts.size()));
  for (int row = 0; row < static_cast<int>(conflicts.size()); ++row) {
    const ConflictRow& conflict = conflicts[row];
    const QString texts[] = {QString::fromStdString(conflict.class_name), QString::number(conflict.oid),
                             conflict.ancestor, conflict.mine, conflict.theirs};
    // Stops at kTheirsColumn: the settle column gets buttons rather than an item, and texts has no
    // entry for it.
    for (int column = kClassColumn; column <= kTheirsColumn; ++column) {
      auto* item = new QTableWidgetItem(texts[column]);
      item->setToolTip(texts[column]);
      conflicts_->setItem(row, column, item);
    }
    auto* buttons = new QWidget(conflicts_);
    auto* layout = new QHBoxLayout(buttons);
    layout->setContentsMargins(0, 0, 0, 0);
    for (bool mine : {true, false}) {
      auto* button = new QPushButton(mine ? tr("Mine") : tr("Theirs"), buttons);
      button->setObjectName(mine ? QStringLiteral("keepMine") : QStringLiteral("keepTheirs"));
      button->setToolTip(KeepToolTip(conflict, mine));
      // The row is captured by value and serves as the index into shown_conflicts_. That holds
      // because rows are not sorted or removed singly here; a new outcome replaces the buttons
      // along with the rows.
      connect(button, &QPushButton::clicked, this, [this, row, mine] { Settled(row, mine); });
      layout->addWidget(button);
    }
    conflicts_->setCellWidget(row, kSettleColumn, buttons);
  }
}

// Runs on a click of either button. When the callback answers false the buttons stay, so the user
// can try again or choose the other side.
void ResultPanel::Settled(int row, bool keep_mine) {
  if (row < 0 || row >= static_cast<int>(shown_conflicts_.size())) return;
  if (!settle_(shown_conflicts_[row], keep_mine)) return;
  // The buttons would cover the item's text, and without them a settled row cannot be settled a
  // second time.
  conflicts_->removeCellWidget(row, kSettleColumn);
  auto* item = new QTableWidgetItem(keep_mine ? tr("kept mine") : tr("kept theirs"));
  conflicts_->setItem(row, kSettleColumn, item);
}

}  // namespace desktop
