// SPDX-License-Identifier: MIT
#include "central/pg.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace kalivor::central {
namespace {

// How long one wait for the socket lasts before the cancel flag is looked at again.
constexpr int kSliceMs = 50;
// Seconds a connect may take when the URL does not say.
constexpr const char* kConnectTimeout = "10";

// The connect time-out in effect, by libpq's rule (at least 2 s; 0 or none: no limit), in ms;
// `text` is the setting (ours when the URL has none).
std::int64_t connectTimeoutMs(const char* text) {
  const std::int64_t seconds = std::atoll(text);
  return seconds <= 0 ? 0 : std::max<std::int64_t>(seconds, 2) * 1000;
}

// The connect time-out is the network's: counted in real time whatever clock the caller runs on.
Clock& networkClock() {
  static SystemClock clock;
  return clock;
}

// One lookup on a thread of its own. The thread owns a share of this, so whoever started it may
// stop waiting at any time and go: the answer then lands here and goes with the last share.
struct Lookup {
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  HostAddresses result;
};

// The resolver in use and the lookups under way. A connect that finds its name still being looked
// up (an earlier connect stopped waiting for it) waits for that answer rather than starting another
// thread: a name service that never answers costs one thread per name, not one per retry. A new
// resolver starts a new generation, whose lookups are its own.
struct Resolving {
  std::mutex mutex;
  HostResolver resolver;  // empty: the system's
  std::uint64_t generation = 0;
  std::map<std::pair<std::uint64_t, std::string>, std::weak_ptr<Lookup>> underWay;
};
// Never destroyed: a lookup thread may still be running while the program exits.
Resolving& resolving() {
  static auto* r = new Resolving;
  return *r;
}
std::atomic<int> gLookupsRunning{0};

std::shared_ptr<Lookup> startLookup(const std::string& host) {
  Resolving& all = resolving();
  std::lock_guard lock(all.mutex);
  const auto key = std::make_pair(all.generation, host);
  if (auto running = all.underWay[key].lock()) return running;
  auto lookup = std::make_shared<Lookup>();
  HostResolver resolver = all.resolver ? all.resolver : HostResolver(systemResolve);
  ++gLookupsRunning;
  try {
    std::thread([lookup, resolver = std::move(resolver), key]() mutable {
      HostAddresses found;
      try {
        found = resolver(key.second);
      } catch (const std::exception& e) {
        found.error = e.what();
      }
      {
        std::lock_guard done(lookup->mutex);
        lookup->result = std::move(found);
        lookup->done = true;
      }
      lookup->answered.notify_all();
      {
        Resolving& all = resolving();
        std::lock_guard under(all.mutex);
        if (const auto it = all.underWay.find(key);
            it != all.underWay.end() && it->second.lock() == lookup) {
          all.underWay.erase(it);
        }
      }
      // Everything of ours is let go before the count says so.
      lookup.reset();
      resolver = nullptr;
      --gLookupsRunning;
    }).detach();
  } catch (const std::system_error& e) {
    --gLookupsRunning;
    lookup->done = true;
    lookup->result.error = std::string("cannot start the lookup: ") + e.what();
    return lookup;
  }
  all.underWay[key] = lookup;
  return lookup;
}

// libpq splits host and port lists at every comma.
std::vector<std::string> splitList(const std::string& s) {
  std::vector<std::string> out;
  for (std::size_t from = 0;;) {
    const std::size_t comma = s.find(',', from);
    out.push_back(s.substr(from, comma - from));
    if (comma == std::string::npos) return out;
    from = comma + 1;
  }
}

std::string joinList(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += items[i];
  }
  return out;
}

// A Unix socket folder (libpq also takes '@' for an abstract socket); empty: the default one.
bool isSocketHost(const std::string& host) {
  return host.empty() || host[0] == '/' || host[0] == '@';
}

// Numeric addresses need no name service, and getaddrinfo never asks one for them.
bool isNumericHost(const std::string& host) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (found != nullptr) ::freeaddrinfo(found);
  return rc == 0;
}

// Given an address, libpq names only the address in its messages; the name the user wrote reads
// better beside it: server at "db1" (192.0.2.7), port 5432.
void nameAddresses(std::string& error, const std::vector<std::string>& names,
                   const std::vector<std::string>& addresses,
                   const std::vector<std::string>& ports) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& address = addresses[i];
    if (address.empty() || address == names[i]) continue;
    std::string port = ", port ";
    if (!ports.empty() && !ports[i].empty()) port += ports[i] + ' ';
    const std::string bare = "server at \"" + address + "\"" + port;
    const std::string named = "server at \"" + names[i] + "\" (" + address + ")" + port;
    for (std::size_t at = 0; (at = error.find(bare, at)) != std::string::npos;) {
      error.replace(at, bare.size(), named);
      at += named.size();
    }
  }
}

// Where a connect goes, read from the URL (and libpq's environment, as libpq reads it) before
// libpq is given it.
struct Target {
  std::int64_t timeoutMs = 0;
  std::vector<std::string> hosts;  // empty: nothing for us to look up
  std::vector<std::string> ports;  // one per host, or empty: the port setting stays as it is
};

Target targetOf(const std::string& url) {
  Target t;
  PQconninfoOption* options = nullptr;
  // As libpq tells a connection string from a plain database name.
  if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0 ||
      url.find('=') != std::string::npos) {
    char* parseError = nullptr;
    options = PQconninfoParse(url.c_str(), &parseError);
    PQfreemem(parseError);
    // libpq refuses it with its own message.
    if (options == nullptr) return t;
  }
  auto setting = [options](const char* key, const char* env) -> std::string {
    for (const PQconninfoOption* o = options; o != nullptr && o->keyword != nullptr; ++o) {
      if (std::strcmp(o->keyword, key) == 0 && o->val != nullptr && o->val[0] != '\0') {
        return o->val;
      }
    }
    const char* value = env != nullptr ? std::getenv(env) : nullptr;
    return value != nullptr ? value : "";
  };
  const std::string timeout = setting("connect_timeout", nullptr);
  t.timeoutMs = connectTimeoutMs(timeout.empty() ? kConnectTimeout : timeout.c_str());
  const std::string host = setting("host", "PGHOST");
  const std::string hostaddr = setting("hostaddr", "PGHOSTADDR");
  const std::string service = setting("service", "PGSERVICE");
  const std::string port = setting("port", "PGPORT");
  PQconninfoFree(options);
  // Addresses given need no lookup; a service file may name hosts we do not read.
  if (!hostaddr.empty() || (host.empty() && !service.empty())) return t;
  std::vector<std::string> hosts = splitList(host);
  if (std::none_of(hosts.begin(), hosts.end(),
                   [](const std::string& h) { return !isSocketHost(h) && !isNumericHost(h); })) {
    return t;
  }
  std::vector<std::string> ports = port.empty() ? std::vector<std::string>{} : splitList(port);
  if (ports.size() == 1) {
    ports.clear();
  } else if (!ports.empty() && ports.size() != hosts.size()) {
    return t;  // libpq says which do not match
  }
  t.hosts = std::move(hosts);
  t.ports = std::move(ports);
  return t;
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

HostAddresses systemResolve(const std::string& host) {
  HostAddresses out;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0) {
    out.error = rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
    return out;
  }
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    char text[NI_MAXHOST] = {};
    if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0,
                      NI_NUMERICHOST) != 0) {
      continue;
    }
    if (std::find(out.addresses.begin(), out.addresses.end(), text) == out.addresses.end()) {
      out.addresses.emplace_back(text);
    }
  }
  ::freeaddrinfo(found);
  return out;
}

HostResolver setHostResolver(HostResolver resolver) {
  Resolving& all = resolving();
  std::lock_guard lock(all.mutex);
  std::swap(all.resolver, resolver);
  ++all.generation;
  return resolver ? resolver : HostResolver(systemResolve);
}

int hostLookupsRunning() { return gLookupsRunning.load(); }

bool PgConnection::connect(const std::string& url) {
  close();
  error_.clear();
  cancelled_ = false;
  const std::string what = "connect to " + maskedUrl(url);
  Target target = targetOf(url);
  const std::int64_t timeout = target.timeoutMs;
  const LocalMs deadline = timeout > 0 ? networkClock().now() + timeout : 0;
  // Defaults first: libpq lets later entries override earlier ones, and the expanded URL comes
  // after them, so whatever the user wrote in it holds. Only the looked-up hosts come later.
  std::vector<const char*> keys = {"connect_timeout", "keepalives_idle", "keepalives_interval",
                                   "keepalives_count", "tcp_user_timeout", "application_name",
                                   "dbname", "client_encoding"};
  std::vector<const char*> values = {kConnectTimeout, "10", "5", "3", "30000", "kalivor",
                                     url.c_str(), "UTF8"};
  HostLists hosts;
  std::string hostList, addressList, portList;
  if (!target.hosts.empty()) {
    if (!lookUpHosts(target.hosts, target.ports, deadline, what, hosts)) return false;
    hostList = joinList(hosts.names);
    keys.push_back("host");
    values.push_back(hostList.c_str());
    if (std::any_of(hosts.addresses.begin(), hosts.addresses.end(),
                    [](const std::string& a) { return !a.empty(); })) {
      addressList = joinList(hosts.addresses);
      keys.push_back("hostaddr");
      values.push_back(addressList.c_str());
    }
    if (!hosts.ports.empty()) {
      portList = joinList(hosts.ports);
      keys.push_back("port");
      values.push_back(portList.c_str());
    }
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  // libpq's own connect would block the calling thread until the time-out; polled, a cancel
  // ends it at once.
  conn_ = PQconnectStartParams(keys.data(), values.data(), 1);
  if (conn_ == nullptr) {
    error_ = "out of memory while connecting";
    return false;
  }
  PostgresPollingStatusType state =
      PQstatus(conn_) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK) {
    if (state == PGRES_POLLING_FAILED) {
      setError(what, nullptr);
      nameAddresses(error_, hosts.names, hosts.addresses, hosts.ports);
      // The hosts no address was found for were never tried; say so too.
      if (!hosts.unresolved.empty()) error_ += "; " + hosts.unresolved;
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

bool PgConnection::lookUpHosts(const std::vector<std::string>& hosts,
                               const std::vector<std::string>& ports, LocalMs deadline,
                               std::string_view what, HostLists& out) {
  // Every name at once: one slow name service answer holds up no other name.
  std::map<std::string, std::shared_ptr<Lookup>> lookups;
  for (const std::string& h : hosts) {
    if (!isSocketHost(h) && !isNumericHost(h) && lookups.count(h) == 0) {
      lookups.emplace(h, startLookup(h));
    }
  }
  for (auto& [name, lookup] : lookups) {
    std::unique_lock lock(lookup->mutex);
    while (!lookup->done) {
      if (cancel_ != nullptr && cancel_->load()) {
        cancelled_ = true;
        error_ = "cannot " + std::string(what) + ": stopped before the server answered";
        return false;
      }
      std::int64_t slice = kSliceMs;
      if (deadline != 0) {
        const std::int64_t left = deadline - networkClock().now();
        if (left <= 0) {
          error_ = "cannot " + std::string(what) +
                   ": timeout expired while looking up host name \"" + name + "\"";
          return false;
        }
        slice = std::min(slice, left);
      }
      lookup->answered.wait_for(lock, std::chrono::milliseconds(slice));
    }
  }
  // A name with several addresses becomes one host for each, tried in turn as libpq tries hosts;
  // the name stays beside its address for TLS and the password file.
  std::vector<std::string> unresolved;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    const std::string port = ports.empty() ? std::string() : ports[i];
    auto add = [&](const std::string& address) {
      out.names.push_back(hosts[i]);
      out.addresses.push_back(address);
      if (!ports.empty()) out.ports.push_back(port);
    };
    const auto it = lookups.find(hosts[i]);
    if (it == lookups.end()) {
      add({});
      continue;
    }
    const HostAddresses& found = it->second->result;
    for (const std::string& address : found.addresses) add(address);
    if (found.addresses.empty()) {
      const std::string why = "could not translate host name \"" + hosts[i] +
                              "\" to address: " +
                              (found.error.empty() ? "no address found" : found.error);
      if (std::find(unresolved.begin(), unresolved.end(), why) == unresolved.end()) {
        unresolved.push_back(why);
        if (!out.unresolved.empty()) out.unresolved += "; ";
        out.unresolved += why;
      }
    }
  }
  if (out.names.empty()) {
    error_ = "cannot " + std::string(what) + ": " + out.unresolved;
    return false;
  }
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
  // libpq's messages can span lines (DETAIL, a second host) and indent hints with a tab; one line
  // reads better in a status and on a terminal.
  std::string line;
  for (const char c : cause) {
    if (c != '\n' && c != '\t') {
      line += c;
      continue;
    }
    // A line that ended without a stop gets one, so the next does not read as its continuation.
    if (c == '\n' && !line.empty() && std::strchr(".?!:;, ", line.back()) == nullptr) line += '.';
    if (!line.empty() && line.back() != ' ') line += ' ';
  }
  cause = std::move(line);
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
