/*
 * Checks the command pictures through their handles: each request method must give a stable,
 * distinct handle that leads to a 24-bit bitmap of the expected size. A handle that was not given
 * out must raise a PlatformError.
 */
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "quillmark/dialogs/frm_resources.h"
#include "quillmark/platform/object.h"

namespace quillmark {
namespace {

using platform::BitmapHandle;

TEST(CommandPictures, SizesDepthAndStableHandles) {
  struct Case {
    const char* name;
    // A pointer to member lets the loop call the same method twice and compare the handles.
    BitmapHandle (frmResources::*picture)() const;
    int width, height;
  };
  std::set<BitmapHandle> handles;
  for (const Case& c : {Case{"picReconcileSelected", &frmResources::picReconcileSelected, 21, 22},
                        Case{"PicPostSelected", &frmResources::PicPostSelected, 21, 22},
                        Case{"picMarkAsDeleted", &frmResources::picMarkAsDeleted, 16, 16}}) {
    SCOPED_TRACE(c.name);
    const BitmapHandle handle = (frmResources::Instance().*c.picture)();
    EXPECT_NE(handle, 0u);
    EXPECT_EQ((frmResources::Instance().*c.picture)(), handle);  // the same at every request
    handles.insert(handle);

    const auto& bitmap = frmResources::FromHandle(handle);
    EXPECT_EQ(bitmap.width, c.width);
    EXPECT_EQ(bitmap.height, c.height);
    EXPECT_EQ(bitmap.bits_per_pixel, 24);
    // Rows carry no padding: 21 by 22 pixels make exactly 1386 bytes. The check is fatal because
    // the loop below reads whole triples.
    ASSERT_EQ(bitmap.pixels.size(), static_cast<std::size_t>(c.width * c.height * 3));

    // A drawn picture, not a plain fill.
    std::set<std::tuple<int, int, int>> colours;
    for (std::size_t i = 0; i < bitmap.pixels.size(); i += 3)
      colours.insert({bitmap.pixels[i], bitmap.pixels[i + 1], bitmap.pixels[i + 2]});
    EXPECT_GE(colours.size(), 2u);
  }
  // The set drops duplicates, so three entries mean that no two pictures share a handle.
  EXPECT_EQ(handles.size(), 3u);
}

TEST(CommandPictures, ForeignHandleFailsWithADescription) {
  try {
    frmResources::FromHandle(12345);
    FAIL() << "a foreign handle was accepted";
  } catch (const platform::PlatformError& error) {
    // The description must name the refused handle.
    EXPECT_NE(error.Description().find("12345"), std::string::npos) << error.Description();
  }
}

}  // namespace
}  // namespace quillmark
