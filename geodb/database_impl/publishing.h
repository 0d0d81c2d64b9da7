// Published versions (see Database::Publish): what is published, recorded
// in the metadata under "published:" and the version's full name, and the
// step of every head move that writes the rows it changed into the
// version's published tables.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "geodb/database.h"
#include "geodb/engine/engine.h"
#include "geodb/internals.h"

namespace geodb {

class Publishing final : public HeadMoveStep {
 public:
  explicit Publishing(Engine& engine) : engine_(engine) {}

  Publication Publish(const std::string& full_name, const std::string& schema);
  void Unpublish(const std::string& full_name);
  std::vector<Publication> Publications();
  // Whether the version is published, read in the open transaction.
  bool IsPublished(const std::string& full_name);

  void HeadMoving(const std::string& version, StateId head) override;
  void Deleting(const std::string& version) override;

 private:
  // Writes the rows oids of the class as the lineage after holds them into
  // its table, or removes them where it holds none.
  void WriteChangedRows(PublishedTables& tables, const PublishedTable& table, const ClassDef& def,
                        const Lineage& after, const std::set<std::int32_t>& oids);

  Engine& engine_;
};

}  // namespace geodb
