/*
 * Tests the stored state tree, version records, entries and object-ID counters against each other,
 * and adds a line of text for each contradiction instead of stopping at the first. One map from
 * state to parent, loaded at the start, serves the parent, lineage, root and head tests. Version
 * parents are then looked up by name and their chains followed by the cycle search, which can also
 * be called alone for one version.
 */
#include "geodb/core/check.h"

#include <algorithm>
#include <unordered_map>

#include "geodb/core/metadata.h"

namespace geodb {

std::optional<std::string> VersionParentCycle(const std::vector<VersionRecordRow>& versions, const std::string& name) {
  std::unordered_map<std::string, std::string> parent_of;
  for (const auto& v : versions) parent_of[v.name] = v.parent;
  std::unordered_map<std::string, bool> passed;
  // Follows parents by name until a name has no record. With A under B, B under C and C under B, a
  // start at A passes A, B and C and answers B, where the loop closes, not A.
  for (auto at = parent_of.find(name); at != parent_of.end(); at = parent_of.find(at->second)) {
    if (passed[at->first]) return at->first;
    passed[at->first] = true;
  }
  return std::nullopt;
}


void CheckStoredModel(Storage& storage, const Catalog& catalog, std::vector<std::string>& problems) {
  std::unordered_map<StateId, StateId> parent_of;
  for (const auto& [state, parent] : storage.AllStates()) parent_of[state] = parent;

  for (const auto& [state, parent] : parent_of)
    if (parent && !parent_of.count(parent))
      problems.push_back("State " + std::to_string(state.value) + " names a parent state " +
                         std::to_string(parent.value) + " that does not exist");

  // Every lineage must reach a root: walk each state up, remembering the
  // states already known to reach one.
  std::unordered_map<StateId, bool> reaches_root;
  for (const auto& [start, unused] : parent_of) {
    std::vector<StateId> path;
    std::unordered_map<StateId, bool> on_path;
    StateId s = start;
    bool ok = false;
    while (true) {
      if (auto known = reaches_root.find(s); known != reaches_root.end()) {
        ok = known->second;
        break;
      }
      if (on_path[s]) {
        problems.push_back("The lineage of state " + std::to_string(start.value) + " runs in a cycle through state " +
                           std::to_string(s.value));
        break;
      }
      on_path[s] = true;
      path.push_back(s);
      auto it = parent_of.find(s);
      if (it == parent_of.end()) break;  // reported above
      if (!it->second) {
        ok = true;
        break;
      }
      s = it->second;
    }
    // The whole path shares the verdict. In a loop of states 4 and 5, a walk from 4 reports it and
    // marks both false, so the walk from 5 stops at once and adds no second line.
    for (StateId p : path) reaches_root[p] = ok;
  }

  auto root_text = storage.Meta(kRootStateKey);
  auto root = ParseState(root_text);
  auto root_it = root ? parent_of.find(*root) : parent_of.end();
  // Unreadable text, an unknown state and a state that has a parent all end in this one problem.
  if (root_it == parent_of.end() || root_it->second)
    problems.push_back("The root state " + root_text.value_or("(none)") + " is missing or is not a root");

  std::vector<std::string> names;
  for (const auto& v : storage.Versions()) names.push_back(v.name);
  for (const auto& v : storage.Versions()) {
    if (!parent_of.count(v.head))
      problems.push_back("The head state " + std::to_string(v.head.value) + " of version " + v.name + " does not exist");
    if (!v.parent.empty() && std::find(names.begin(), names.end(), v.parent) == names.end())
      problems.push_back("The parent " + v.parent + " of version " + v.name + " does not exist");
  }
  const auto versions = storage.Versions();
  for (const auto& v : versions)
    if (auto repeat = VersionParentCycle(versions, v.name))
      problems.push_back("The parents of version " + v.name + " run in a cycle through version " + *repeat);
  if (std::find(names.begin(), names.end(), kRootVersion) == names.end())
    problems.push_back(std::string("The root version ") + kRootVersion + " is missing");

  for (auto& dangling : storage.DanglingEntries()) problems.push_back(std::move(dangling));

  auto counters = storage.Counters();
  for (const auto& def : catalog.classes) {
    auto it = std::find_if(counters.begin(), counters.end(), [&](const auto& c) { return c.class_id == def->id; });
    if (it == counters.end()) {
      // Without a counter there is nothing to compare. Otherwise, with 7 as the highest ID used,
      // next must be at least 8.
      problems.push_back("The class " + def->name + " has no object-ID counter");
    } else if (it->next <= it->max_used) {
      problems.push_back("The object-ID counter of class " + def->name + " (next " + std::to_string(it->next) +
                         ") does not lie above its highest object ID " + std::to_string(it->max_used));
    }
  }
}

}  // namespace geodb
