/*
 * Turns a row's values into one byte string and back. Each value is a one-letter tag followed by
 * its payload, and values follow one another in field order with no separators or field numbers. A
 * field is therefore found only by stepping over those before it, and the class definition must
 * list the fields in the order used when writing. Put and Get are the two halves of the format and
 * must change together; the functions on rows and single fields are built on them.
 */
#include "geodb/model/row_codec.h"

#include <cstring>

#include "geodb/failure.h"
#include "geodb/geometry.h"
#include "quillmark/platform/object.h"

namespace geodb {

namespace platform = quillmark::platform;
using platform::PlatformError;
using platform::Value;

namespace {

// A date of whole seconds keeps the form it had before dates kept
// milliseconds (kDate, the seconds), so rows written before read as they
// were and equal content still gives equal bytes; a date with milliseconds
// is kDateMilliseconds, the seconds and then the milliseconds. A geometry is
// its canonical WKB, which has Z and M values only when the geometry has.
enum Tag : char {
  // These letters are part of the stored rows: changing or reusing one makes existing rows
  // unreadable or misread.
  kNull = 'N',
  kInteger = 'I',
  kDouble = 'F',
  kText = 'T',
  kDate = 'D',
  kDateMilliseconds = 'E',
  kGeometry = 'G'
};

// Lowest byte first, whatever the machine's own byte order: 258 becomes 02 01 and six zero bytes.
void PutFixed(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Reads what PutFixed wrote and moves pos past it. The cast to unsigned char keeps a byte of 0x80
// or more from being sign-extended over the higher bytes.
std::uint64_t GetFixed(const std::string& in, std::size_t& pos) {
  if (pos + 8 > in.size()) throw DatabaseError(FailureKind::kDamaged, "A stored row is damaged");
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[pos + i])) << (8 * i);
  pos += 8;
  return v;
}

// The length in front lets the bytes hold anything, tag letters and zero bytes included.
void PutBytes(std::string& out, const std::string& bytes) {
  PutFixed(out, bytes.size());
  out += bytes;
}

// The tag records the value's type, so integer 1 and double 1.0 encode differently and do not
// compare equal as bytes. Whatever matches no earlier test is taken to be a geometry.
void Put(std::string& out, const Value& v) {
  if (v.IsNull()) {
    out.push_back(kNull);
  } else if (v.IsInteger()) {
    out.push_back(kInteger);
    PutFixed(out, static_cast<std::uint64_t>(v.AsInteger()));
  } else if (v.IsDouble()) {
    out.push_back(kDouble);
    double d = v.AsDouble();
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    PutFixed(out, bits);
  } else if (v.IsText()) {
    out.push_back(kText);
    PutBytes(out, v.AsText());
  } else if (v.IsDate()) {
    const platform::Date date = v.AsDate();
    out.push_back(date.milliseconds == 0 ? kDate : kDateMilliseconds);
    PutFixed(out, static_cast<std::uint64_t>(date.seconds));
    if (date.milliseconds != 0) PutFixed(out, static_cast<std::uint64_t>(date.milliseconds));
  } else {
    out.push_back(kGeometry);
    PutBytes(out, v.AsGeometry()->WKB());
  }
}

// Reads one value; with decode false only skips it and answers null.
Value Get(const std::string& in, std::size_t& pos, bool decode) {
  if (pos >= in.size()) throw DatabaseError(FailureKind::kDamaged, "A stored row is damaged");
  char tag = in[pos++];
  switch (tag) {
    case kNull: return Value();
    case kInteger: return Value(static_cast<std::int64_t>(GetFixed(in, pos)));
    case kDouble: {
      std::uint64_t bits = GetFixed(in, pos);
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return Value(d);
    }
    case kDate: return Value(platform::Date{static_cast<std::int64_t>(GetFixed(in, pos))});
    case kDateMilliseconds: {
      const auto seconds = static_cast<std::int64_t>(GetFixed(in, pos));
      const std::uint64_t milliseconds = GetFixed(in, pos);
      // Put writes zero milliseconds as kDate, so accepting zero here would give one date two
      // encodings.
      if (milliseconds == 0 || milliseconds > 999) throw DatabaseError(FailureKind::kDamaged, "A stored row is damaged");
      return Value(platform::Date{seconds, static_cast<std::int32_t>(milliseconds)});
    }
    case kText:
    case kGeometry: {
      std::size_t n = GetFixed(in, pos);
      // Subtracting avoids the overflow that pos + n could have with a huge length; pos never
      // exceeds the size here.
      if (n > in.size() - pos) throw DatabaseError(FailureKind::kDamaged, "A stored row is damaged");
      std::size_t start = pos;
      pos += n;
      // pos is already past the payload, so skipping neither copies the bytes nor parses a
      // geometry.
      if (!decode) return Value();
      std::string bytes = in.substr(start, n);
      if (tag == kText) return Value(std::move(bytes));
      return Value(GeometryFromWKB(bytes));
    }
    default: throw DatabaseError(FailureKind::kDamaged, "A stored row is damaged");
  }
}

}  // namespace

std::string EncodeRow(const ClassDef& def, const std::vector<Value>& values) {
  std::string out;
  for (std::size_t i = 0; i < def.fields.size(); ++i) {
    if (static_cast<int>(i) == def.oid_index) continue;
    // Values missing at the end are written as explicit nulls.
    Put(out, i < values.size() ? values[i] : Value());
  }
  return out;
}

std::vector<Value> DecodeRow(const ClassDef& def, const std::string& content) {
  std::vector<Value> values(def.fields.size());
  std::size_t pos = 0;
  for (std::size_t i = 0; i < def.fields.size(); ++i) {
    if (static_cast<int>(i) == def.oid_index) continue;
    // Ending between two fields is valid; ending inside a value makes Get throw.
    if (pos >= content.size()) break;  // fields added later read as null
    values[i] = Get(content, pos, true);
  }
  return values;
}

std::string EncodeValue(const Value& value) {
  std::string out;
  Put(out, value);
  return out;
}

// The result includes the tag, so it can be compared directly with EncodeValue's. The object-ID
// field, or an index out of range, gives the encoded null.
std::string EncodedFieldValue(const ClassDef& def, const std::string& content, int field_index) {
  std::size_t pos = 0;
  for (int i = 0; i < static_cast<int>(def.fields.size()); ++i) {
    if (i == def.oid_index) continue;
    if (pos >= content.size()) return EncodeValue(Value());
    std::size_t start = pos;
    Get(content, pos, false);
    if (i == field_index) return content.substr(start, pos - start);
  }
  return EncodeValue(Value());
}

std::vector<std::string> SplitFields(const ClassDef& def, const std::string& content) {
  std::vector<std::string> fields(def.fields.size());
  std::size_t pos = 0;
  for (std::size_t i = 0; i < def.fields.size(); ++i) {
    if (static_cast<int>(i) == def.oid_index) continue;
    if (pos >= content.size()) {
      fields[i] = EncodeValue(Value());  // fields added later read as null
      continue;
    }
    const std::size_t start = pos;
    Get(content, pos, false);
    fields[i] = content.substr(start, pos - start);
  }
  return fields;
}

// The pieces are already encoded, so joining them is plain concatenation. Whatever stands at the
// object-ID position is ignored.
std::string JoinFields(const ClassDef& def, const std::vector<std::string>& fields) {
  std::string out;
  for (std::size_t i = 0; i < def.fields.size(); ++i)
    if (static_cast<int>(i) != def.oid_index) out += i < fields.size() ? fields[i] : EncodeValue(Value());
  return out;
}

Value DecodeFieldValue(const ClassDef& def, const std::string& content, int field_index) {
  const std::string encoded = EncodedFieldValue(def, content, field_index);
  std::size_t pos = 0;
  return Get(encoded, pos, true);
}

}  // namespace geodb
