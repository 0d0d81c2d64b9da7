// The result of the last command in the window: one line saying what
// happened, the edits that reached the target (or would, in a preview) and
// those that stay pending, counted per class and kind with their rows
// listed, and the rows a reconcile left in conflict with the ancestor's,
// mine and theirs, each settled from its own buttons.
#pragma once

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "apps/desktop/conflicts.h"
#include "apps/desktop/version_edits.h"

class QLabel;
class QTableWidget;
class QTreeWidget;

namespace desktop {

struct CommandOutcome {
  // A post a command made (or would make): the version posted, the target,
  // what the version held that the target did not just before, and whether
  // the target took it.
  struct Post {
    std::string source, target;
    std::vector<EditedRow> carried;
    bool done = false;
  };
  QString command;  // the command's caption
  QString summary;  // one line: what came of it
  bool preview = false;
  std::vector<Post> posts;
  // The version edited at the end and what it holds that pending_target
  // does not (nothing to say when pending_target is empty).
  std::string pending_version, pending_target;
  std::vector<EditedRow> pending;
  std::vector<ConflictRow> conflicts;
};

class ResultPanel : public QWidget {
 public:
  // Settles a conflict (keep_mine false keeps the target's row); answers
  // whether it was settled.
  using Settle = std::function<bool(const ConflictRow& conflict, bool keep_mine)>;
  // Rows listed under one class and kind at most; the rest are counted.
  static constexpr int kMostRowsListed = 500;

  explicit ResultPanel(Settle settle, QWidget* parent = nullptr);

  void Show(const CommandOutcome& outcome);
  QString Summary() const;

 private:
  void FillEdits(const CommandOutcome& outcome);
  void FillConflicts(const std::vector<ConflictRow>& conflicts);
  void Settled(int row, bool keep_mine);

  Settle settle_;
  QLabel* summary_;
  QTreeWidget* edits_;
  QLabel* conflicts_caption_;
  QTableWidget* conflicts_;
  std::vector<ConflictRow> shown_conflicts_;
};

}  // namespace desktop
