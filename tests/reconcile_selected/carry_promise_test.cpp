// The decision of the run's own check on outcomes built by hand: the shapes
// the carry once got wrong are each caught, naming the row, and the
// outcomes of a sound carry pass.
#include "quillmark/reconcile_selected/carry_promise.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillmark/platform/codes.h"

namespace qm_test {
namespace carry_promise {

using quillmark::reconcile::BrokenPromises;
using quillmark::reconcile::CarryOutcome;
using quillmark::reconcile::HeldRow;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr std::int32_t kNone = -1;
constexpr std::int32_t kInsert = platform::kDifferenceInsert;
constexpr std::int32_t kUpdate = platform::kDifferenceUpdate;
constexpr std::int32_t kDelete = platform::kDifferenceDelete;

HeldRow Pole(const std::string& status) {
  return {true, {{"NAME", "P"}, {"BUILDSTATUS", status}}, {}};
}
HeldRow EquipmentUnder(std::int32_t pole) {
  return {true,
          {{"POLE_ID", std::to_string(pole)}, {"NOTE", "E1"}, {"BUILDSTATUS", "ASBUILT"}},
          {{"Poles", pole}}};
}
CarryOutcome Outcome(const char* class_name, std::int32_t oid, std::int32_t design_kind,
                     std::int32_t carried_kind, HeldRow design, HeldRow target, HeldRow carried,
                     bool dropped = false) {
  return {{class_name, oid}, design_kind,        carried_kind, std::move(design),
          std::move(target), std::move(carried), dropped};
}

TEST(CarryPromise, EachShapeThatLosesAnEditIsCaughtAndNamed) {
  const HeldRow none;
  struct Case {
    const char* name;
    std::vector<CarryOutcome> outcomes;
    const char* caught;  // the start of the one row reported
  };
  const std::vector<Case> cases = {
      // Equipment 1 moved to pole 5 (pending) and its old pole 3 removed:
      // the post would delete it with pole 3.
      {"a pending move dies in its old parent's cascade",
       {Outcome("Poles", 3, kUpdate, kDelete, Pole("DELETED"), Pole("ASBUILT"), none),
        Outcome("Poles", 5, kInsert, kNone, Pole("DESIGN"), none, none),
        Outcome("Equipment", 1, kUpdate, kDelete, EquipmentUnder(5), EquipmentUnder(3), none)},
       "Equipment 1: the post would delete it from the target while the design keeps it"},
      // Pole 3's removal lost its conflict (nothing carried for it), its
      // cascade not.
      {"a cascade carried without its delete",
       {Outcome("Poles", 3, kUpdate, kNone, Pole("DELETED"), Pole("ASBUILT"), Pole("ASBUILT")),
        Outcome("Equipment", 1, kNone, kDelete, EquipmentUnder(3), EquipmentUnder(3), none)},
       "Equipment 1: the post would delete it from the target, though the row it is composed"},
      {"a cascade through new rows the carry keeps",
       {Outcome("Poles", 3, kUpdate, kDelete, Pole("DELETED"), Pole("ASBUILT"), none),
        Outcome("Equipment", 5, kInsert, kNone, EquipmentUnder(4), none, none),
        Outcome("Parts", 1, kUpdate, kDelete, {true, {{"EQUIPMENT_ID", "5"}}, {{"Equipment", 5}}},
                {true, {{"EQUIPMENT_ID", "2"}}, {{"Equipment", 2}}}, none)},
       "Parts 1: the post would delete it from the target while the design keeps it"},
      {"a new feature marked DELETED arrives as built",
       {Outcome("Poles", 5, kInsert, kInsert, Pole("DELETED"), none, Pole("ASBUILT"))},
       "Poles 5: marked DELETED in the design, it would reach the target as built"},
      {"a new feature carried as its removal reaches the target",
       {Outcome("Poles", 5, kInsert, kInsert, Pole("DELETED"), none, Pole("DELETED"), true)},
       "Poles 5: a new row marked DELETED would reach the target"},
      {"a carried row with content the design does not hold",
       {Outcome("Poles", 1, kUpdate, kUpdate, Pole("DESIGN"), Pole("ASBUILT"),
                {true, {{"NAME", "other"}, {"BUILDSTATUS", "ASBUILT"}}, {}})},
       "Poles 1: the post would carry content the design does not hold"},
      {"a change no design edit asks for",
       {Outcome("Poles", 2, kNone, kUpdate, Pole("ASBUILT"), Pole("ASBUILT"), Pole("DESIGN"))},
       "Poles 2: the post would change it in the target, though the design did not edit it"},
      {"a delete carried as something else",
       {Outcome("Poles", 2, kDelete, kUpdate, none, Pole("ASBUILT"), Pole("DESIGN"))},
       "Poles 2: the post would carry another edit than its delete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(BrokenPromises(c.outcomes), ElementsAre(StartsWith(c.caught)));
  }
}

TEST(CarryPromise, TheOutcomesOfASoundCarryPass) {
  const HeldRow none;
  EXPECT_THAT(
      BrokenPromises({
          // A selected update, stamped; a selected insert as designed.
          Outcome("Poles", 1, kUpdate, kUpdate, Pole("DESIGN"), Pole("ASBUILT"), Pole("ASBUILT")),
          Outcome("Poles", 6, kInsert, kInsert, Pole("DESIGN"), none, Pole("DESIGN")),
          // A removal with what the target composes with it, and a row the
          // design moved under it.
          Outcome("Poles", 3, kUpdate, kDelete, Pole("DELETED"), Pole("ASBUILT"), none),
          Outcome("Equipment", 1, kNone, kDelete, EquipmentUnder(3), EquipmentUnder(3), none),
          Outcome("Equipment", 2, kUpdate, kDelete, EquipmentUnder(3), EquipmentUnder(4), none),
          // A chosen delete; a pending move the post leaves alone.
          Outcome("Poles", 2, kDelete, kDelete, none, Pole("ASBUILT"), none),
          Outcome("Equipment", 3, kUpdate, kNone, EquipmentUnder(5), EquipmentUnder(3),
                  EquipmentUnder(3)),
          // A new feature carried as its removal: the target never holds
          // it, and a row the design moved under it goes with it.
          Outcome("Poles", 7, kInsert, kNone, Pole("DELETED"), none, none, true),
          Outcome("Equipment", 4, kUpdate, kDelete, EquipmentUnder(7), EquipmentUnder(1), none),
          // A part the design moved under new equipment of a removed pole
          // goes with them.
          Outcome("Equipment", 5, kInsert, kNone, EquipmentUnder(3), none, none),
          Outcome("Parts", 1, kUpdate, kDelete, {true, {{"EQUIPMENT_ID", "5"}}, {{"Equipment", 5}}},
                  {true, {{"EQUIPMENT_ID", "2"}}, {{"Equipment", 2}}}, none),
      }),
      IsEmpty());
}

}  // namespace carry_promise
}  // namespace qm_test
