// The stored form of a row's values: one canonical byte string per row
// image, so equal content gives equal bytes and content comparison is a
// byte comparison.
#pragma once

#include <string>
#include <vector>

#include "geodb/internals.h"
#include "geodb/model/catalog.h"
#include "quillmark/platform/value.h"

namespace geodb {

// Every field's value except the object ID, in field order.
std::string EncodeRow(const ClassDef& def, const std::vector<quillmark::platform::Value>& values);
// The values of every field; the object-ID field is left null.
std::vector<quillmark::platform::Value> DecodeRow(const ClassDef& def, const std::string& content);
// One value alone, as the key index stores it.
std::string EncodeValue(const quillmark::platform::Value& value);
// The value of one field, read from an encoded row without decoding the rest.
std::string EncodedFieldValue(const ClassDef& def, const std::string& content, int field_index);
// The encoded value (as EncodedFieldValue) of every field of a row, in field
// order, the object-ID field's empty; JoinFields puts such values back
// together into the row's content. A merge by field takes each field from
// one side this way without decoding a value.
std::vector<std::string> SplitFields(const ClassDef& def, const std::string& content);
std::string JoinFields(const ClassDef& def, const std::vector<std::string>& fields);
// The same value decoded (null for the object-ID field).
quillmark::platform::Value DecodeFieldValue(const ClassDef& def, const std::string& content, int field_index);

}  // namespace geodb
