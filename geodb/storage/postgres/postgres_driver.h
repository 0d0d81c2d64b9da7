// The PostgreSQL driver wrapper: one libpq connection, its prepared
// statements, binary parameters and results, passes over large results
// through cursors, the server's notices, and its errors as the engine's
// kinds of failure (a lost connection reported with the server's reason).
#pragma once

#include <arpa/inet.h>
#include <endian.h>
#include <libpq-fe.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "geodb/internals.h"
#include "geodb/storage/storage.h"

namespace geodb {

// Type OIDs of the parameters (fixed by the server's catalog).
inline constexpr Oid kInt4Type = 23;
inline constexpr Oid kInt8Type = 20;
inline constexpr Oid kTextType = 25;
inline constexpr Oid kByteaType = 17;
inline constexpr Oid kInt4ArrayType = 1007;
inline constexpr Oid kInt8ArrayType = 1016;
inline constexpr Oid kTextArrayType = 1009;
inline constexpr Oid kByteaArrayType = 1001;
inline constexpr Oid kFloat8Type = 701;
inline constexpr Oid kFloat8ArrayType = 1022;

// The rows a pass over a large result fetches at a time, after a first
// fetch of kFirstFetchRows, so that a pass its caller stops early (the
// first rows of a class) waits for a few rows only.
inline constexpr int kFetchRows = 10000;
inline constexpr int kFirstFetchRows = 100;

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

inline void PutNetwork32(std::string& out, std::uint32_t v) {
  const std::uint32_t be = htonl(v);
  out.append(reinterpret_cast<const char*>(&be), sizeof be);
}
inline void PutNetwork64(std::string& out, std::uint64_t v) {
  const std::uint64_t be = htobe64(v);
  out.append(reinterpret_cast<const char*>(&be), sizeof be);
}

// A one-dimensional array parameter in the server's binary form (a header
// naming the element type, then each element's length and bytes; -1 for a
// null), built one element at a time.
class ArrayParam {
 public:
  explicit ArrayParam(Oid element) : element_(element) {}
  void Int4(std::int32_t v) {
    PutNetwork32(elements_, 4);
    PutNetwork32(elements_, static_cast<std::uint32_t>(v));
    ++count_;
  }
  void Int8(std::int64_t v) {
    PutNetwork32(elements_, 8);
    PutNetwork64(elements_, static_cast<std::uint64_t>(v));
    ++count_;
  }
  // A float8 element: its IEEE bits, as an int8's are sent.
  void Float8(double v) { Int8(std::bit_cast<std::int64_t>(v)); }
  void Bytes(std::string_view v) {
    PutNetwork32(elements_, static_cast<std::uint32_t>(v.size()));
    elements_.append(v);
    ++count_;
  }
  void Null() {
    PutNetwork32(elements_, static_cast<std::uint32_t>(-1));
    has_null_ = true;
    ++count_;
  }
  std::string Encoded() const {
    std::string out;
    PutNetwork32(out, 1);  // dimensions
    PutNetwork32(out, has_null_ ? 1 : 0);
    PutNetwork32(out, element_);
    PutNetwork32(out, count_);
    PutNetwork32(out, 1);  // lower bound
    return out + elements_;
  }

 private:
  Oid element_;
  std::string elements_;
  std::uint32_t count_ = 0;
  bool has_null_ = false;
};

// The bound values of one statement, in binary form.
class Params {
 public:
  Params& Int(std::int64_t v) {
    std::uint64_t be = htobe64(static_cast<std::uint64_t>(v));
    return Add(kInt8Type, std::string(reinterpret_cast<const char*>(&be), sizeof be));
  }
  template <class Tag>
  Params& Int(Id<Tag> id) {
    return Int(id.value);
  }
  Params& Float8(double v) {
    std::uint64_t be = htobe64(std::bit_cast<std::uint64_t>(v));
    return Add(kFloat8Type, std::string(reinterpret_cast<const char*>(&be), sizeof be));
  }
  Params& Text(const std::string& v) { return Add(kTextType, v); }
  Params& Array(Oid array_type, const ArrayParam& v) { return Add(array_type, v.Encoded()); }
  Params& Bytes(const std::string& v) { return Add(kByteaType, v); }
  Params& Null(Oid type) {
    types_.push_back(type);
    values_.emplace_back();
    null_.push_back(true);
    return *this;
  }

  int Count() const { return static_cast<int>(types_.size()); }
  const Oid* Types() const { return types_.data(); }
  // Pointers into the values, valid while this object lives unchanged.
  void Fill(std::vector<const char*>& values, std::vector<int>& lengths, std::vector<int>& formats) const {
    for (std::size_t i = 0; i < values_.size(); ++i) {
      values.push_back(null_[i] ? nullptr : values_[i].data());
      lengths.push_back(static_cast<int>(values_[i].size()));
      formats.push_back(1);
    }
  }

 private:
  Params& Add(Oid type, std::string value) {
    types_.push_back(type);
    values_.push_back(std::move(value));
    null_.push_back(false);
    return *this;
  }
  std::vector<Oid> types_;
  std::vector<std::string> values_;
  std::vector<bool> null_;
};

// A result in binary form: integers arrive in network byte order.
class ResultRows {
 public:
  explicit ResultRows(ResultPtr result) : result_(std::move(result)) {}
  int Count() const { return PQntuples(result_.get()); }
  bool IsNull(int row, int col) const { return PQgetisnull(result_.get(), row, col) != 0; }
  std::int64_t Int(int row, int col) const {
    const char* p = PQgetvalue(result_.get(), row, col);
    switch (PQgetlength(result_.get(), row, col)) {
      case 1: return *p != 0;
      case 2: { std::uint16_t v; std::memcpy(&v, p, 2); return static_cast<std::int16_t>(ntohs(v)); }
      case 4: { std::uint32_t v; std::memcpy(&v, p, 4); return static_cast<std::int32_t>(ntohl(v)); }
      case 8: { std::uint64_t v; std::memcpy(&v, p, 8); return static_cast<std::int64_t>(be64toh(v)); }
      default: return 0;  // NULL
    }
  }
  StateId State(int row, int col) const { return StateId(Int(row, col)); }
  Revision Rev(int row, int col) const { return Revision(Int(row, col)); }
  double Float8(int row, int col) const {
    std::uint64_t v;
    std::memcpy(&v, PQgetvalue(result_.get(), row, col), 8);
    return std::bit_cast<double>(be64toh(v));
  }
  std::string Bytes(int row, int col) const {
    return std::string(PQgetvalue(result_.get(), row, col), PQgetlength(result_.get(), row, col));
  }

 private:
  ResultPtr result_;
};

// A notice of the server (a warning, or the reason it gives before it ends
// the connection).
struct PgNotice {
  std::string severity;  // not translated: "WARNING", "FATAL", ...
  std::string message;
};

// An identifier as SQL names it: in double quotes, each quote doubled.
std::string QuotedIdentifier(const std::string& name);

class PgConnection {
 public:
  // shown: the location as failures name it.
  explicit PgConnection(std::string shown) : shown_(std::move(shown)) {}
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;
  ~PgConnection() { Close(); }

  // Connects to location, handed to libpq unchanged; fails naming shown.
  void Connect(const std::string& location);
  void Close();
  bool Usable() const { return conn_ && PQstatus(conn_) == CONNECTION_OK; }
  // The server process ID libpq was told at connecting (a pooler's own
  // number when one is in between).
  std::int64_t BackendPid() const { return PQbackendPID(conn_); }
  const std::string& shown() const { return shown_; }

  // Runs a statement (a string that lives as long as the connection) with
  // binary parameters and binary results: at its first use as it is, parsed
  // in the same round trip; prepared on the connection at its second, so
  // that a short-lived program does not pay a round trip to prepare each
  // statement it runs once.
  ResultRows Run(const char* sql, const Params& params);
  // Runs a statement made for this one call (its identifiers quoted with
  // QuotedIdentifier), unprepared, with binary parameters and results.
  ResultRows RunOnce(const std::string& sql, const Params& params);
  // Runs sql, one statement or several separated by semicolons in one
  // round trip (without parameters); the last may answer rows, which are
  // dropped.
  void Exec(const std::string& sql);
  // Runs sql and lets any failure pass (ending a transaction, or a lock at
  // closing).
  void ExecIgnoringFailure(const std::string& sql) { ResultPtr ignored(PQexec(conn_, sql.c_str())); }
  // Hands fn each row of a query, fetched kFetchRows at a time through a
  // cursor on the server, in the open transaction; fn may run other
  // statements meanwhile, and answers whether to go on: no more is fetched
  // once it says no.
  void ForEachRowInTransaction(const char* sql, const Params& params,
                               const std::function<bool(const ResultRows&, int)>& fn);

  // The newest notices of the server (at most kKeptNotices).
  std::deque<PgNotice>& notices() { return notices_; }
  // While a commit runs: a connection lost then leaves unknown whether the
  // change was saved, and its failure says so.
  void SetCommitting(bool committing) { committing_ = committing; }
  // What the owner forgets when the connection is lost: the server rolled
  // back its transaction and released its locks.
  void OnLost(std::function<void()> forget) { on_lost_ = std::move(forget); }

 private:
  void Check(PGresult* r, ExecStatusType expected);
  std::string LostReason(const char* primary) const;
  static void ReceiveNotice(void* self, const PGresult* notice);

  std::string shown_;
  PGconn* conn_ = nullptr;
  std::deque<PgNotice> notices_;  // the newest kKeptNotices
  bool committing_ = false;
  std::function<void()> on_lost_;
  std::uint64_t cursors_ = 0;
  std::uint64_t statements_ = 0;  // prepared so far
  // SQL text -> statement name, empty while the statement was run once.
  std::map<const char*, std::string> prepared_;
};

}  // namespace geodb
