/*
 * Pins down how a keyed collection answers by position and by key: positions run from 1 to Count
 * in order of addition, a key belongs to one item at a time, and refusals are thrown as
 * PlatformError, while Find returns an empty value instead. The last test mirrors a long run of
 * removals and additions in a plain vector and compares the two after each round.
 */
#include "quillmark/platform/collection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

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
  // With one item, 0 and 2 are the positions just outside either end.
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
  // The item under "a4" has moved from position 4 to 3, but its key still finds it.
  EXPECT_EQ(c.Item("a4"), 40);
  c.Add(50, "a2");  // the key is free again
  EXPECT_EQ(c.Item(4), 50);
}

// Removals leave holes that are closed up once they outnumber the items:
// positions, keys and failures must read the same before and after.
TEST(KeyedCollection, PositionsAndKeysHoldThroughManyRemovalsAndReAdds) {
  KeyedCollection<int> c;
  std::vector<int> expected;  // the values in order; each under key "k" + value
  auto key = [](int value) { return "k" + std::to_string(value); };
  auto check = [&](const char* step) {
    // An ASSERT that fails here leaves only this lambda, so the test runs on; the trace tells
    // which step failed.
    SCOPED_TRACE(step);
    ASSERT_EQ(c.Count(), static_cast<int>(expected.size()));
    for (int i = 1; i <= c.Count(); ++i) {
      ASSERT_EQ(c.Item(i), expected[static_cast<std::size_t>(i - 1)]) << "position " << i;
      ASSERT_EQ(c.Item(key(c.Item(i))), c.Item(i));
    }
    EXPECT_THROW(c.Item(c.Count() + 1), PlatformError);
    EXPECT_THROW(c.Item(0), PlatformError);
  };
  auto remove_if = [&](auto pred) {
    // Loops over a copy, because erasing from expected would invalidate the iterators.
    for (int value : std::vector<int>(expected))
      if (pred(value)) {
        c.Remove(key(value));
        std::erase(expected, value);
      }
  };

  for (int v = 0; v < 100; ++v) {
    c.Add(v, key(v));
    expected.push_back(v);
  }
  remove_if([](int v) { return v % 3 == 0; });
  check("every third removed");
  // Starts with 34 removed and 66 left; the 17th removal makes it 51 to 49.
  remove_if([](int v) { return v % 3 == 1; });  // now the holes outnumber the items
  check("two in three removed");
  EXPECT_FALSE(c.Contains(key(0)));
  // An absent int reads as 0, which could also be a stored value; Contains tells them apart.
  EXPECT_EQ(c.Find(key(1)), 0);
  EXPECT_THROW(c.Remove(key(1)), PlatformError);

  for (int v : {0, 3, 1}) {  // removed keys are free again and go last
    c.Add(v, key(v));
    expected.push_back(v);
  }
  EXPECT_THROW(c.Add(7, key(3)), PlatformError);
  check("removed keys added again");

  remove_if([](int) { return true; });
  check("all removed");
  c.Add(5, key(5));
  expected.push_back(5);
  check("added to an emptied collection");
}
