// SPDX-License-Identifier: MIT
#include "central/pg.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kalivor::central {
namespace {

// How long one wait for the socket lasts before the cancel flag is looked at again.
constexpr int kSliceMs = 50;

// The connect time-out in effect, by libpq's rule (at least 2 s; 0 or none: no limit), in ms.
std::int64_t connectTimeoutMs(PGconn* conn) {
  std::int64_t seconds = 0;
  if (PQconninfoOption* options = PQconninfo(conn)) {
    for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
      if (std::strcmp(o->keyword, "connect_timeout") == 0 && o->val != nullptr) {
        seconds = std::atoll(o->val);
      }
    }
    PQconninfoFree(options);
  }
  return seconds <= 0 ? 0 : std::max<std::int64_t>(seconds, 2) * 1000;
}

// The connect time-out is the network's: counted in real time whatever clock the caller runs on.
Clock& networkClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace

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
  cancelled_ = false;
  // Defaults first: libpq lets later entries override earlier ones, and the expanded URL comes
  // last, so whatever the user wrote in it holds.
  const char* keys[] = {"connect_timeout", "keepalives_idle", "keepalives_interval",
                        "keepalives_count", "tcp_user_timeout", "application_name",
                        "dbname", "client_encoding", nullptr};
  const char* values[] = {"10", "10", "5", "3", "30000", "kalivor", url.c_str(), "UTF8", nullptr};
  // libpq's own connect would block the calling thread until the time-out; polled, a cancel
  // ends it at once.
  conn_ = PQconnectStartParams(keys, values, 1);
  if (conn_ == nullptr) {
    error_ = "out of memory while connecting";
    return false;
  }
  const std::string what = "connect to " + maskedUrl(url);
  const std::int64_t timeout = connectTimeoutMs(conn_);
  const LocalMs deadline = timeout > 0 ? networkClock().now() + timeout : 0;
  PostgresPollingStatusType state =
      PQstatus(conn_) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK) {
    if (state == PGRES_POLLING_FAILED) {
      setError(what, nullptr);
      close();
      return false;
    }
    const Wait w = waitSocket(state == PGRES_POLLING_WRITING ? POLLOUT : POLLIN, deadline);
    if (w != Wait::Ready) return failWait(w, what);
    state = PQconnectPoll(conn_);
  }
  // Queries are sent and awaited without blocking too, for the same reason.
  if (PQsetnonblocking(conn_, 1) != 0) {
    setError(what, nullptr);
    close();
    return false;
  }
  // Notices (e.g. "relation already exists, skipping") are not for the user's terminal.
  PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
  return true;
}

PgConnection::Wait PgConnection::waitSocket(short events, LocalMs deadline) {
  for (;;) {
    if (cancel_ != nullptr && cancel_->load()) return Wait::Cancelled;
    std::int64_t slice = kSliceMs;
    if (deadline != 0) {
      const std::int64_t left = deadline - networkClock().now();
      if (left <= 0) return Wait::TimedOut;
      slice = std::min(slice, left);
    }
    const int fd = PQsocket(conn_);
    if (fd < 0) return Wait::Failed;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(slice));
    // An error or a hang-up counts as ready: libpq reads it and says what happened.
    if (n > 0) return Wait::Ready;
    if (n < 0 && errno != EINTR) return Wait::Failed;
  }
}

bool PgConnection::failWait(Wait why, std::string_view what) {
  if (why == Wait::Cancelled) {
    cancelled_ = true;
    error_ = "cannot " + std::string(what) + ": stopped before the server answered";
  } else if (why == Wait::TimedOut) {
    error_ = "cannot " + std::string(what) + ": timeout expired";
  } else {
    setError(what, nullptr);
  }
  close();
  return false;
}

bool PgConnection::flush(std::string_view what) {
  for (;;) {
    const int r = PQflush(conn_);
    if (r == 0) return true;
    if (r < 0) {
      setError(what, nullptr);
      return false;
    }
    // The server may be answering meanwhile (an error): read it, or neither side moves.
    const Wait w = waitSocket(POLLOUT | POLLIN, 0);
    if (w != Wait::Ready) return failWait(w, what);
    if (PQconsumeInput(conn_) == 0) {
      setError(what, nullptr);
      return false;
    }
  }
}

bool PgConnection::awaitResult(std::string_view what) {
  while (PQisBusy(conn_) != 0) {
    const Wait w = waitSocket(POLLIN, 0);
    if (w != Wait::Ready) return failWait(w, what);
    if (PQconsumeInput(conn_) == 0) {
      setError(what, nullptr);
      return false;
    }
  }
  return true;
}

PgResult PgConnection::collect(std::string_view what) {
  if (!flush(what)) return nullptr;
  PgResult last;
  bool good = true;
  for (;;) {
    if (!awaitResult(what)) return nullptr;
    PgResult r(PQgetResult(conn_));
    if (!r) break;
    const ExecStatusType status = PQresultStatus(r.get());
    if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
      // No statement of ours asks for this; the connection cannot go on from here.
      error_ = "cannot " + std::string(what) + ": unexpected COPY";
      close();
      return nullptr;
    }
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && good) {
      setError(what, r.get());
      good = false;
    }
    last = std::move(r);
  }
  if (!good) return nullptr;
  if (!last) setError(what, nullptr);
  return last;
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
  cancelled_ = false;
  if (conn_ == nullptr) {
    error_ = "not connected";
    return nullptr;
  }
  const std::string_view what = "run a query on the central database";
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  if (PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                        values.data(), nullptr, nullptr, 0) == 0) {
    setError(what, nullptr);
    return nullptr;
  }
  return collect(what);
}

bool PgConnection::run(const std::string& sql) {
  error_.clear();
  cancelled_ = false;
  if (conn_ == nullptr) {
    error_ = "not connected";
    return false;
  }
  const std::string_view what = "run a query on the central database";
  if (PQsendQuery(conn_, sql.c_str()) == 0) {
    setError(what, nullptr);
    return false;
  }
  return collect(what) != nullptr;
}

bool PgConnection::copyIn(const std::string& copySql, std::string_view data) {
  error_.clear();
  cancelled_ = false;
  if (conn_ == nullptr) {
    error_ = "not connected";
    return false;
  }
  const std::string_view what = "send scans to the central database";
  if (PQsendQuery(conn_, copySql.c_str()) == 0) {
    setError(what, nullptr);
    return false;
  }
  if (!flush(what) || !awaitResult(what)) return false;
  PgResult start(PQgetResult(conn_));
  if (!start || PQresultStatus(start.get()) != PGRES_COPY_IN) {
    setError(what, start.get());
    const std::string refused = error_;
    // What else the server answered, so the connection can take the next statement.
    while (conn_ != nullptr && awaitResult(what)) {
      PgResult rest(PQgetResult(conn_));
      if (!rest) break;
    }
    if (!cancelled_) error_ = refused;
    return false;
  }
  // Non-blocking: 0 means libpq's buffer is full until some of it went out.
  int put = 0;
  while ((put = PQputCopyData(conn_, data.data(), static_cast<int>(data.size()))) == 0) {
    if (!flush(what)) return false;
  }
  const bool sent = put == 1;
  int end = 0;
  while ((end = PQputCopyEnd(conn_, sent ? nullptr : "the data could not be sent")) == 0) {
    if (!flush(what)) return false;
  }
  if (end < 0) {
    setError(what, nullptr);
    return false;
  }
  if (collect(what) == nullptr) return false;
  if (!sent) {
    setError(what, nullptr);
    return false;
  }
  return true;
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
