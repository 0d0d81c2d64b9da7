#include <gtest/gtest.h>

#include "quillmark/frame/bas_module.h"
#include "quillmark/reconcile_selected/reconcile_selected.h"

namespace quillmark {
namespace {

// Nothing else in this process makes a ReconcileSelected, so the texts are
// seen as the library starts.
TEST(SharedTexts, EmptyUntilTheFirstReconcileSelectedThenTheSameAfterEveryConstruction) {
  EXPECT_EQ(g_sBuildStatusField, "");
  EXPECT_EQ(g_sDeletedValue, "");

  { ReconcileSelected first; }
  EXPECT_EQ(g_sBuildStatusField, "BUILDSTATUS");
  EXPECT_EQ(g_sDeletedValue, "DELETED");

  ReconcileSelected second;
  EXPECT_EQ(g_sBuildStatusField, "BUILDSTATUS");
  EXPECT_EQ(g_sDeletedValue, "DELETED");
}

}  // namespace
}  // namespace quillmark
