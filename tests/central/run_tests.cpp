// SPDX-License-Identifier: MIT
// kalivor-cli run --central: the run logs into its record as always and its scans also reach the
// central store, exactly once, with the server there or away. The run is driven by simulated
// meters on a manual clock; only the forwarder beside it talks to the (real) server.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/cli.h"
#include "central/central_fixture.h"
#include "central/silent_server.h"

namespace kalivor::central::test {
namespace {

namespace fs = std::filesystem;

std::string fileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class CentralRun : public CentralTest {
 protected:
  int cli(const std::vector<std::string>& args) {
    std::ostringstream o, e;
    ManualClock runClock;
    const int rc = runCli(args, o, e, runClock);
    out = o.str();
    err = e.str();
    return rc;
  }

  std::string dir() const { return data().root().string(); }

  // The first simulated meter's setup, changed to `scans` scans of four channels a second apart.
  std::string setupFor(int scans) {
    const fs::path file = data().root() / ("meter" + std::to_string(scans) + ".ini");
    EXPECT_EQ(cli({"setup", "--simulate", "--template", "1", file.string()}), 0) << err;
    std::string text = fileText(file);
    auto set = [&](const std::string& key, const std::string& value) {
      const auto at = text.find("\n" + key + "=");
      ASSERT_NE(at, std::string::npos) << key;
      const auto end = text.find_first_of("\r\n", at + 1);
      text.replace(at + 1, end - at - 1, key + "=" + value);
    };
    set("scanCount_Status", "1");
    set("ScanCount", std::to_string(scans));
    set("ScanTime", "1");
    for (int c = 0; c < 20; ++c) set("EnableChannel(" + std::to_string(c) + ")", c < 4 ? "1" : "0");
    std::ofstream(file, std::ios::binary) << text;
    return file.string();
  }

  std::vector<std::string> run(const std::string& setup, const std::string& record,
                               const std::string& centralUrl) {
    return {"run",     "--simulate", "--data-dir", dir(),     "--use",
            "1:" + setup + ":" + record, "--central", centralUrl, "--bench", "rack1"};
  }

  // The record as the local export writes it, and as the central store gives it back.
  void expectCentralEqualsLocal(const std::string& record) {
    const fs::path local = data().root() / (record + "-local.csv");
    const fs::path central = data().root() / (record + "-central.csv");
    fs::remove(local);
    fs::remove(central);
    ASSERT_EQ(cli({"export", record, local.string(), "--data-dir", dir()}), 0) << err;
    ASSERT_EQ(cli({"export", record, central.string(), "--central", url(), "--bench", "rack1"}), 0)
        << err;
    EXPECT_EQ(fileText(local), fileText(central));
  }

  std::string out, err;
};

TEST_F(CentralRun, EveryScanOfTheRunArrivesOnceAndTheNextRunAddsOnlyItsOwn) {
  const std::string setup = setupFor(40);
  ASSERT_EQ(cli(run(setup, "Record1", url())), 0) << err;
  EXPECT_NE(err.find("kalivor-cli: central: the scans also go to postgresql://"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("kalivor-cli: central: every scan was sent to"), std::string::npos) << err;
  EXPECT_NE(err.find("End of Job."), std::string::npos) << err;
  EXPECT_EQ(scalar("SELECT count(*) FROM scans"), "40");
  EXPECT_EQ(scalar("SELECT count(*) FROM readings"), "160");
  EXPECT_EQ(scalar("SELECT count(DISTINCT name) FROM benches"), "1");
  EXPECT_EQ(scalar("SELECT name FROM benches"), "rack1");
  expectCentralEqualsLocal("Record1");

  ASSERT_EQ(cli(run(setup, "Record1", url())), 0) << err;
  EXPECT_EQ(scalar("SELECT count(*) FROM scans"), "80");
  EXPECT_EQ(scalar("SELECT count(*) FROM (SELECT DISTINCT run_ref, scan FROM scans) s"), "80");
  expectCentralEqualsLocal("Record1");
}

TEST_F(CentralRun, WithTheServerAwayTheRunLogsAsBeforeAndTheNextRunSendsTheBacklog) {
  const std::string setup = setupFor(25);
  RefusingPort nobody;  // held, so no other program takes it meanwhile
  const std::string dead = "postgresql://kalivor:s3cret@127.0.0.1:" +
                           std::to_string(nobody.port()) + "/nowhere";
  std::vector<std::string> args = run(setup, "Record1", dead);
  args.insert(args.end(), {"--status-every", "5"});
  ASSERT_EQ(cli(args), 0) << err;
  EXPECT_NE(err.find("End of Job."), std::string::npos) << err;
  // The periodic status tells each instrument's central state beside its own.
  EXPECT_NE(err.find("; central: "), std::string::npos) << err;
  EXPECT_NE(err.find("kalivor-cli: central: 25 scans wait in the local records"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("kalivor-cli forward"), std::string::npos) << err;
  EXPECT_EQ(err.find("s3cret"), std::string::npos) << "a password is never shown";
  // A run without --central beside it: its scans wait too.
  ASSERT_EQ(cli({"run", "--simulate", "--data-dir", dir(), "--use", "1:" + setup + ":Record2"}),
            0)
      << err;
  EXPECT_EQ(err.find("central"), std::string::npos) << "no central store, no word of it";

  // The server is there again: the next run with --central sends every record's backlog too.
  ASSERT_EQ(cli(run(setup, "Record1", url())), 0) << err;
  EXPECT_NE(err.find("every scan was sent"), std::string::npos) << err;
  EXPECT_EQ(scalar("SELECT count(*) FROM scans"), "75");
  EXPECT_EQ(scalar("SELECT count(*) FROM (SELECT DISTINCT run_ref, scan FROM scans) s"), "75");
  expectCentralEqualsLocal("Record1");
  expectCentralEqualsLocal("Record2");
}

TEST_F(CentralRun, CentralOptionsAreRefusedWhereTheyMeanNothing) {
  EXPECT_EQ(cli({"list", "--simulate", "--central", url()}), 2);
  EXPECT_NE(err.find("list takes no --central"), std::string::npos) << err;
  const std::string setup = setupFor(3);
  EXPECT_EQ(cli({"run", "--simulate", "--data-dir", dir(), "--use", "1:" + setup + ":Record1",
                 "--bench", "rack1"}),
            2);
  EXPECT_NE(err.find("--bench names the bench for --central URL"), std::string::npos) << err;
  EXPECT_EQ(cli({"run", "--simulate", "--data-dir", dir(), "--use", "1:" + setup + ":Record1",
                 "--central", url(), "--bench", "  "}),
            2);
  EXPECT_NE(err.find("--bench needs a NAME"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(data().record("Record1"))) << "nothing was run";
}

}  // namespace
}  // namespace kalivor::central::test
