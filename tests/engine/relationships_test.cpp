// Relationship classes, composite cascades, automatic annotation, networks
// and feature datasets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "geodb/database.h"
#include "quillmark/platform/codes.h"
#include "tests/support/engine.h"

namespace engine_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Sites own poles, poles own inspections, inspections own findings (all
// composite); a finding may own a site, closing a cycle. Poles get labels.
nlohmann::json GridSchema() {
  // Each origin_foreign_key names an integer field of the destination class that holds the object
  // ID of the origin row: a pole with SITE_ID 3 belongs to site 3. PoleLabels is the one
  // relationship without composite. The order of the relationships counts, since
  // RelationshipClassesAreListedByRole expects its lists in this order.
  return nlohmann::json::parse(R"({
    "feature_datasets": [{"name": "Electric"}],
    "classes": [
      {"name": "Sites", "type": "table", "fields": [{"name": "NAME", "type": "text"},
                                                   {"name": "FINDING_ID", "type": "integer"}]},
      {"name": "Poles", "type": "feature", "geometry": "point", "feature_dataset": "Electric",
       "fields": [{"name": "NAME", "type": "text"}, {"name": "SITE_ID", "type": "integer"}]},
      {"name": "Inspections", "type": "table", "fields": [{"name": "POLE_ID", "type": "integer"}]},
      {"name": "Findings", "type": "table", "fields": [{"name": "INSPECTION_ID", "type": "integer"}]},
      {"name": "Labels", "type": "feature", "geometry": "point", "feature_type": "annotation", "auto_create": true,
       "fields": [{"name": "TEXT", "type": "text"}, {"name": "FEATUREID", "type": "integer"}]},
      {"name": "Lines", "type": "feature", "geometry": "line", "feature_type": "simple_edge",
       "feature_dataset": "Electric", "fields": []},
      {"name": "Orphans", "type": "feature", "geometry": "point", "feature_type": "simple_junction",
       "feature_dataset": "Electric", "fields": []}
    ],
    "relationships": [
      {"name": "SitePoles", "origin": "Sites", "destination": "Poles", "origin_foreign_key": "SITE_ID",
       "composite": true},
      {"name": "PoleInspections", "origin": "Poles", "destination": "Inspections", "origin_foreign_key": "POLE_ID",
       "forward_label": "Inspections", "backward_label": "Pole", "composite": true},
      {"name": "InspectionFindings", "origin": "Inspections", "destination": "Findings",
       "origin_foreign_key": "INSPECTION_ID", "composite": true},
      {"name": "FindingSites", "origin": "Findings", "destination": "Sites", "origin_foreign_key": "FINDING_ID",
       "composite": true},
      {"name": "PoleLabels", "origin": "Poles", "destination": "Labels", "origin_foreign_key": "FEATUREID"}
    ],
    "networks": [{"name": "ElectricNet", "feature_dataset": "Electric", "classes": ["Lines", "Orphans"],
                  "orphan_junction_class": "Orphans"}]
  })");
}

// The helpers go through ws_, the workspace the edit sessions are opened on, so a read made
// between two edits shows the edits that are not saved yet.
class RelationshipsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    geodb::RegisterCreatableClasses();
    db_ = geodb::Database::Create(dir_.Database("grid.qdb"), {.user = kUser});
    db_->ApplySchema(GridSchema());
    ws_ = db_->OpenVersionWorkspace("DEFAULT");
  }

  qp::Ptr<qp::Table> Table(const std::string& name) { return qp::facet<qp::FeatureWorkspace>(ws_)->OpenTable(name); }
  // A relationship class is opened by name like other datasets and then asked for its relationship
  // interface.
  qp::Ptr<qp::RelationshipClass> Relationship(const std::string& name) {
    return qp::facet<qp::RelationshipClass>(qp::facet<qp::DatasetWorkspace>(ws_)->OpenDataset(name));
  }
  std::vector<std::int32_t> Rows(const std::string& name) {
    return qp::facet<geodb::ClassContents>(Table(name))->ObjectIDs();
  }
  // Walks the set from its start, as Reset takes back a cursor that an earlier walk may have
  // moved; Next answers null at the end, which ends the loop. The order of the set is kept, so
  // ElementsAre on the result checks order as well as content.
  static std::vector<std::int32_t> OIDs(const qp::Ptr<qp::ObjectSet>& set) {
    std::vector<std::int32_t> out;
    set->Reset();
    while (auto row = set->Next()) out.push_back(row->OID());
    return out;
  }
  // The switch sits on the extension of the Labels class and belongs to the open Database, not to
  // the file. Tests that only deal with poles and what hangs on them turn it off, so that no label
  // rows mix with theirs.
  void SetAutoCreate(bool value) {
    qp::facet<qp::AnnotationClassExtension>(qp::facet<qp::ObjectClass>(Table("Labels"))->Extension())
        ->SetAutoCreate(value);
  }

  // Members are destroyed in reverse order, so the workspace and then the database are let go
  // before the directory object that gave the file its path.
  TempDir dir_;
  std::shared_ptr<geodb::Database> db_;
  qp::Ptr<qp::Object> ws_;
};

TEST_F(RelationshipsTest, RelatedObjectsBothWays) {
  SetAutoCreate(false);
  EditSession session(ws_);
  std::int32_t pole = session.Insert("Poles", {{"NAME", "P1"}});
  std::int32_t other = session.Insert("Poles", {{"NAME", "P2"}});
  // Object IDs are 32-bit while the value of an integer field is 64-bit, hence the widening
  // wherever a key is written.
  std::int32_t first = session.Insert("Inspections", {{"POLE_ID", std::int64_t{pole}}});
  std::int32_t second = session.Insert("Inspections", {{"POLE_ID", std::int64_t{pole}}});
  std::int32_t elsewhere = session.Insert("Inspections", {{"POLE_ID", std::int64_t{other}}});
  session.Save();

  auto rel = Relationship("PoleInspections");
  EXPECT_EQ(rel->ForwardLabel(), "Inspections");
  EXPECT_EQ(rel->BackwardLabel(), "Pole");
  // The schema gives no primary key for the origin; its object ID field serves as one.
  EXPECT_EQ(rel->OriginPrimaryKey(), "OBJECTID");
  EXPECT_EQ(rel->OriginForeignKey(), "POLE_ID");
  EXPECT_TRUE(qp::SameObject(rel->OriginClass(), Table("Poles")));
  // The class of the row passed in decides the direction: a pole yields its inspections, an
  // inspection yields its pole.
  EXPECT_THAT(OIDs(rel->RelatedObjects(Table("Poles")->GetRow(pole))), ElementsAre(first, second));
  EXPECT_THAT(OIDs(rel->RelatedObjects(Table("Inspections")->GetRow(elsewhere))), ElementsAre(other));

  // In a session the links follow the edits, saved or not.
  EditSession editing(ws_);
  // The key moves from pole to other. Together with the insert below, pole goes from first, second
  // to first, added, and other goes from elsewhere to second, elsewhere. The lists run by object
  // ID, so second comes first although it was linked later.
  editing.Update("Inspections", second, {{"POLE_ID", std::int64_t{other}}});
  std::int32_t added = editing.Insert("Inspections", {{"POLE_ID", std::int64_t{pole}}});
  EXPECT_THAT(OIDs(rel->RelatedObjects(Table("Poles")->GetRow(pole))), ElementsAre(first, added));
  EXPECT_THAT(OIDs(rel->RelatedObjects(Table("Poles")->GetRow(other))), ElementsAre(second, elsewhere));
  EXPECT_THAT(OIDs(rel->RelatedObjects(Table("Inspections")->GetRow(second))), ElementsAre(other));
}

// Within one open edit operation each look-up sees the operation's writes
// made after the previous look-up: a key moved away, a row deleted, a new row,
// and a row written twice.
TEST_F(RelationshipsTest, RelatedObjectsFollowEveryWriteOfTheOpenOperation) {
  // Keeps annotation out of the operation, so that its writes are just those made below.
  SetAutoCreate(false);
  EditSession session(ws_);
  const std::int32_t pole = session.Insert("Poles", {{"NAME", "P1"}});
  const std::int32_t other = session.Insert("Poles", {{"NAME", "P2"}});
  const std::int32_t stored = session.Insert("Inspections", {{"POLE_ID", std::int64_t{pole}}});
  // One relationship object serves all the look-ups of this test. Anything it remembers from one
  // look-up must therefore be brought up to date before the next.
  auto rel = Relationship("PoleInspections");
  auto related_to = [&](std::int32_t origin) { return OIDs(rel->RelatedObjects(Table("Poles")->GetRow(origin))); };
  // The rows are written through the table handed in, so all the writes up to the end of the
  // lambda fall into one operation, and the look-ups between them run while it is still open.
  session.InOperation("Inspections", [&](qp::Table& inspections) {
    const std::int32_t pole_id = inspections.FindField("POLE_ID");
    auto insert = [&](std::int32_t origin) {
      auto row = qp::Must(inspections.CreateRow());
      row->SetValue(pole_id, qp::Value(std::int64_t{origin}));
      row->Store();
      return row->OID();
    };
    auto move = [&](std::int32_t oid, std::int32_t origin) {
      // The row is fetched afresh for each move, so it starts from the latest write of this
      // operation.
      auto row = inspections.GetRow(oid);
      row->SetValue(pole_id, qp::Value(std::int64_t{origin}));
      row->Store();
    };
    const std::int32_t added = insert(pole);
    EXPECT_THAT(related_to(pole), ElementsAre(stored, added));
    // The look-up above has just found added under pole. It must now vanish there and turn up
    // under other, though the row itself still exists.
    move(added, other);
    EXPECT_THAT(related_to(pole), ElementsAre(stored));
    EXPECT_THAT(related_to(other), ElementsAre(added));
    // This is the third write of added (stored, moved away, moved back), and the last one must
    // count. Moving stored the other way swaps the two rows, so an answer left over from the
    // look-ups above would be wrong for both poles.
    move(added, pole);
    move(stored, other);
    EXPECT_THAT(related_to(pole), ElementsAre(added));
    EXPECT_THAT(related_to(other), ElementsAre(stored));
    // At this point stored hangs on other. Its deletion and the new row come without a look-up
    // between them, so the next one has to take in both at once.
    inspections.GetRow(stored)->Delete();
    const std::int32_t later = insert(other);
    EXPECT_THAT(related_to(other), ElementsAre(later));
    EXPECT_THAT(OIDs(rel->RelatedObjects(Table("Inspections")->GetRow(later))), ElementsAre(other));
  });
  session.Save();
  // The object IDs are written as numbers because added and later are local to the lambda. In the
  // new database stored got 1, added 2 and later 3; the ID of the deleted row was not given out
  // again.
  EXPECT_THAT(related_to(pole), ElementsAre(2));
  EXPECT_THAT(related_to(other), ElementsAre(3));
}

TEST_F(RelationshipsTest, RelationshipClassesAreListedByRole) {
  auto names = [](const qp::Ptr<qp::EnumRelationshipClass>& list) {
    std::vector<std::string> out;
    list->Reset();
    while (auto rel = list->Next()) out.push_back(qp::facet<qp::Dataset>(rel)->Name());
    return out;
  };
  auto poles = qp::facet<qp::ObjectClass>(Table("Poles"));
  // The role is the one Poles itself plays in the relationship: origin for its inspections and
  // labels, destination for its site.
  EXPECT_THAT(names(poles->RelationshipClasses(qp::kRoleOrigin)), ElementsAre("PoleInspections", "PoleLabels"));
  EXPECT_THAT(names(poles->RelationshipClasses(qp::kRoleDestination)), ElementsAre("SitePoles"));
  // Both roles come as one list in the order of the schema, not grouped by role, so SitePoles
  // stands first.
  EXPECT_THAT(names(poles->RelationshipClasses(qp::kRoleAny)), ElementsAre("SitePoles", "PoleInspections", "PoleLabels"));
}

TEST_F(RelationshipsTest, CompositeDeleteCascadesThreeLevelsDown) {
  SetAutoCreate(false);
  EditSession session(ws_);
  std::int32_t site = session.Insert("Sites", {{"NAME", "north"}});
  // A second chain of four rows runs beside the first. It has to survive, which shows that the
  // cascade follows the keys and does not clear whole classes.
  std::int32_t kept_site = session.Insert("Sites", {{"NAME", "south"}});
  std::int32_t pole = session.Insert("Poles", {{"SITE_ID", std::int64_t{site}}});
  std::int32_t kept_pole = session.Insert("Poles", {{"SITE_ID", std::int64_t{kept_site}}});
  std::int32_t inspection = session.Insert("Inspections", {{"POLE_ID", std::int64_t{pole}}});
  std::int32_t kept_inspection = session.Insert("Inspections", {{"POLE_ID", std::int64_t{kept_pole}}});
  std::int32_t finding = session.Insert("Findings", {{"INSPECTION_ID", std::int64_t{inspection}}});
  std::int32_t kept_finding = session.Insert("Findings", {{"INSPECTION_ID", std::int64_t{kept_inspection}}});
  session.Save();

  // A new session makes the cascade work on rows that are already saved, not on pending inserts.
  EditSession deleting(ws_);
  // One call names the site alone. The pole goes through SITE_ID, its inspection through POLE_ID
  // and the finding through INSPECTION_ID.
  deleting.Delete("Sites", site);
  EXPECT_THAT(Rows("Sites"), ElementsAre(kept_site));
  EXPECT_THAT(Rows("Poles"), ElementsAre(kept_pole));
  EXPECT_THAT(Rows("Inspections"), ElementsAre(kept_inspection));
  EXPECT_THAT(Rows("Findings"), ElementsAre(kept_finding));
  // The cascade is one operation: one undo brings back all four levels.
  qp::facet<qp::WorkspaceEdit>(ws_)->UndoEditOperation();
  // Findings is the level farthest from the deleted site, so it stands for the whole chain here
  // and after the redo.
  EXPECT_THAT(Rows("Findings"), ElementsAre(finding, kept_finding));
  // Puts the deletion back before the save; without it the save would store the undone state.
  qp::facet<qp::WorkspaceEdit>(ws_)->RedoEditOperation();
  deleting.Save();
  EXPECT_THAT(Rows("Findings"), ElementsAre(kept_finding));
  EXPECT_EQ(db_->Check(), std::vector<std::string>{});
}

TEST_F(RelationshipsTest, ACascadeThroughACycleEnds) {
  SetAutoCreate(false);
  EditSession session(ws_);
  std::int32_t site = session.Insert("Sites", {{"NAME", "loop"}});
  std::int32_t pole = session.Insert("Poles", {{"SITE_ID", std::int64_t{site}}});
  std::int32_t inspection = session.Insert("Inspections", {{"POLE_ID", std::int64_t{pole}}});
  std::int32_t finding = session.Insert("Findings", {{"INSPECTION_ID", std::int64_t{inspection}}});
  // The site was inserted before the finding existed, so the key that closes the loop has to be
  // set by an update.
  session.Update("Sites", site, {{"FINDING_ID", std::int64_t{finding}}});
  // The cascade starts in the middle of the loop and runs from the pole to the inspection, the
  // finding and the site, whose poles include the one being deleted. It must stop there and not
  // take up that pole a second time.
  session.Delete("Poles", pole);
  EXPECT_THAT(Rows("Sites"), IsEmpty());
  EXPECT_THAT(Rows("Poles"), IsEmpty());
  EXPECT_THAT(Rows("Inspections"), IsEmpty());
  EXPECT_THAT(Rows("Findings"), IsEmpty());
}

TEST_F(RelationshipsTest, NewFeaturesGetAnnotationWhileAutoCreateIsOn) {
  EditSession session(ws_);
  // Auto-creation is on without a call, as the schema sets auto_create for Labels. The pole's
  // shape is given with the insert, and the label is expected at the same point.
  std::int32_t pole = session.Insert("Poles", {{"NAME", "P"}, {"SHAPE", Point(4, 5)}});
  auto labels = Rows("Labels");
  // An assertion that ends the test, as the lines below read labels[0].
  ASSERT_EQ(labels.size(), 1u);
  auto label = qp::facet<qp::Feature>(Table("Labels")->GetRow(labels[0]));
  EXPECT_EQ(label->Value(label->Fields()->FindField("FEATUREID")), qp::Value(std::int64_t{pole}));
  EXPECT_TRUE(label->Shape()->Equals(*Point(4, 5).AsGeometry()));
  EXPECT_THAT(OIDs(Relationship("PoleLabels")->RelatedObjects(Table("Poles")->GetRow(pole))), ElementsAre(labels[0]));

  // Storing the feature again is no creation.
  session.Update("Poles", pole, {{"NAME", "renamed"}});
  EXPECT_EQ(Rows("Labels").size(), 1u);

  SetAutoCreate(false);
  session.Insert("Poles", {{"NAME", "no label"}});
  EXPECT_EQ(Rows("Labels").size(), 1u);

  // A restored feature comes back as it was, without a new label.
  SetAutoCreate(true);
  // PoleLabels is not composite, so the label outlives its pole. The count thus stays at 1 through
  // the deletion, and a second label made by the restore would show as 2.
  session.Delete("Poles", pole);
  session.Restore("Poles", pole, {{"NAME", "restored"}});
  EXPECT_EQ(Rows("Labels").size(), 1u);
}

TEST_F(RelationshipsTest, AutoCreateIsHeldPerOpenDatabase) {
  SetAutoCreate(false);
  // A second Database on the same file, opened after the switch was turned off in the first. It
  // finds the value of the schema, true, so the change has not reached the file.
  auto other = geodb::Database::Open(dir_.Database("grid.qdb"), {.user = kUser});
  auto other_labels = qp::facet<qp::FeatureWorkspace>(other->OpenVersionWorkspace("DEFAULT"))->OpenTable("Labels");
  auto extension = qp::facet<qp::AnnotationClassExtension>(qp::facet<qp::ObjectClass>(other_labels)->Extension());
  EXPECT_TRUE(extension->AutoCreate());
  // A class that is not annotation answers a null extension, which callers have to test for.
  EXPECT_FALSE(qp::facet<qp::ObjectClass>(Table("Sites"))->Extension());
}

TEST_F(RelationshipsTest, NetworksAndFeatureDatasets) {
  auto workspace = qp::facet<qp::FeatureWorkspace>(ws_);
  auto lines = workspace->OpenFeatureClass("Lines");
  auto network = qp::facet<qp::NetworkClass>(lines)->GeometricNetwork();
  // Opening a class twice in one workspace gives the same object as far as SameObject is
  // concerned, so the network's junction class can be compared with one opened by name.
  EXPECT_TRUE(qp::SameObject(network->OrphanJunctionClass(), workspace->OpenFeatureClass("Orphans")));
  EXPECT_EQ(network->OrphanJunctionClass()->FeatureType(), qp::kFeatureTypeSimpleJunction);
  // Poles lies in the same feature dataset as the network but is not among its classes, and
  // membership in the network is what decides. Asking with offers avoids a failing facet call.
  EXPECT_FALSE(qp::offers<qp::NetworkClass>(workspace->OpenFeatureClass("Poles")));

  auto dataset = qp::facet<qp::Dataset>(network);
  EXPECT_EQ(dataset->Name(), "ElectricNet");
  EXPECT_EQ(dataset->Type(), qp::kDatasetTypeGeometricNetwork);
  auto container = qp::facet<qp::ContainedDataset>(network)->ContainerDataset();
  EXPECT_EQ(container->Name(), "Electric");
  EXPECT_EQ(container->Type(), qp::kDatasetTypeFeatureDataset);
  EXPECT_TRUE(qp::SameObject(container->Workspace(), ws_));
  // The container reached from the network and the dataset opened by name are one object.
  EXPECT_TRUE(qp::SameObject(container, qp::facet<qp::DatasetWorkspace>(ws_)->OpenDataset("Electric")));

  // The same network in another version is another object of that version.
  std::string child = CreateChildVersion(*db_, "DEFAULT", "child");
  // Opened through the child's workspace, the network belongs to that version. The last check also
  // relies on opening a version again giving the same workspace.
  auto child_network = qp::facet<qp::DatasetWorkspace>(db_->OpenVersionWorkspace(child))->OpenDataset("ElectricNet");
  EXPECT_FALSE(qp::SameObject(child_network, network));
  EXPECT_TRUE(qp::SameObject(child_network->Workspace(), db_->OpenVersionWorkspace(child)));
}

}  // namespace
}  // namespace engine_test
