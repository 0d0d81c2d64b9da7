/*
 * Keeps the states root first, with each one's position in a hash map that Push and Pop update in
 * step.
 */
#include "geodb/model/lineage.h"

namespace geodb {

Lineage::Lineage(const std::vector<StateId>& top_first) {
  // Reversed because Push expects the root first.
  for (auto it = top_first.rbegin(); it != top_first.rend(); ++it) Push(*it);
}

void Lineage::Push(StateId state) {
  depth_[state] = static_cast<int>(states_.size());
  states_.push_back(state);
}

void Lineage::Pop() {
  if (states_.empty()) return;
  depth_.erase(states_.back());
  states_.pop_back();
}

int Lineage::Depth(StateId state) const {
  auto it = depth_.find(state);
  return it == depth_.end() ? -1 : it->second;
}

}  // namespace geodb
