// SPDX-License-Identifier: MIT
// Forwarding local records into a real PostgreSQL server: the schema, exactly-once delivery,
// self-describing records, progress kept in the record, and reading the central store back.
#include <gtest/gtest.h>

#include <sstream>

#include "app/cli.h"
#include "central/central_fixture.h"
#include "central/silent_server.h"
#include "central/central_reader.h"
#include "central/central_schema.h"
#include "store/record_meta.h"

namespace kalivor::central::test {
namespace {

using ForwardTest = CentralTest;

// Runs kalivor-cli in this process; returns the exit code.
int cli(const std::vector<std::string>& args, std::string& out, std::string& err) {
  std::ostringstream o, e;
  const int rc = runCli(args, o, e);
  out = o.str();
  err = e.str();
  return rc;
}

TEST_F(ForwardTest, SchemaIsMadeOnceAndVersioned) {
  PgConnection conn;
  ASSERT_TRUE(conn.connect(url())) << conn.error();
  SchemaState first, second;
  std::string error;
  ASSERT_TRUE(migrateSchema(conn, first, error)) << error;
  ASSERT_TRUE(migrateSchema(conn, second, error)) << error;
  EXPECT_EQ(first.version, kSchemaVersion);
  EXPECT_FALSE(first.databaseUid.empty());
  EXPECT_EQ(first.databaseUid, second.databaseUid);
  EXPECT_EQ(scalar("SELECT count(*) FROM kalivor_schema"), std::to_string(kSchemaVersion));
  for (const char* table : {"benches", "instruments", "runs", "scans", "readings", "alarms"}) {
    EXPECT_EQ(scalar(std::string("SELECT to_regclass('") + table + "') IS NOT NULL"), "t")
        << table;
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM pg_indexes WHERE indexname IN"
                   " ('readings_channel_time', 'runs_by_instrument')"),
            "2");
  EXPECT_EQ(scalar("SELECT to_regclass('latest_readings') IS NOT NULL"), "t");

  // A database a newer program has migrated is left alone, with a message that says why.
  ASSERT_TRUE(conn.run("INSERT INTO kalivor_schema (version, database_uid) VALUES (99, 'x')"));
  SchemaState third;
  EXPECT_FALSE(migrateSchema(conn, third, error));
  EXPECT_NE(error.find("newer than this program"), std::string::npos) << error;
}

TEST_F(ForwardTest, EveryScanArrivesOnceAndOnlyNewScansFollow) {
  appendScans("Record1", 1, 250, 10);
  Forwarder f(config(), clock_);
  ASSERT_TRUE(f.pass()) << f.status().lastError;
  expectExactlyOnce("Record1", 250, 10);
  ForwarderStatus st = f.status();
  EXPECT_TRUE(st.connected);
  EXPECT_EQ(st.scansSent, 250);
  EXPECT_EQ(st.scansWaiting, 0);
  ASSERT_EQ(st.records.size(), 1u);
  EXPECT_EQ(st.records[0].record, "Record1.mdb");

  // Nothing new: nothing sent. New scans (a second run into the same record): only they go.
  ASSERT_TRUE(f.pass());
  EXPECT_EQ(f.status().scansSent, 250);
  appendScans("Record1", 251, 260, 10);
  ASSERT_TRUE(f.pass());
  EXPECT_EQ(f.status().scansSent, 260);
  expectExactlyOnce("Record1", 260, 10);

  // Values: numbers where the text is one, NULL where not, the stamp as an instant and as text.
  EXPECT_EQ(scalar("SELECT value FROM readings WHERE scan = 12 AND channel = 3"), "0.0123");
  EXPECT_EQ(scalar("SELECT value IS NULL AND raw = 'OVLD' FROM readings"
                   " WHERE scan = 15 AND channel = 7"),
            "t");
  EXPECT_EQ(scalar("SELECT scaled FROM readings WHERE scan = 12 AND channel = 3"), "0.0123");
  EXPECT_EQ(scalar("SELECT to_char(time AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS')"
                   " FROM scans WHERE scan = 61"),
            "2024-05-06 08:01:00");
  EXPECT_EQ(scalar("SELECT time_text FROM scans WHERE scan = 61"), "2024/05/06 10:01:00");
  // A record from before runs were described is one run, 0, of no instrument.
  EXPECT_EQ(scalar("SELECT string_agg(run_id || ':' || record_name || ':' ||"
                   " (instrument_id IS NULL), ',') FROM runs"),
            "0:Record1.mdb:true");
  EXPECT_EQ(scalar("SELECT name FROM benches"), "bench-a");
}

TEST_F(ForwardTest, ProgressSurvivesARestartAndALostProgressSendsNoDoubles) {
  appendScans("Record1", 1, 120);
  appendScans("Record2", 1, 30, 5);
  {
    Forwarder f(config(), clock_);
    ASSERT_TRUE(f.pass());
  }
  // The progress is kept inside each record.
  store::test::execSql(recordPath("Record1"), "SELECT 1");
  {
    Forwarder again(config(), clock_);
    ASSERT_TRUE(again.pass());
    EXPECT_EQ(again.status().scansSent, 0);
  }
  // A crash after the server's commit and before the progress was written looks like this.
  store::test::execSql(recordPath("Record1"), "UPDATE CENTRAL_PROGRESS SET last_rowid = 40,"
                                              " last_num = 40");
  Forwarder third(config(), clock_);
  ASSERT_TRUE(third.pass());
  EXPECT_EQ(third.status().scansSent, 80);
  expectExactlyOnce("Record1", 120);
  expectExactlyOnce("Record2", 30, 5);
}

TEST_F(ForwardTest, ARecordMadeAnewIsANewRecordCentrally) {
  appendScans("Record1", 1, 20);
  Forwarder f(config(), clock_);
  ASSERT_TRUE(f.pass());
  // Deleted and made again under the same name: its scans 1..5 are new scans, not doubles.
  std::filesystem::remove(recordPath("Record1"));
  std::filesystem::remove(recordPath("Record1").string() + "-wal");
  std::filesystem::remove(recordPath("Record1").string() + "-shm");
  appendScans("Record1", 1, 5);
  ASSERT_TRUE(f.pass());
  EXPECT_EQ(scalar("SELECT count(DISTINCT record_uid) FROM runs"), "2");
  EXPECT_EQ(scalar("SELECT count(*) FROM scans"), "25");

  // The export reads the newest of the two.
  std::string out, err;
  ASSERT_EQ(cli({"export", "Record1", "-", "--central", url(), "--bench", "bench-a"}, out, err),
            0)
      << err;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 6);
}

TEST_F(ForwardTest, DescribedRunsCarryInstrumentChannelsScalingAndAlarms) {
  appendScans("Record1", 1, 10, 3);  // from an older release: the legacy run
  describeRuns(recordPath("Record1"));
  appendScans("Record1", 11, 20, 3);
  Forwarder f(config(), clock_);
  ASSERT_TRUE(f.pass()) << f.status().lastError;
  expectExactlyOnce("Record1", 20, 3);
  EXPECT_EQ(f.status().records.at(0).serial, "SIM0001");

  EXPECT_EQ(scalar("SELECT string_agg(run_id || ':' || first_s || '-' || last_s, ',' ORDER BY"
                   " run_id) FROM (SELECT r.run_id, min(s.scan) first_s, max(s.scan) last_s"
                   " FROM runs r JOIN scans s ON s.run_ref = r.id GROUP BY r.run_id) x"),
            "0:1-10,1:11-20");
  EXPECT_EQ(scalar("SELECT i.serial || '|' || i.card_code || '|' || r.resource || '|' ||"
                   " r.setup_ini FROM runs r JOIN instruments i ON i.id = r.instrument_id"),
            "SIM0001|2|USB0::SIM::INSTR|[Scan]\nChannels=3");
  EXPECT_EQ(scalar("SELECT to_char(start_time AT TIME ZONE 'UTC', 'HH24:MI:SS') FROM runs"
                   " WHERE run_id = 1"),
            "08:00:10");
  EXPECT_EQ(scalar("SELECT channels -> 0 ->> 'unit' || ' ' || (channels -> 0 ->> 'scale_m') ||"
                   " ' ' || (channels -> 0 ->> 'alarm_high') FROM runs WHERE run_id = 1"),
            "bar 2 5.5");
  // Scaled where the run scales (2x + 1, in bar), as read where it does not; units by function.
  EXPECT_EQ(scalar("SELECT scaled || ' ' || unit FROM readings WHERE scan = 12 AND channel = 1"),
            "1.0242 bar");
  EXPECT_EQ(scalar("SELECT scaled || ' ' || unit FROM readings WHERE scan = 12 AND channel = 2"),
            "0.0122 A");
  EXPECT_EQ(scalar("SELECT unit FROM readings WHERE scan = 12 AND channel = 3"), "°C");
  EXPECT_EQ(scalar("SELECT unit IS NULL FROM readings WHERE scan = 2 AND channel = 1"), "t");

  EXPECT_EQ(scalar("SELECT string_agg(alarm_id || ':' || scan || ':' || COALESCE(cleared_scan::text,"
                   " '-'), ',' ORDER BY alarm_id) FROM alarms"),
            "1:12:14,2:18:-");
  // An open alarm that clears later is updated; a new one arrives.
  store::test::execSql(recordPath("Record1"),
                       "UPDATE ALARMS SET cleared_num = 19, cleared_time = '2024/05/06 10:00:18'"
                       " WHERE id = 2; INSERT INTO ALARMS VALUES (3, 1, 3, 20,"
                       " '2024/05/06 10:00:19', -11, 'low', -10, NULL, NULL);");
  ASSERT_TRUE(f.pass());
  EXPECT_EQ(scalar("SELECT string_agg(alarm_id || ':' || scan || ':' || COALESCE(cleared_scan::text,"
                   " '-'), ',' ORDER BY alarm_id) FROM alarms"),
            "1:12:14,2:18:19,3:20:-");
  // A run's end, written when it stops, reaches its row.
  store::test::execSql(recordPath("Record1"), "UPDATE RUNS SET last_num = 21,"
                                              " end_time = '2024/05/06 10:00:20'");
  appendScans("Record1", 21, 21, 3);
  ASSERT_TRUE(f.pass());
  EXPECT_EQ(scalar("SELECT last_scan FROM runs WHERE run_id = 1"), "21");

  // The dashboards' view: the newest scan of the instrument, each channel once.
  EXPECT_EQ(scalar("SELECT string_agg(bench || '/' || serial || '/' || scan || '/' || channel,"
                   " ',' ORDER BY channel) FROM latest_readings WHERE serial = 'SIM0001'"),
            "bench-a/SIM0001/21/1,bench-a/SIM0001/21/2,bench-a/SIM0001/21/3");
}

TEST_F(ForwardTest, HandMadeAlarmRowsKeepTheirEmptyFieldsEmpty) {
  appendScans("Record1", 1, 20, 3);
  describeRuns(recordPath("Record1"));
  // Rows written by hand or by another tool: fields left NULL, a number that is text, a channel
  // no card has, no run.
  store::test::execSql(recordPath("Record1"),
                       "INSERT INTO ALARMS VALUES (3, 1, NULL, NULL, NULL, NULL, NULL, NULL,"
                       " NULL, NULL), (4, 1, 2, 15, '2024/05/06 10:00:14', 'n/a', 'low', '',"
                       " NULL, NULL), (5, NULL, 70000, 16, NULL, 1.5, 'high', 1.0, 17, NULL);");
  Forwarder f(config(), clock_);
  ASSERT_TRUE(f.pass()) << f.status().lastError;
  auto fields = [&](int id) {
    return scalar("SELECT concat_ws('|', COALESCE(channel::text, 'NULL'), COALESCE(scan::text,"
                  " 'NULL'), COALESCE(to_char(time AT TIME ZONE 'UTC', 'HH24:MI:SS'), 'NULL'),"
                  " COALESCE(value::text, 'NULL'), COALESCE(limit_kind, 'NULL'),"
                  " COALESCE(limit_value::text, 'NULL'), COALESCE(cleared_scan::text, 'NULL'))"
                  " FROM alarms WHERE alarm_id = " + std::to_string(id));
  };
  EXPECT_EQ(fields(1), "1|12|08:00:11|6.1|high|5.5|14") << "a whole row as it was";
  EXPECT_EQ(fields(3), "NULL|NULL|NULL|NULL|NULL|NULL|NULL");
  EXPECT_EQ(fields(4), "2|15|08:00:14|NULL|low|NULL|NULL");
  EXPECT_EQ(fields(5), "NULL|16|NULL|1.5|high|1|17");
  EXPECT_EQ(scalar("SELECT r.run_id FROM alarms a JOIN runs r ON r.id = a.run_ref"
                   " WHERE a.alarm_id = 5"),
            "0")
      << "no run: the record's legacy run";
}

// What a record file describes of its runs, as every reader of records reads it.
store::RecordMeta metaOf(const std::filesystem::path& file) {
  store::RecordMeta meta;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  EXPECT_EQ(store::detail::loadMeta(db, meta), SQLITE_OK);
  sqlite3_close(db);
  return meta;
}

TEST_F(ForwardTest, TheCopyOfACentralRecordHoldsItsAlarmsAsTheBenchWroteThem) {
  appendScans("Record1", 1, 10, 3);
  describeRuns(recordPath("Record1"));
  appendScans("Record1", 11, 20, 3);
  Forwarder f(config(), clock_);
  ASSERT_TRUE(f.pass()) << f.status().lastError;

  PgConnection conn;
  ASSERT_TRUE(conn.connect(url())) << conn.error();
  CentralSnapshot copy;
  std::string error;
  ASSERT_TRUE(copy.make(conn, "bench-a", "Record1.mdb", error)) << error;
  const store::RecordMeta local = metaOf(recordPath("Record1"));
  const store::RecordMeta central = metaOf(copy.file());
  ASSERT_EQ(local.alarms.size(), 2u);
  ASSERT_EQ(central.alarms.size(), local.alarms.size());
  for (std::size_t i = 0; i < local.alarms.size(); ++i) {
    const store::AlarmRow& a = local.alarms[i];
    const store::AlarmRow& b = central.alarms[i];
    EXPECT_EQ(b.id, a.id);
    EXPECT_EQ(b.runId, a.runId);
    EXPECT_EQ(b.channel, a.channel);
    EXPECT_EQ(b.num, a.num);
    EXPECT_EQ(b.value, a.value);
    EXPECT_EQ(b.limitKind, a.limitKind);
    EXPECT_EQ(b.limitValue, a.limitValue);
    EXPECT_EQ(b.clearedNum, a.clearedNum);
    // The times of the scans that raised and cleared it, in the bench's own form.
    EXPECT_EQ(b.time, formatDateTime(makeLocalMs(2024, 5, 6, 10, 0) + (a.num - 1) * 1000));
    EXPECT_EQ(b.clearedTime.empty(), !a.clearedNum.has_value());
  }
  EXPECT_EQ(central.alarms[0].clearedTime, "2024/05/06 10:00:13");
  EXPECT_EQ(central.runs.size(), local.runs.size());
}

TEST_F(ForwardTest, StatsAndTidyExportOfACentralRecordEqualTheLocalOnes) {
  appendScans("Record1", 1, 10, 3);  // the legacy run, then a described one that scales
  describeRuns(recordPath("Record1"));
  appendScans("Record1", 11, 20, 3);
  Forwarder f(config(), clock_);
  ASSERT_TRUE(f.pass()) << f.status().lastError;
  const std::string dir = data().root().string();
  // The scratch copies of the central record go into a temporary folder of this test's own.
  const std::filesystem::path scratch = data().root() / "tmp";
  std::filesystem::create_directory(scratch);
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string oldTmpdir = tmpdir ? tmpdir : "";
  ::setenv("TMPDIR", scratch.c_str(), 1);
  const std::vector<std::string> local = {"--data-dir", dir};
  const std::vector<std::string> central = {"--central", url(), "--bench", "bench-a"};
  auto both = [&](std::vector<std::string> args) {
    std::string out1, err1, out2, err2;
    std::vector<std::string> a = args, b = args;
    a.insert(a.end(), local.begin(), local.end());
    b.insert(b.end(), central.begin(), central.end());
    EXPECT_EQ(cli(a, out1, err1), 0) << err1;
    EXPECT_EQ(cli(b, out2, err2), 0) << err2;
    EXPECT_EQ(out1, out2) << "local and central differ for " << args[0] << " " << args.back();
    return out2;
  };
  const std::string stats = both({"stats", "Record1"});
  EXPECT_NE(stats.find("scans 1 to 20 (20)"), std::string::npos) << stats;
  EXPECT_NE(stats.find("bar"), std::string::npos) << "the scaled channel's unit: " << stats;
  both({"stats", "Record1", "--json", "--from", "12", "--to", "2024/05/06 10:00:17"});
  const std::string tidy = both({"export", "Record1", "-", "--format", "tidy"});
  EXPECT_NE(tidy.find(",SIM0001,1,"), std::string::npos) << "the described run's serial";
  EXPECT_NE(tidy.find("bar"), std::string::npos);
  both({"export", "Record1", "-", "--format", "tidy", "--from", "5", "--to", "14"});
  both({"export", "Record1", "-", "--from", "5", "--to", "14"});

  std::string out, err;
  EXPECT_EQ(cli({"stats", "Record9", "--central", url(), "--bench", "bench-a"}, out, err), 1);
  EXPECT_NE(err.find("holds no record Record9.mdb of bench bench-a"), std::string::npos) << err;
  EXPECT_EQ(cli({"export", "Record1", "-", "--format", "xml", "--central", url()}, out, err), 2);
  EXPECT_NE(err.find("use csv or tidy"), std::string::npos) << err;
  EXPECT_EQ(cli({"forward", "--central", url(), "--from", "3"}, out, err), 2);
  if (oldTmpdir.empty()) ::unsetenv("TMPDIR"); else ::setenv("TMPDIR", oldTmpdir.c_str(), 1);
  EXPECT_TRUE(std::filesystem::is_empty(scratch)) << "the scratch copies are removed";
}

TEST_F(ForwardTest, CliRecordsListsRunsAndExportEqualsTheLocalExport) {
  appendScans("Record1", 1, 1500, 20);  // two pages of the export
  appendScans("Record2", 1, 3, 4);
  std::string out, err;
  ASSERT_EQ(cli({"forward", "--central=" + url(), "--bench", "bench-a", "--data-dir",
                 data().root().string()},
                out, err),
            0)
      << err;
  EXPECT_NE(out.find("Record1.mdb: 1500 scans sent, 0 waiting"), std::string::npos) << out;

  ASSERT_EQ(cli({"records", "--central", url()}, out, err), 0) << err;
  EXPECT_EQ(out,
            "bench\trecord\trun\tscans\tfirst\tlast\tstart\tend\tserial\n"
            "bench-a\tRecord1.mdb\t0\t1500\t1\t1500\t2024-05-06T08:00:00Z\t2024-05-06T08:24:59Z\t\n"
            "bench-a\tRecord2.mdb\t0\t3\t1\t3\t2024-05-06T08:00:00Z\t2024-05-06T08:00:02Z\t\n");

  const auto local = data().root() / "local.csv";
  const auto central = data().root() / "central.csv";
  ASSERT_EQ(cli({"export", "Record1", local.string(), "--data-dir", data().root().string()}, out,
                err),
            0)
      << err;
  ASSERT_EQ(cli({"export", "Record1", central.string(), "--central", url(), "--bench",
                 "bench-a"},
                out, err),
            0)
      << err;
  EXPECT_EQ(out, "1500 scans of Record1.mdb appended to " + central.string() + "\n");
  std::ifstream a(local, std::ios::binary), b(central, std::ios::binary);
  std::stringstream sa, sb;
  sa << a.rdbuf();
  sb << b.rdbuf();
  EXPECT_GT(sa.str().size(), 100000u);
  EXPECT_EQ(sa.str(), sb.str());

  // A record the central store lacks, or a database file as the target: clear refusals.
  EXPECT_EQ(cli({"export", "Record9", central.string(), "--central", url(), "--bench", "bench-a"},
                out, err),
            1);
  EXPECT_NE(err.find("holds no record Record9.mdb of bench bench-a"), std::string::npos) << err;
  EXPECT_EQ(cli({"export", "Record1", recordPath("Record2").string(), "--central", url(),
                 "--bench", "bench-a"},
                out, err),
            1);
  EXPECT_NE(err.find("is a database"), std::string::npos) << err;
}

TEST_F(ForwardTest, CliRefusesBadUsageAndAnUnreachableServerKeepsTheBacklog) {
  appendScans("Record1", 1, 5);
  std::string out, err;
  // A database no bench has reached yet.
  EXPECT_EQ(cli({"records", "--central", url()}, out, err), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "kalivor-cli: the central database holds no KALIVOR runs yet\n");
  EXPECT_EQ(cli({"export", "Record1", "-", "--central", url()}, out, err), 1);
  EXPECT_EQ(err, "kalivor-cli: the central database holds no KALIVOR records yet\n");
  EXPECT_EQ(cli({"forward", "--data-dir", data().root().string()}, out, err), 2);
  EXPECT_NE(err.find("forward needs --central URL"), std::string::npos) << err;
  EXPECT_EQ(cli({"forward", "--central", url(), "--batch", "0"}, out, err), 2);
  EXPECT_EQ(cli({"forward", "--central", url(), "--frobnicate"}, out, err), 2);
  EXPECT_NE(err.find("unknown option for forward: --frobnicate"), std::string::npos) << err;

  // Nothing listens on this port; the password is not shown.
  RefusingPort nobody;
  const std::string dead =
      "postgresql://postgres:hunter2@127.0.0.1:" + std::to_string(nobody.port()) + "/x";
  ForwarderConfig c = config(dead);
  Forwarder f(c, clock_);
  EXPECT_FALSE(f.sendBacklog(2));
  const ForwarderStatus st = f.status();
  EXPECT_FALSE(st.connected);
  EXPECT_EQ(st.scansWaiting, 5);
  EXPECT_NE(st.lastError.find("cannot connect to postgresql://postgres:***@127.0.0.1"),
            std::string::npos)
      << st.lastError;
  EXPECT_EQ(st.lastError.find("hunter2"), std::string::npos);
  // The records are untouched: nothing was written into them.
  bool hasProgress = true;
  {
    LocalRecord rec;
    ASSERT_TRUE(rec.open(recordPath("Record1")));
    ASSERT_TRUE(rec.hasTable("CENTRAL_PROGRESS", hasProgress));
  }
  EXPECT_FALSE(hasProgress);
}

TEST_F(ForwardTest, RowsWithoutANumberAndOddTextsDoNotStopTheRest) {
  appendScans("Record1", 1, 3);
  store::test::execSql(recordPath("Record1"),
                       "INSERT INTO DATA (NUM, Time, CH1, CH2) VALUES ('4', 'not a time',"
                       " 'tab\there', CAST(X'41FF42' AS TEXT));");
  appendScans("Record1", 5, 6);
  // Written by some other tool after the run: no number to store it under.
  store::test::execSql(recordPath("Record1"),
                       "INSERT INTO DATA (NUM, Time, CH1) VALUES (NULL, 'x', '1');");
  Forwarder f(config(), clock_);
  ASSERT_TRUE(f.pass()) << f.status().lastError;
  EXPECT_EQ(f.status().records.at(0).skipped, 1);
  EXPECT_EQ(scalar("SELECT count(*) FROM scans"), "6");
  EXPECT_EQ(scalar("SELECT time IS NULL AND time_text = 'not a time' FROM scans WHERE scan = 4"),
            "t");
  EXPECT_EQ(scalar("SELECT raw FROM readings WHERE scan = 4 AND channel = 1"), "tab\there");
  EXPECT_EQ(scalar("SELECT raw FROM readings WHERE scan = 4 AND channel = 2"), "A\uFFFDB");
}

}  // namespace
}  // namespace kalivor::central::test

namespace kalivor::central::test {
namespace {

// Another connection in the middle of a write, as a run storing back to back.
class WriteHold {
 public:
  explicit WriteHold(const std::filesystem::path& file) {
    sqlite3_open(file.c_str(), &db_);
    EXPECT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  ~WriteHold() {
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
  }

 private:
  sqlite3* db_ = nullptr;
};

std::string savedRowid(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_stmt* q = nullptr;
  std::string v = "none";
  if (sqlite3_prepare_v2(db, "SELECT last_rowid FROM CENTRAL_PROGRESS", -1, &q, nullptr) ==
          SQLITE_OK &&
      sqlite3_step(q) == SQLITE_ROW) {
    v = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
  }
  sqlite3_finalize(q);
  sqlite3_close(db);
  return v;
}

TEST_F(ForwardTest, ARecordKeptBusyByTheRunDelaysOnlyTheProgress) {
  appendScans("Record1", 1, 50);
  Forwarder f(config(), clock_);
  {
    // Seen for the first time, the record must take its identity before a scan leaves.
    WriteHold run(recordPath("Record1"));
    f.pass();
    EXPECT_EQ(scalar("SELECT count(*) FROM scans"), "0");
    EXPECT_NE(f.status().records.at(0).lastError.find("database is locked"), std::string::npos);
    EXPECT_EQ(f.status().scansWaiting, 50);
  }
  ASSERT_TRUE(f.pass());
  EXPECT_EQ(savedRowid(recordPath("Record1")), "50");
  appendScans("Record1", 51, 80);
  {
    // Scans go while the run holds the record; the progress waits in memory, nothing is sent
    // twice meanwhile.
    WriteHold run(recordPath("Record1"));
    ASSERT_TRUE(f.pass()) << f.status().lastError;
    EXPECT_EQ(f.status().scansSent, 80);
    EXPECT_EQ(f.status().scansWaiting, 0);
    ASSERT_TRUE(f.pass());
    EXPECT_EQ(f.status().scansSent, 80);
  }
  EXPECT_EQ(savedRowid(recordPath("Record1")), "50");
  appendScans("Record1", 81, 81);
  ASSERT_TRUE(f.pass());
  EXPECT_EQ(savedRowid(recordPath("Record1")), "81");
  EXPECT_EQ(f.status().scansSent, 81);
  expectExactlyOnce("Record1", 81);
}

}  // namespace
}  // namespace kalivor::central::test

namespace kalivor::central::test {
namespace {

TEST_F(ForwardTest, ABenchRoleThatMayOnlyWriteRowsForwards) {
  // As the README sets a lab up: the owner makes the tables, benches get row rights only.
  appendScans("Record1", 1, 40, 4);
  {
    Forwarder owner(config(), clock_);
    ASSERT_TRUE(owner.pass());
  }
  const std::string role = "bench_" + dbName();
  ASSERT_EQ(scalar("CREATE ROLE " + role + " LOGIN; REVOKE CREATE ON SCHEMA public FROM PUBLIC;"
                   " GRANT SELECT, INSERT, UPDATE ON ALL TABLES IN SCHEMA public TO " + role +
                   "; GRANT USAGE, SELECT ON ALL SEQUENCES IN SCHEMA public TO " + role +
                   "; SELECT 1"),
            "1");
  appendScans("Record2", 1, 30, 4);
  ForwarderConfig c = config("postgresql://" + role + "@127.0.0.1:" +
                             std::to_string(cluster().port()) + "/" + dbName());
  c.bench = "bench-b";
  Forwarder bench(c, clock_);
  ASSERT_TRUE(bench.pass()) << bench.status().lastError;
  // Record1 already arrived (under the bench name of that time): only Record2 goes.
  EXPECT_EQ(bench.status().scansSent, 30);
  EXPECT_EQ(scalar("SELECT string_agg(b.name || ':' || r.record_name || ':' || n, ','"
                   " ORDER BY b.name) FROM (SELECT run_ref, count(*) n FROM scans GROUP BY"
                   " run_ref) s JOIN runs r ON r.id = s.run_ref JOIN benches b ON"
                   " b.id = r.bench_id"),
            "bench-a:Record1.mdb:40,bench-b:Record2.mdb:30");
}

}  // namespace
}  // namespace kalivor::central::test

namespace kalivor::central::test {
namespace {

// The queries of the shipped Grafana dashboard, as Grafana would run them for a chosen bench,
// instrument, channels and time range.
std::vector<std::string> dashboardQueries() {
  std::ifstream in(std::string(KALIVOR_TEST_DATA_DIR) + "/../../data/grafana/kalivor-dashboard.json");
  std::stringstream s;
  s << in.rdbuf();
  const std::string json = s.str();
  std::vector<std::string> queries;
  for (const std::string key : {"\"rawSql\": \"", "\"query\": \"SELECT"}) {
    for (std::size_t at = json.find(key); at != std::string::npos; at = json.find(key, at + 1)) {
      std::size_t i = at + key.size() - (key.back() == 'T' ? 6 : 0);
      std::string sql;
      for (; i < json.size() && json[i] != '"'; ++i) {
        if (json[i] == '\\') ++i;
        sql += json[i];
      }
      queries.push_back(sql);
    }
  }
  return queries;
}

std::string substitute(std::string sql) {
  const std::pair<std::string, std::string> macros[] = {
      {"$__timeFilter(d.time)", "d.time BETWEEN '2024-05-06 08:00:00+00' AND '2024-05-06 09:00:00+00'"},
      {"$bench", "bench-a"},
      {"$instrument", "SIM0001"},
      {"$channel", "1,3"},
  };
  for (const auto& [from, to] : macros) {
    for (std::size_t at; (at = sql.find(from)) != std::string::npos;) sql.replace(at, from.size(), to);
  }
  return sql;
}

TEST_F(ForwardTest, TheGrafanaDashboardsQueriesRunOnTheSchema) {
  appendScans("Record1", 1, 10, 3);
  describeRuns(recordPath("Record1"));
  appendScans("Record1", 11, 20, 3);
  Forwarder f(config(), clock_);
  ASSERT_TRUE(f.pass());
  const std::vector<std::string> queries = dashboardQueries();
  ASSERT_EQ(queries.size(), 4u);  // two panels, two lists to choose from
  const std::string expected[] = {
      // newest readings: SIM0001's scan 20, and scan 10 of the older scans, which name no
      // instrument and so stand for their record; 3 channels each
      "6",
      // bench-a's instrument SIM0001, channels 1 and 3 over the hour: scans 11..20
      "20",
      "1",  // benches
      "2",  // instruments of bench-a: SIM0001 and the older record's scans
  };
  for (std::size_t i = 0; i < queries.size(); ++i) {
    EXPECT_EQ(scalar("SELECT count(*) FROM (" + substitute(queries[i]) + ") q"), expected[i])
        << queries[i];
  }
}

}  // namespace
}  // namespace kalivor::central::test
