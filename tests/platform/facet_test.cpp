/*
 * Checks that object identity holds across facets, and that asking for a facet an object lacks
 * throws a PlatformError, where offers merely answers false.
 */
#include <gtest/gtest.h>

#include "quillmark/platform/geodatabase.h"

namespace qp = quillmark::platform;

namespace {
// One object offering two facets, as the engine's workspaces do.
class TwoFacets : public qp::Dataset, public qp::VersionedWorkspace {
 public:
  // No test calls these overrides; their values are placeholders.
  std::string Name() override { return "w"; }
  std::string FullName() override { return "w"; }
  std::int32_t Type() override { return 0; }
  qp::Ptr<qp::Object> Workspace() override { return nullptr; }
  qp::Ptr<qp::Version> FindVersion(const std::string&) override { return nullptr; }
};
}  // namespace

TEST(Facets, AnObjectHeldByTwoFacetsIsTheVeryObject) {
  auto object = std::make_shared<TwoFacets>();
  qp::Ptr<qp::Dataset> as_dataset = object;
  // The two bases are separate subobjects, so these pointers can hold different addresses for one
  // object.
  qp::Ptr<qp::VersionedWorkspace> as_workspace = qp::facet<qp::VersionedWorkspace>(as_dataset);
  EXPECT_TRUE(qp::SameObject(as_dataset, as_workspace));
  // A second instance answers every method alike, so only identity can tell the two apart.
  EXPECT_FALSE(qp::SameObject(as_dataset, std::make_shared<TwoFacets>()));
  // Two nulls count as the same object even when their facet types differ.
  EXPECT_TRUE(qp::SameObject(qp::Ptr<qp::Dataset>(), qp::Ptr<qp::Table>()));
  EXPECT_FALSE(qp::SameObject(as_dataset, qp::Ptr<qp::Table>()));
}

TEST(Facets, AskingForAMissingFacetFailsWithADescription) {
  qp::Ptr<qp::Dataset> object = std::make_shared<TwoFacets>();
  EXPECT_TRUE(qp::offers<qp::VersionedWorkspace>(object));
  EXPECT_FALSE(qp::offers<qp::FeatureWorkspace>(object));
  try {
    qp::facet<qp::FeatureWorkspace>(object);
    FAIL() << "a missing facet was handed out";
  } catch (const qp::PlatformError& e) {
    EXPECT_EQ(e.Description(), "The object does not offer the FeatureWorkspace facet");
  }
  // A null object throws as well, instead of yielding a null facet.
  EXPECT_THROW(qp::facet<qp::Dataset>(qp::Ptr<qp::Object>()), qp::PlatformError);
}
