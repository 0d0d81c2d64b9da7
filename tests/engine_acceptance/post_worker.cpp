// A separate process that edits one version and carries its edits into the
// parent, round after round, while another worker does the same with a
// sibling. Each round inserts a row and renames the previous round's row,
// reconciles with the parent once and posts: a parent that another worker
// moved since the reconcile never refuses the post, since nothing
// conflicts. After every round the parent must hold all the rows this worker
// posted, with their latest names.
//
//   engine_post_worker DB VERSION PARENT ROUNDS
//
// Exits 1 with a message on any failure.
#include <iostream>
#include <string>
#include <vector>

#include "tests/support/engine.h"

namespace engine_test {
namespace {

std::string RowName(const std::string& version, int round, bool renamed) {
  return version + " round " + std::to_string(round) + (renamed ? " renamed" : "");
}

void ReconcileAndPost(EditSession& session, const std::string& parent) {
  if (session.Reconcile(parent)) throw std::runtime_error("the reconcile with " + parent + " found conflicts");
  session.Post(parent);
}

void VerifyParent(geodb::Database& db, const std::string& parent, const std::string& version,
                  const std::vector<std::int32_t>& posted) {
  auto workspace = db.OpenVersionWorkspace(parent);
  qp::facet<qp::Version>(workspace)->RefreshVersion();
  for (std::size_t round = 0; round < posted.size(); ++round) {
    const bool renamed = round + 1 < posted.size();
    auto row = ReadRow(workspace, "Poles", posted[round]);
    const std::string expected = RowName(version, static_cast<int>(round), renamed);
    if (!row || row->at("NAME") != expected)
      throw std::runtime_error("the parent lost a post: object ID " + std::to_string(posted[round]) +
                               " should be named \"" + expected + "\" but is " +
                               (row ? "\"" + row->at("NAME") + "\"" : "missing"));
  }
}

int Run(const std::string& path, const std::string& version, const std::string& parent, int rounds) {
  auto db = OpenTestDatabase(path);
  std::vector<std::int32_t> posted;
  for (int round = 0; round < rounds; ++round) {
    EditSession session(db->OpenVersionWorkspace(version));
    posted.push_back(session.Insert("Poles", {{"NAME", RowName(version, round, false)}, {"SHAPE", Point(round, 0)}}));
    if (round > 0) session.Update("Poles", posted[round - 1], {{"NAME", RowName(version, round - 1, true)}});
    ReconcileAndPost(session, parent);
    session.Save();
    VerifyParent(*db, parent, version, posted);
  }
  return 0;
}

}  // namespace
}  // namespace engine_test

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: " << argv[0] << " DB VERSION PARENT ROUNDS\n";
    return 2;
  }
  try {
    return engine_test::Run(argv[1], argv[2], argv[3], std::stoi(argv[4]));
  } catch (const std::exception& e) {
    std::cerr << argv[2] << ": " << e.what() << "\n";
    return 1;
  }
}
