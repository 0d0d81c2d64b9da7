#include "geodb/engine/check.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "geodb/engine/metadata.h"
#include "geodb/engine/shape_index.h"
#include "geodb/failure.h"
#include "geodb/model/row_codec.h"
#include "quillmark/platform/object.h"

namespace geodb {

using quillmark::platform::PlatformError;
using quillmark::platform::Value;

std::optional<std::string> VersionParentCycle(const std::vector<VersionRecordRow>& versions, const std::string& name) {
  std::unordered_map<std::string, std::string> parent_of;
  for (const auto& v : versions) parent_of[v.name] = v.parent;
  std::unordered_map<std::string, bool> passed;
  for (auto at = parent_of.find(name); at != parent_of.end(); at = parent_of.find(at->second)) {
    if (passed[at->first]) return at->first;
    passed[at->first] = true;
  }
  return std::nullopt;
}

namespace {

std::string StateName(StateId state) { return "state " + std::to_string(state.value); }

// What is wrong with a stored row image of the class; nothing when it
// decodes to values of its fields' kinds, its shape of the class's geometry,
// and encodes back to the same bytes (fields added after it was written
// read as empty values).
std::optional<std::string> ImageDamage(const ClassDef& def, const std::string& content) {
  std::vector<Value> values;
  try {
    values = DecodeRow(def, content);
  } catch (const PlatformError& e) {
    return "does not decode: " + e.Description();
  }
  for (std::size_t i = 0; i < def.fields.size(); ++i) {
    const Value& value = values[i];
    if (value.IsNull()) continue;
    const FieldDef& field = def.fields[i];
    bool fits = false;
    switch (field.kind) {
      case FieldKind::Oid: fits = true; break;
      case FieldKind::Text: fits = value.IsText(); break;
      case FieldKind::Integer: fits = value.IsInteger(); break;
      case FieldKind::Double: fits = value.IsDouble() || value.IsInteger(); break;
      case FieldKind::Date: fits = value.IsDate(); break;
      case FieldKind::Geometry:
        fits = value.IsGeometry() && quillmark::platform::Takes(def.geometry, value.AsGeometry()->Type()) &&
               def.FitsOrdinates(*value.AsGeometry());
        break;
    }
    if (!fits) return "holds a value in the field " + field.name + " that is not of the field's kind";
  }
  const std::string again = EncodeRow(def, values);
  const std::string empty = EncodeValue(Value());
  bool same = again.compare(0, content.size(), content) == 0 && again.size() >= content.size();
  for (std::size_t at = content.size(); same && at < again.size(); at += empty.size())
    same = again.compare(at, empty.size(), empty) == 0;
  if (!same) return "holds bytes that are not the encoding of its values";
  return std::nullopt;
}

class Checker {
 public:
  Checker(Storage& storage, const Catalog& catalog, std::vector<CheckProblem>& problems)
      : storage_(storage), catalog_(catalog), problems_(problems) {}

  void Run() {
    Part("integrity", [&] {
      for (auto& line : storage_.IntegrityProblems()) Problem("integrity", "", std::move(line));
    });
    Part("states", [&] { CheckStates(); });
    Part("versions", [&] { CheckVersions(); });
    Part("entries", [&] {
      for (auto& dangling : storage_.DanglingEntries()) Problem("entries", "", std::move(dangling));
    });
    Part("images", [&] { CheckImages(); });
    Part("counters", [&] { CheckCounters(); });
    Part("spatial index", [&] { CheckShapeIndex(); });
  }

 private:
  void Problem(std::string kind, std::string where, std::string text) {
    problems_.push_back({std::move(kind), std::move(where), std::move(text)});
  }

  // Runs one part; a part that cannot be read is one problem. A lost
  // connection or a busy database says nothing of what is stored: it fails
  // the check.
  void Part(const std::string& kind, const std::function<void()>& part) {
    try {
      part();
    } catch (const PlatformError& e) {
      if (KindOf(e) == FailureKind::kLostConnection || KindOf(e) == FailureKind::kBusy) throw;
      Problem(kind, "", "Reading the " + kind + " failed: " + e.Description());
    }
  }

  void CheckStates() {
    for (const auto& [state, parent] : storage_.AllStates()) parent_of_[state] = parent;
    for (const auto& [state, parent] : parent_of_)
      if (parent && !parent_of_.count(parent))
        Problem("states", StateName(state),
                "State " + std::to_string(state.value) + " names a parent state " + std::to_string(parent.value) +
                    " that does not exist");

    // Every lineage must reach a root: walk each state up, remembering the
    // states already known to reach one.
    for (const auto& [start, unused] : parent_of_) {
      std::vector<StateId> path;
      std::unordered_set<StateId> on_path;
      StateId s = start;
      bool ok = false;
      while (true) {
        if (auto known = reaches_root_.find(s); known != reaches_root_.end()) {
          ok = known->second;
          break;
        }
        if (!on_path.insert(s).second) {
          Problem("states", StateName(start),
                  "The lineage of state " + std::to_string(start.value) + " runs in a cycle through state " +
                      std::to_string(s.value));
          break;
        }
        path.push_back(s);
        auto it = parent_of_.find(s);
        if (it == parent_of_.end()) break;  // reported above
        if (!it->second) {
          ok = true;
          break;
        }
        s = it->second;
      }
      for (StateId p : path) reaches_root_[p] = ok;
    }

    const auto root_text = storage_.Meta(kRootStateKey);
    const auto root = ParseState(root_text);
    const auto root_it = root ? parent_of_.find(*root) : parent_of_.end();
    if (root_it == parent_of_.end() || root_it->second)
      Problem("states", "root state", "The root state " + root_text.value_or("(none)") + " is missing or is not a root");
    else
      root_ = *root;
  }

  // The root at the end of a state's chain of parents; nothing when the
  // chain is broken or loops.
  std::optional<StateId> RootOf(StateId state) {
    std::unordered_set<StateId> passed;
    for (auto it = parent_of_.find(state); it != parent_of_.end(); it = parent_of_.find(it->second)) {
      if (!passed.insert(it->first).second) return std::nullopt;
      if (!it->second) return it->first;
    }
    return std::nullopt;
  }

  void CheckVersions() {
    const auto versions = storage_.Versions();
    std::unordered_set<std::string> names;
    for (const auto& v : versions) names.insert(v.name);
    for (const auto& v : versions) {
      const std::string where = "version " + v.name;
      if (!parent_of_.count(v.head)) {
        Problem("versions", where,
                "The head state " + std::to_string(v.head.value) + " of version " + v.name + " does not exist");
      } else if (auto reached = RootOf(v.head); root_ && reached && *reached != *root_) {
        Problem("versions", where,
                "The head state " + std::to_string(v.head.value) + " of version " + v.name +
                    " does not lead to the root state " + std::to_string(root_->value));
      }
      if (v.name == kRootVersion && !v.parent.empty())
        Problem("versions", where, std::string("The root version ") + kRootVersion + " names a parent, " + v.parent);
      if (v.name != kRootVersion && v.parent.empty())
        Problem("versions", where, "The version " + v.name + " has no parent");
      if (!v.parent.empty() && !names.count(v.parent))
        Problem("versions", where, "The parent " + v.parent + " of version " + v.name + " does not exist");
      if (auto repeat = VersionParentCycle(versions, v.name))
        Problem("versions", where, "The parents of version " + v.name + " run in a cycle through version " + *repeat);
    }
    if (!names.count(kRootVersion))
      Problem("versions", kRootVersion, std::string("The root version ") + kRootVersion + " is missing");
  }

  // Every image an entry of a state that a version reaches names: of a
  // class of the catalog, decoding to what its fields hold.
  void CheckImages() {
    std::unordered_set<StateId> reached;
    for (StateId state : storage_.ReachableStates(StateId())) reached.insert(state);
    if (root_) reached.insert(*root_);
    std::vector<StateId> ordered(reached.begin(), reached.end());
    std::sort(ordered.begin(), ordered.end());
    // An image that several states name is checked again in each (a set of
    // every image checked would grow with the base); one found damaged is
    // reported once.
    std::unordered_set<Revision> reported;
    // (A missing image, or one of another row, is a dangling entry.)
    for (StateId state : ordered) {
      storage_.ForEachImageOfState(state, [&](const StoredImage& image) {
        if (reported.count(image.rev)) return;
        const ClassDef* def = catalog_.ClassById(image.class_id);
        if (!def) {
          reported.insert(image.rev);
          Problem("entries", StateName(state),
                  "State " + std::to_string(state.value) + " holds object ID " + std::to_string(image.oid) +
                      " of a class with ID " + std::to_string(image.class_id) + ", which the catalog does not have");
          return;
        }
        if (!image.content) return;
        if (auto damage = ImageDamage(*def, *image.content)) {
          reported.insert(image.rev);
          Problem("images", def->name + " " + std::to_string(image.oid),
                  "The image " + std::to_string(image.rev.value) + " of " + def->name + " object ID " +
                      std::to_string(image.oid) + " " + *damage);
        }
      });
    }
  }

  // The spatial index holds the box of every stored shape as it is: a
  // shape it lacks or keeps elsewhere would be missing from every map and
  // selection of its area. Told once per class, with a count and the first
  // such image, as a lost index lacks every one.
  void CheckShapeIndex() {
    for (const auto& def : catalog_.classes) {
      if (!def->is_feature || def->shape_index < 0) continue;
      std::int64_t wrong = 0;
      std::string first;
      storage_.ForEachImageWithShapeBox(def->id, [&](const StoredImage& image, const std::optional<ShapeArea>& box) {
        std::optional<ShapeArea> shape;
        try {
          shape = ShapeBoxOf(*def, *image.content);
        } catch (const PlatformError&) {
          return;  // a damaged image, which the check of images names
        }
        if (!shape || box == shape) return;
        if (wrong++ == 0)
          first = "image " + std::to_string(image.rev.value) + " of object ID " + std::to_string(image.oid) +
                  (box ? ", whose box there is not its shape's" : ", which it lacks");
      });
      if (wrong > 0)
        Problem("spatial index", def->name,
                "The spatial index of " + def->name + " does not hold the shapes of " + std::to_string(wrong) +
                    " of its images as they are (the first: " + first + ")");
    }
  }

  void CheckCounters() {
    const auto counters = storage_.Counters();
    for (const auto& def : catalog_.classes) {
      auto it = std::find_if(counters.begin(), counters.end(), [&](const auto& c) { return c.class_id == def->id; });
      if (it == counters.end()) {
        Problem("counters", def->name, "The class " + def->name + " has no object-ID counter");
      } else if (it->next <= it->max_used) {
        Problem("counters", def->name,
                "The object-ID counter of class " + def->name + " (next " + std::to_string(it->next) +
                    ") does not lie above its highest object ID " + std::to_string(it->max_used));
      }
    }
  }

  Storage& storage_;
  const Catalog& catalog_;
  std::vector<CheckProblem>& problems_;
  std::unordered_map<StateId, StateId> parent_of_;
  std::unordered_map<StateId, bool> reaches_root_;
  std::optional<StateId> root_;
};

}  // namespace

void CheckStoredModel(Storage& storage, const Catalog& catalog, std::vector<CheckProblem>& problems) {
  Checker(storage, catalog, problems).Run();
}

}  // namespace geodb
