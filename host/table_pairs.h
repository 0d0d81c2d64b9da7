// The table pairs of a version switch: (old table, new table) in the order
// they were recorded. Created new through the platform runtime as
// "TablePairSet".
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "quillmark/platform/geodatabase.h"

namespace host {

namespace platform = quillmark::platform;
template <class T>
using Ptr = platform::Ptr<T>;

class TablePairSet : public virtual platform::TablePairSet,
                     public virtual platform::TablePairEnumeration {
 public:
  inline static constexpr const char* kClassName = "TablePairSet";

  void Add(const Ptr<platform::Table>& old_table, const Ptr<platform::Table>& new_table) override {
    pairs_.emplace_back(old_table, new_table);
  }
  void RemoveAll() override {
    pairs_.clear();
    next_ = 0;
  }
  void Reset() override { next_ = 0; }
  void Next(Ptr<platform::Table>& old_table, Ptr<platform::Table>& new_table) override;

 private:
  std::vector<std::pair<Ptr<platform::Table>, Ptr<platform::Table>>> pairs_;
  std::size_t next_ = 0;
};

// Makes "TablePairSet" creatable through the platform runtime.
void RegisterTablePairSet();

}  // namespace host
