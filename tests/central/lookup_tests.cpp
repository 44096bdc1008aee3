// SPDX-License-Identifier: MIT
// Host names are looked up before libpq is given them, on threads a stop does not wait for: a
// dead name service never holds up a stop, names with several addresses and lists of hosts are
// still tried in turn, and numeric hosts and socket folders go to libpq as the user wrote them.
// The name service is the tests' own (see name_service.h); what is measured is real time, as
// bounds only.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "central/central_fixture.h"
#include "central/name_service.h"
#include "central/silent_server.h"

namespace kalivor::central::test {
namespace {

// Far below the connect time-out (10 s), far above a moment.
constexpr double kPrompt = 2.0;

std::string urlAt(const std::string& hosts, const std::string& db) {
  return "postgresql://postgres@" + hosts + "/" + db;
}

// Waits (real time) until every lookup thread has ended.
bool lookupsEnded(double seconds) {
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  while (hostLookupsRunning() != 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return hostLookupsRunning() == 0;
}

TEST(CentralLookup, AStopEndsAConnectWhoseNameTheNameServiceSitsOn) {
  FakeNameService names;
  names.stick("stuck.test");
  names.add("stuck.test", {"127.0.0.1"});
  ASSERT_TRUE(lookupsEnded(10)) << "none left from before";
  std::atomic<bool> cancel{false};
  bool connected = true;
  std::string error;
  bool cancelled = false;
  {
    PgConnection conn;
    conn.setCancel(&cancel);
    std::thread client([&] {
      connected = conn.connect(urlAt("stuck.test:1", "x"));
      error = conn.error();
      cancelled = conn.cancelled();
    });
    const bool asked = names.waitAsked("stuck.test", 10);
    cancel = true;
    const double took = secondsTaken([&] { client.join(); });
    ASSERT_TRUE(asked);
    EXPECT_LT(took, kPrompt);
    EXPECT_FALSE(conn.ok());
  }  // the connection is gone before the name service answers
  EXPECT_FALSE(connected);
  EXPECT_TRUE(cancelled);
  EXPECT_NE(error.find("stopped before the server answered"), std::string::npos) << error;
  EXPECT_EQ(hostLookupsRunning(), 1) << "the lookup goes on without anyone waiting";

  // A retry while the name service still sits on it waits for the same answer: no second thread.
  {
    PgConnection retry;
    retry.setCancel(&cancel);
    EXPECT_FALSE(retry.connect(urlAt("stuck.test:1", "x")));
    EXPECT_TRUE(retry.cancelled());
  }
  EXPECT_EQ(names.asked("stuck.test"), 1);
  EXPECT_EQ(hostLookupsRunning(), 1);

  // Its answer comes late and lands nowhere: the thread ends and lets go of all it held.
  names.release();
  EXPECT_TRUE(lookupsEnded(10));
  EXPECT_EQ(names.heldByLookups(), 0);
}

TEST(CentralLookup, TheConnectTimeOutCountsTheLookup) {
  FakeNameService names;
  names.stick("stuck.test");
  PgConnection conn;
  bool connected = true;
  const double took = secondsTaken(
      [&] { connected = conn.connect(urlAt("stuck.test", "x") + "?connect_timeout=2"); });
  EXPECT_FALSE(connected);
  EXPECT_FALSE(conn.cancelled());
  EXPECT_GE(took, 1.5);
  EXPECT_LT(took, 8.0);
  EXPECT_NE(conn.error().find("timeout expired while looking up host name \"stuck.test\""),
            std::string::npos)
      << conn.error();
  names.release();
  EXPECT_TRUE(lookupsEnded(10));
}

TEST(CentralLookup, ANameThatDoesNotResolveSaysWhichAndWhy) {
  FakeNameService names;
  PgConnection conn;
  EXPECT_FALSE(conn.connect("postgresql://bench:secret@nosuchhost.invalid/kalivor"));
  EXPECT_EQ(conn.error(),
            "cannot connect to postgresql://bench:***@nosuchhost.invalid/kalivor: could not "
            "translate host name \"nosuchhost.invalid\" to address: Name or service not known");
  EXPECT_FALSE(conn.cancelled());
  // Every name that failed is named, once each.
  EXPECT_FALSE(conn.connect("host=gone1.invalid,gone2.invalid,gone1.invalid dbname=kalivor"));
  EXPECT_NE(conn.error().find("\"gone1.invalid\" to address"), std::string::npos) << conn.error();
  EXPECT_NE(conn.error().find("\"gone2.invalid\" to address"), std::string::npos) << conn.error();
  EXPECT_EQ(conn.error().find("gone1.invalid\" to address"),
            conn.error().rfind("gone1.invalid\" to address"))
      << conn.error();
  EXPECT_EQ(names.asked("gone1.invalid"), 1) << "a name listed twice is looked up once";
}

using CentralLookupOnServer = CentralTest;

TEST_F(CentralLookupOnServer, ANameIsConnectedToByItsAddressAndKeptForTheServer) {
  FakeNameService names;
  // The first address has no server (the cluster listens on 127.0.0.1 only): the next is tried.
  names.add("central.test", {"127.0.0.2", "127.0.0.1"});
  const std::string port = std::to_string(cluster().port());
  PgConnection conn;
  ASSERT_TRUE(conn.connect(urlAt("central.test:" + port, dbName()))) << conn.error();
  EXPECT_STREQ(PQhost(conn.handle()), "central.test") << "TLS and ~/.pgpass see the name";
  EXPECT_STREQ(PQhostaddr(conn.handle()), "127.0.0.1");
  EXPECT_TRUE(conn.exec("SELECT 1"));
  EXPECT_EQ(names.asked(), 1);

  // The system's own lookup, on a name every machine has (the test's goes back at its end).
  setHostResolver(systemResolve);
  PgConnection local;
  ASSERT_TRUE(local.connect(urlAt("localhost:" + port, dbName()))) << local.error();
  EXPECT_STREQ(PQhost(local.handle()), "localhost");
  EXPECT_EQ(names.asked(), 1) << "the system's lookup was used";
}

TEST_F(CentralLookupOnServer, SeveralHostsAreTriedInTurnEachOnItsOwnPort) {
  FakeNameService names;
  RefusingPort refusing;
  const std::string port = std::to_string(cluster().port());
  const std::string nobody = std::to_string(refusing.port());
  names.add("twin.test", {"127.0.0.1", "127.0.0.3"});
  names.add("central.test", {"127.0.0.1"});
  PgConnection conn;
  // A name that does not resolve and one whose two addresses refuse come before the server.
  ASSERT_TRUE(conn.connect(urlAt("gone.invalid:" + port + ",twin.test:" + nobody +
                                     ",central.test:" + port,
                                 dbName())))
      << conn.error();
  EXPECT_STREQ(PQhost(conn.handle()), "central.test");
  EXPECT_STREQ(PQport(conn.handle()), port.c_str());

  // When none answers, the message names every host as the user wrote it.
  EXPECT_FALSE(conn.connect(urlAt("gone.invalid:" + port + ",twin.test:" + nobody, dbName())));
  const std::string& e = conn.error();
  EXPECT_NE(e.find("server at \"twin.test\" (127.0.0.1), port " + nobody + " failed"),
            std::string::npos)
      << e;
  EXPECT_NE(e.find("server at \"twin.test\" (127.0.0.3), port " + nobody + " failed"),
            std::string::npos)
      << e;
  EXPECT_NE(e.find("could not translate host name \"gone.invalid\""), std::string::npos) << e;
  EXPECT_EQ(e.find('\t'), std::string::npos) << "one line, no tabs: " << e;
  EXPECT_EQ(e.find('\n'), std::string::npos) << e;
}

TEST_F(CentralLookupOnServer, NumericHostsAndSocketFoldersGoToLibpqUnchanged) {
  FakeNameService names;
  const std::string port = std::to_string(cluster().port());
  PgConnection conn;
  ASSERT_TRUE(conn.connect(url())) << conn.error();
  EXPECT_STREQ(PQhost(conn.handle()), "127.0.0.1");
  ASSERT_TRUE(conn.connect("host=" + cluster().socketDir().string() + " port=" + port +
                           " user=postgres dbname=" + dbName()))
      << conn.error();
  EXPECT_STREQ(PQhost(conn.handle()), cluster().socketDir().c_str());
  // A numeric host among names keeps its place in the list.
  names.add("central.test", {"127.0.0.1"});
  ASSERT_TRUE(conn.connect("host=127.0.0.2,central.test port=" + port +
                           " user=postgres dbname=" + dbName()))
      << conn.error();
  EXPECT_STREQ(PQhost(conn.handle()), "central.test");
  EXPECT_EQ(names.asked(), 1) << "only the name was looked up";
  // The default socket folder and IPv6 literals are not looked up either (no server there).
  conn.connect("postgresql:///" + dbName() + "?port=" + port);
  conn.connect("postgresql://[::1]:" + port + "/" + dbName());
  EXPECT_NE(conn.error().find("::1"), std::string::npos) << conn.error();
  EXPECT_EQ(names.asked(), 1);
}

TEST_F(CentralLookupOnServer, AForwarderStopsAtOnceWhileItsNameIsLookedUpAndLosesNoScan) {
  appendScans("Record1", 1, 30, 4);
  FakeNameService names;
  names.stick("stuck.test");
  names.add("stuck.test", {"127.0.0.1"});
  const std::string stuckUrl = urlAt("stuck.test:" + std::to_string(cluster().port()), dbName());
  {
    BackgroundForwarder bg(config(stuckUrl), clock_);
    bg.start();
    ASSERT_TRUE(names.waitAsked("stuck.test", 10));
    EXPECT_LT(secondsTaken([&] { bg.stop(); }), kPrompt);
    const ForwarderStatus st = bg.status();
    EXPECT_FALSE(st.connected);
    EXPECT_EQ(st.failuresInRow, 0) << "a stop is no failure of the server's";
    EXPECT_TRUE(st.lastError.empty()) << st.lastError;
  }
  EXPECT_EQ(scalar("SELECT to_regclass('scans') IS NULL"), "t") << "nothing reached the store";
  // Once the name service answers, the same URL sends every scan, once.
  names.release();
  Forwarder next(config(stuckUrl), clock_);
  ASSERT_TRUE(next.pass()) << next.status().lastError;
  expectExactlyOnce("Record1", 30, 4);
  EXPECT_TRUE(lookupsEnded(10));
}

}  // namespace
}  // namespace kalivor::central::test
