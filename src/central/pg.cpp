// SPDX-License-Identifier: MIT
#include "central/pg.h"

#include <cstring>

namespace kalivor::central {

std::string maskedUrl(std::string_view url) {
  std::string out(url);
  // postgresql://user:secret@host -> postgresql://user:***@host
  if (const auto scheme = out.find("://"); scheme != std::string::npos) {
    const auto at = out.find('@', scheme + 3);
    const auto slash = out.find('/', scheme + 3);
    if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
      const auto colon = out.find(':', scheme + 3);
      if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "***");
    }
  }
  // ...?password=secret&... and key=value strings: password=secret
  for (std::size_t pos = 0; (pos = out.find("password=", pos)) != std::string::npos;) {
    const std::size_t from = pos + std::strlen("password=");
    std::size_t to = out.find_first_of("& ", from);
    if (to == std::string::npos) to = out.size();
    out.replace(from, to - from, "***");
    pos = from + 3;
  }
  return out;
}

bool PgConnection::connect(const std::string& url) {
  close();
  error_.clear();
  // Defaults first: libpq lets later entries override earlier ones, and the expanded URL comes
  // last, so whatever the user wrote in it holds.
  const char* keys[] = {"connect_timeout", "keepalives_idle", "keepalives_interval",
                        "keepalives_count", "tcp_user_timeout", "application_name",
                        "dbname", "client_encoding", nullptr};
  const char* values[] = {"10", "10", "5", "3", "30000", "kalivor", url.c_str(), "UTF8", nullptr};
  conn_ = PQconnectdbParams(keys, values, 1);
  if (conn_ == nullptr) {
    error_ = "out of memory while connecting";
    return false;
  }
  if (PQstatus(conn_) != CONNECTION_OK) {
    setError("connect to " + maskedUrl(url), nullptr);
    close();
    return false;
  }
  // Notices (e.g. "relation already exists, skipping") are not for the user's terminal.
  PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
  return true;
}

void PgConnection::close() {
  if (conn_ != nullptr) PQfinish(conn_);
  conn_ = nullptr;
}

bool PgConnection::ok() const { return conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK; }

void PgConnection::setError(std::string_view what, const PGresult* result) {
  std::string cause;
  if (result != nullptr) cause = PQresultErrorMessage(result);
  if (cause.empty() && conn_ != nullptr) cause = PQerrorMessage(conn_);
  while (!cause.empty() && (cause.back() == '\n' || cause.back() == ' ')) cause.pop_back();
  // libpq's messages can span lines (DETAIL, a second host); one line reads better in a status.
  for (char& c : cause) {
    if (c == '\n') c = ' ';
  }
  if (cause.empty()) cause = "no answer from the server";
  error_ = "cannot " + std::string(what) + ": " + cause;
}

PgResult PgConnection::exec(const std::string& sql,
                            const std::vector<std::optional<std::string>>& params) {
  error_.clear();
  if (conn_ == nullptr) {
    error_ = "not connected";
    return nullptr;
  }
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  PgResult r(PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                          values.data(), nullptr, nullptr, 0));
  const ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    setError("run a query on the central database", r.get());
    return nullptr;
  }
  return r;
}

bool PgConnection::run(const std::string& sql) {
  error_.clear();
  if (conn_ == nullptr) {
    error_ = "not connected";
    return false;
  }
  PgResult r(PQexec(conn_, sql.c_str()));
  const ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    setError("run a query on the central database", r.get());
    return false;
  }
  return true;
}

bool PgConnection::copyIn(const std::string& copySql, std::string_view data) {
  error_.clear();
  if (conn_ == nullptr) {
    error_ = "not connected";
    return false;
  }
  PgResult start(PQexec(conn_, copySql.c_str()));
  if (!start || PQresultStatus(start.get()) != PGRES_COPY_IN) {
    setError("send scans to the central database", start.get());
    return false;
  }
  bool sent = PQputCopyData(conn_, data.data(), static_cast<int>(data.size())) == 1;
  sent = PQputCopyEnd(conn_, sent ? nullptr : "the data could not be sent") == 1 && sent;
  bool good = sent;
  std::string firstError;
  while (PGresult* raw = PQgetResult(conn_)) {
    PgResult r(raw);
    if (PQresultStatus(raw) != PGRES_COMMAND_OK && good) {
      setError("send scans to the central database", raw);
      firstError = error_;
      good = false;
    }
  }
  if (!sent && firstError.empty()) setError("send scans to the central database", nullptr);
  return good;
}

std::string cell(const PGresult* r, int row, int column) {
  return std::string(PQgetvalue(r, row, column),
                     static_cast<std::size_t>(PQgetlength(r, row, column)));
}

bool isNull(const PGresult* r, int row, int column) { return PQgetisnull(r, row, column) != 0; }

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
std::size_t utf8Length(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = 0;
  unsigned min = 0;
  unsigned cp = 0;
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) { n = 2; cp = b & 0x1F; min = 0x80; }
  else if ((b & 0xF0) == 0xE0) { n = 3; cp = b & 0x0F; min = 0x800; }
  else if ((b & 0xF8) == 0xF0) { n = 4; cp = b & 0x07; min = 0x10000; }
  else return 0;
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

void appendCopyField(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      // The server refuses a whole batch over one byte that is no UTF-8, and a refused batch would
      // block every later scan: such a byte becomes U+FFFD.
      const std::size_t n = utf8Length(text, i);
      if (n == 0) {
        out += "\uFFFD";
      } else {
        out.append(text.substr(i, n));
        i += n - 1;
      }
      continue;
    }
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\0': break;  // PostgreSQL text cannot hold NUL
      default: out += c;
    }
  }
}

}  // namespace kalivor::central
