// The keyed collection and the tree view at the sizes a run reaches: adding,
// looking up and removing every item, and removing every row node of a class
// node one by one as the deleted-features tree does. The time per item
// (per_item) must stay flat as the size grows.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "quillmark/platform/collection.h"
#include "quillmark/platform/ui.h"

namespace {

namespace platform = quillmark::platform;
namespace ui = quillmark::platform::ui;

std::vector<std::string> Keys(int count) {
  std::vector<std::string> keys;
  for (int i = 1; i <= count; ++i) keys.push_back("a" + std::to_string(i));
  return keys;
}

void PerItem(benchmark::State& state, int items) {
  state.counters["per_item"] = benchmark::Counter(
      items, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_CollectionAdd(benchmark::State& state) {
  const auto keys = Keys(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    platform::KeyedCollection<int> collection;
    for (int i = 0; i < static_cast<int>(keys.size()); ++i) collection.Add(i, keys[i]);
    benchmark::DoNotOptimize(collection.Count());
  }
  PerItem(state, static_cast<int>(keys.size()));
}

// Lookups by key and by position, as the walk and its loops make them.
void BM_CollectionFind(benchmark::State& state) {
  const auto keys = Keys(static_cast<int>(state.range(0)));
  platform::KeyedCollection<int> collection;
  for (int i = 0; i < static_cast<int>(keys.size()); ++i) collection.Add(i, keys[i]);
  for (auto _ : state) {
    long sum = 0;
    for (const auto& key : keys) sum += collection.Find(key);
    for (int i = 1; i <= collection.Count(); ++i) sum += collection.Item(i);
    benchmark::DoNotOptimize(sum);
  }
  PerItem(state, static_cast<int>(keys.size()));
}

// Every item removed, oldest first (the one that moves all others), with a
// positional lookup after each removal.
void BM_CollectionRemove(benchmark::State& state) {
  const auto keys = Keys(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    platform::KeyedCollection<int> collection;
    for (int i = 0; i < static_cast<int>(keys.size()); ++i) collection.Add(i, keys[i]);
    state.ResumeTiming();
    for (const auto& key : keys) {
      collection.Remove(key);
      if (collection.Count() > 0) benchmark::DoNotOptimize(collection.Item(collection.Count()));
    }
  }
  PerItem(state, static_cast<int>(keys.size()));
}

// A tree shaped like the picker's: two class nodes with a row node each
// for every item.
struct PickerTree {
  ui::Form form{"frmBench", "Bench", 4000, 4000};
  ui::TreeView& tree = form.AddControl<ui::TreeView>("tvwBench", ui::TwipsRect{}, 0, nullptr);
  std::vector<ui::NodePtr> rows;

  explicit PickerTree(int count) {
    int key = 0;
    for (int cls = 0; cls < 2; ++cls) {
      auto class_node = tree.Add(nullptr, "a" + std::to_string(++key), "Class", 2);
      for (int i = 1; i <= count; ++i)
        rows.push_back(tree.Add(class_node, "a" + std::to_string(++key), std::to_string(i), 2));
    }
  }
};

void BM_TreeAdd(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    PickerTree picker(count);
    benchmark::DoNotOptimize(picker.tree.Count());
  }
  PerItem(state, 2 * count);
}

// The row nodes of the second class node removed one by one by their
// position, first child first, as RemoveNodeFromTree takes them.
void BM_TreeRemove(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::unique_ptr<PickerTree> picker;
  for (auto _ : state) {
    state.PauseTiming();
    picker = std::make_unique<PickerTree>(count);
    state.ResumeTiming();
    for (int i = count; i < 2 * count; ++i)
      picker->tree.Remove(picker->rows[static_cast<std::size_t>(i)]->Index());
    benchmark::DoNotOptimize(picker->tree.Count());
  }
  PerItem(state, count);
}

#define QM_SIZES Arg(1000)->Arg(3000)->Arg(10000)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_CollectionAdd)->QM_SIZES;
BENCHMARK(BM_CollectionFind)->QM_SIZES;
BENCHMARK(BM_CollectionRemove)->QM_SIZES;
BENCHMARK(BM_TreeAdd)->QM_SIZES;
BENCHMARK(BM_TreeRemove)->QM_SIZES;

}  // namespace
