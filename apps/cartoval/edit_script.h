// The lines of `cartoval edit`: one JSON object per line, each one edit
// operation on one row.
//
//   {"op": "insert", "class": "Poles", "values": {"NAME": "P7"}, "shape": "POINT (1 2)"}
//   {"op": "update", "class": "Poles", "oid": 3, "values": {"HEIGHT": 11.5}}
//   {"op": "delete", "class": "Poles", "oid": 4}
//
// "shape" is the value of the class's shape field (WKT); "values" maps field
// names to values as field_values.h reads them.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace cartoval {

struct EditLine {
  enum class Op { kInsert, kUpdate, kDelete };
  Op op = Op::kInsert;
  std::string class_name;
  std::int32_t oid = 0;              // update and delete
  nlohmann::json values = nlohmann::json::object();  // insert and update
  nlohmann::json shape;              // null when the line gives none
};

// Reads one line; fails (without the line number, which the caller adds)
// naming what is malformed: not JSON, an unknown op or key, a missing class
// or object ID, values on a delete.
EditLine ParseEditLine(const std::string& text);

// Whether a line holds nothing to do (empty or only white space).
bool IsBlankLine(const std::string& text);

}  // namespace cartoval
