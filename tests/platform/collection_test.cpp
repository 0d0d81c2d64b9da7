#include "quillmark/platform/collection.h"

#include <gtest/gtest.h>

#include <memory>

using quillmark::platform::KeyedCollection;
using quillmark::platform::PlatformError;

TEST(KeyedCollection, KeepsInsertionOrderWithOneBasedPositions) {
  KeyedCollection<int> c;
  c.Add(30, "30");
  c.Add(12, "12");
  c.Add(7, "7");
  ASSERT_EQ(c.Count(), 3);
  EXPECT_EQ(c.Item(1), 30);
  EXPECT_EQ(c.Item(2), 12);
  EXPECT_EQ(c.Item(3), 7);
  EXPECT_EQ(c.Item("12"), 12);
}

TEST(KeyedCollection, RefusesDuplicateKeysAndAbsentKeysOrPositions) {
  KeyedCollection<int> c;
  c.Add(1, "a1");
  EXPECT_THROW(c.Add(2, "a1"), PlatformError);
  EXPECT_EQ(c.Count(), 1);
  EXPECT_THROW(c.Item(0), PlatformError);
  EXPECT_THROW(c.Item(2), PlatformError);
  EXPECT_THROW(c.Item("a2"), PlatformError);
  EXPECT_THROW(c.Remove("a2"), PlatformError);
}

TEST(KeyedCollection, IgnoringLookupAnswersNothingForAnAbsentKey) {
  KeyedCollection<std::shared_ptr<int>> c;
  c.Add(std::make_shared<int>(5), "5");
  EXPECT_EQ(*c.Find("5"), 5);
  EXPECT_EQ(c.Find("6"), nullptr);
}

TEST(KeyedCollection, RemovingKeepsTheOthersReachableInOrder) {
  KeyedCollection<int> c;
  for (int i = 1; i <= 4; ++i) c.Add(i * 10, "a" + std::to_string(i));
  c.Remove("a2");
  ASSERT_EQ(c.Count(), 3);
  EXPECT_EQ(c.Item(2), 30);
  EXPECT_EQ(c.Item("a4"), 40);
  c.Add(50, "a2");  // the key is free again
  EXPECT_EQ(c.Item(4), 50);
}
