// The step of every change of what a version holds that keeps its row
// counts (engine/row_counts.h): a new version takes its parent's, a head
// move adds what differs between the old head and the new one, found from
// the rows either wrote since their common ancestor state (as a merge finds
// them), so a move costs what it changed, not the size of the classes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "geodb/engine/engine.h"
#include "geodb/engine/row_counts.h"
#include "geodb/internals.h"

namespace geodb {

class RowCounting final : public RowCountStep {
 public:
  explicit RowCounting(Engine& engine) : engine_(engine) {}

  void VersionMaking(const std::string& full_name, const std::string& parent, StateId head) override;
  void HeadMoving(const std::string& version, StateId head) override;
  void RootRowsChanging(const std::vector<RowKey>& rows, const std::function<void()>& write) override;

 private:
  // How the counts of a version at head to differ from those at from.
  RowCountTable Changes(StateId from, StateId to);
  // The bucket of each of rows in the lineage (-1: it holds no such row).
  std::vector<int> Buckets(const Lineage& lineage, const std::vector<RowKey>& rows);
  const ClassDef& ClassOf(std::int32_t class_id);

  Engine& engine_;
};

}  // namespace geodb
