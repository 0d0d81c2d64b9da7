#include "geodb/storage/postgres/postgres_driver.h"

#include "geodb/failure.h"
#include "geodb/location_secrets.h"
#include "quillmark/platform/codes.h"
#include "quillmark/platform/object.h"

namespace geodb {

using quillmark::platform::PlatformError;

namespace {

// The notices kept for the next failure to name (the newest ones).
constexpr std::size_t kKeptNotices = 16;

// Whether an error's SQLSTATE says the server ended the connection: a
// connection exception, or an administrator's or a crash's shutdown.
bool EndsTheConnection(const std::string& code) {
  return code.starts_with("08") || code == "57P01" || code == "57P02" || code == "57P03";
}

// The kind of a server error that leaves the connection usable.
FailureKind KindOfServerError(const std::string& code) {
  if (code == "55P03" || code == "40P01") return FailureKind::kBusy;  // lock_not_available, deadlock_detected
  if (code == "42501") return FailureKind::kAccessRefused;            // insufficient_privilege
  if (code == "25006") return FailureKind::kReadOnlyServer;           // read_only_sql_transaction
  if (code == "XX001" || code == "XX002") return FailureKind::kDamaged;  // data_corrupted, index_corrupted
  return FailureKind::kOther;
}

std::string Trimmed(std::string message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return message;
}

}  // namespace

std::string QuotedIdentifier(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

void PgConnection::Connect(const std::string& location) {
  conn_ = PQconnectdb(location.c_str());
  if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
    // libpq quotes the part of a location it cannot read, password and all.
    std::string message = conn_ ? WithoutSecretsOf(location, Trimmed(PQerrorMessage(conn_))) : "out of memory";
    Close();
    throw PlatformError("Cannot connect to the database " + shown_ + ": " + message);
  }
  PQsetNoticeReceiver(conn_, &PgConnection::ReceiveNotice, this);
}

void PgConnection::Close() {
  if (conn_) PQfinish(conn_);
  conn_ = nullptr;
}

ResultRows PgConnection::Run(const char* sql, const Params& params) {
  const auto [it, first_use] = prepared_.try_emplace(sql);
  if (first_use) return RunOnce(sql, params);
  if (it->second.empty()) {
    std::string name = "q" + std::to_string(++statements_);
    ResultPtr r(PQprepare(conn_, name.c_str(), sql, params.Count(), params.Types()));
    Check(r.get(), PGRES_COMMAND_OK);
    it->second = std::move(name);
  }
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
  params.Fill(values, lengths, formats);
  ResultPtr r(PQexecPrepared(conn_, it->second.c_str(), params.Count(), values.data(), lengths.data(),
                             formats.data(), 1));
  if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) Check(r.get(), PGRES_TUPLES_OK);
  return ResultRows(std::move(r));
}

ResultRows PgConnection::RunOnce(const std::string& sql, const Params& params) {
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
  params.Fill(values, lengths, formats);
  ResultPtr r(PQexecParams(conn_, sql.c_str(), params.Count(), params.Types(), values.data(), lengths.data(),
                           formats.data(), 1));
  if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) Check(r.get(), PGRES_TUPLES_OK);
  return ResultRows(std::move(r));
}

void PgConnection::ForEachRowInTransaction(const char* sql, const Params& params,
                                           const std::function<bool(const ResultRows&, int)>& fn) {
  // Named by a counter of this connection: passes may nest.
  const std::string cursor = "qm_pass_" + std::to_string(++cursors_);
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
  params.Fill(values, lengths, formats);
  const std::string declare = "DECLARE " + cursor + " NO SCROLL CURSOR FOR " + sql;
  ResultPtr declared(PQexecParams(conn_, declare.c_str(), params.Count(), params.Types(), values.data(),
                                  lengths.data(), formats.data(), 1));
  Check(declared.get(), PGRES_COMMAND_OK);
  const auto fetch = [&](int count) { return "FETCH " + std::to_string(count) + " FROM " + cursor; };
  bool more = true;
  int wanted = kFirstFetchRows;
  while (more) {
    ResultPtr batch(PQexecParams(conn_, fetch(wanted).c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1));
    Check(batch.get(), PGRES_TUPLES_OK);
    const ResultRows rows(std::move(batch));
    const int fetched = rows.Count();
    for (int i = 0; i < fetched && more; ++i) more = fn(rows, i);
    if (fetched < wanted) break;  // the result's end
    wanted = kFetchRows;
  }
  Exec("CLOSE " + cursor);
}

void PgConnection::Exec(const std::string& sql) {
  ResultPtr r(PQexec(conn_, sql.c_str()));
  Check(r.get(), r && PQresultStatus(r.get()) == PGRES_TUPLES_OK ? PGRES_TUPLES_OK : PGRES_COMMAND_OK);
}

void PgConnection::Check(PGresult* r, ExecStatusType expected) {
  if (r && PQresultStatus(r) == expected) return;
  const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  const std::string code = state ? state : "";
  const char* primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  if (PQstatus(conn_) != CONNECTION_OK || EndsTheConnection(code)) {
    const bool committing = committing_;
    if (on_lost_) on_lost_();  // the server rolled back and released the marks
    throw DatabaseError(FailureKind::kLostConnection,
                        "The connection to the database " + shown_ + " was lost" +
                            (committing ? " while a change was being committed" : "") + " (" +
                            LostReason(primary) + ")" +
                            (committing ? "; whether the change was saved is known only once it is read again"
                                        : ""));
  }
  const FailureKind kind = KindOfServerError(code);
  if (kind == FailureKind::kBusy)
    throw DatabaseError(kind, "The database is busy: another editor holds its write lock");
  // A server that became read-only since the connection was made (a
  // primary turned standby).
  if (kind == FailureKind::kReadOnlyServer)
    throw DatabaseError(kind, "The server of the database " + shown_ + " only reads (" +
                                  (primary ? std::string(primary) : Trimmed(PQerrorMessage(conn_))) +
                                  "); run the command against the primary server");
  if (kind == FailureKind::kAccessRefused)
    throw DatabaseError(kind,
                        std::string("The server refused: ") + (primary ? primary : Trimmed(PQerrorMessage(conn_))),
                        quillmark::platform::kAccessRefusedErrorNumber);
  throw DatabaseError(kind,
                      std::string("Database error: ") + (primary ? primary : Trimmed(PQerrorMessage(conn_))));
}

// What the server said when it ended the connection: the failed
// statement's own error, or the error it sent while the connection was
// idle (which arrives as a notice); otherwise the first line of libpq's
// account, without the severity libpq puts before the server's words
// ("FATAL:  ").
std::string PgConnection::LostReason(const char* primary) const {
  if (primary) return primary;
  for (auto notice = notices_.rbegin(); notice != notices_.rend(); ++notice)
    if (notice->severity == "FATAL" || notice->severity == "PANIC" || notice->severity == "ERROR")
      return notice->message;
  std::string account = Trimmed(PQerrorMessage(conn_));
  account = account.substr(0, account.find('\n'));
  if (const auto severity = account.find(":  "); severity != std::string::npos && severity < 16)
    account.erase(0, severity + 3);
  return account;
}

// libpq's notice receiver: keeps the newest notices for the next failure
// or vacuum to read.
void PgConnection::ReceiveNotice(void* self, const PGresult* notice) {
  auto& notices = static_cast<PgConnection*>(self)->notices_;
  const char* severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
  const char* message = PQresultErrorField(notice, PG_DIAG_MESSAGE_PRIMARY);
  notices.push_back({severity ? severity : "", message ? message : Trimmed(PQresultErrorMessage(notice))});
  if (notices.size() > kKeptNotices) notices.pop_front();
}

}  // namespace geodb
