// SPDX-License-Identifier: MIT
// How a stored scan becomes central rows, without a server: stamps, numbers, units, the run a
// scan belongs to, COPY's escaping and the URL shown in messages.
#include <gtest/gtest.h>

#include "central/central_fixture.h"
#include "central/local_record.h"
#include "central/pg.h"
#include "central/scan_values.h"

namespace kalivor::central {
namespace {

class CentralValues : public ::testing::Test {
 protected:
  // The shared set-up also fixes the time zone (Europe/Berlin) for every test of the binary.
  void SetUp() override { test::sharedCluster(); }
};

TEST_F(CentralValues, LocalStampsBecomeUtcInstantsAcrossClockChanges) {
  EXPECT_EQ(utcTimestamp("2024/01/15 12:00:00"), "2024-01-15 11:00:00.000+00");
  EXPECT_EQ(utcTimestamp("2024/07/01 12:00:00:250"), "2024-07-01 10:00:00.250+00");
  // The last second of winter time and the first of summer time are one second apart.
  EXPECT_EQ(utcTimestamp("2024/03/31 01:59:59"), "2024-03-31 00:59:59.000+00");
  EXPECT_EQ(utcTimestamp("2024/03/31 03:00:00"), "2024-03-31 01:00:00.000+00");
  // Midnight turns the date back.
  EXPECT_EQ(utcTimestamp("2024/05/06 00:30:00"), "2024-05-05 22:30:00.000+00");
  EXPECT_FALSE(utcTimestamp(""));
  EXPECT_FALSE(utcTimestamp("t3"));
  EXPECT_FALSE(utcTimestamp("2024/02/31 10:00:00"));
}

TEST_F(CentralValues, ReadingTextsAreNumbersOnlyWhenWhollyNumbers) {
  EXPECT_EQ(readingValue("+1.234560E-02"), 0.0123456);
  EXPECT_EQ(readingValue(" -5 "), -5.0);
  EXPECT_EQ(readingValue("+9.90000000E+37"), 9.9e37);  // overload stays the number it is
  EXPECT_FALSE(readingValue(" "));
  EXPECT_FALSE(readingValue("OVLD"));
  EXPECT_FALSE(readingValue("1.5V"));
  EXPECT_FALSE(readingValue("1e999"));
  EXPECT_TRUE(isBlankReading(" "));
  EXPECT_TRUE(isBlankReading(""));
  EXPECT_FALSE(isBlankReading("0"));
}

TEST_F(CentralValues, UnitsComeFromTheLabelElseTheFunction) {
  EXPECT_EQ(readingUnit("DCV", ""), "V");
  EXPECT_EQ(readingUnit("DCI", ""), "A");
  EXPECT_EQ(readingUnit("4W", ""), "Ohm");
  EXPECT_EQ(readingUnit("TCOUPL", ""), "°C");
  EXPECT_EQ(readingUnit("DCV", "bar"), "bar");
  EXPECT_FALSE(readingUnit("NONE", ""));
  EXPECT_FALSE(readingUnit("", " "));
}

TEST_F(CentralValues, ScansBelongToTheLatestRunStartedAtOrBeforeThem) {
  std::vector<store::RunRow> runs(2);
  runs[0].runId = 1;
  runs[0].firstNum = 11;
  runs[0].lastNum = 25;  // scans stored after its end, before the next run, stay with it
  runs[1].runId = 2;
  runs[1].firstNum = 31;
  EXPECT_EQ(runOfScan(runs, 10), kLegacyRunId);  // written before runs were described
  EXPECT_EQ(runOfScan(runs, 11), 1);
  EXPECT_EQ(runOfScan(runs, 30), 1);
  EXPECT_EQ(runOfScan(runs, 26), 1);
  EXPECT_EQ(runOfScan(runs, 31), 2);
  EXPECT_EQ(runOfScan(runs, 5000), 2);
  EXPECT_EQ(runOfScan({}, 1), kLegacyRunId);
}

TEST_F(CentralValues, CopyFieldsEscapeControlsAndMendBrokenUtf8) {
  std::string out;
  appendCopyField(out, "a\tb\nc\\d\re");
  EXPECT_EQ(out, "a\\tb\\nc\\\\d\\re");
  out.clear();
  appendCopyField(out, "°C \xff\xfe ok \xe2\x82");
  // Valid UTF-8 passes, each stray byte becomes U+FFFD.
  EXPECT_EQ(out, "°C \uFFFD\uFFFD ok \uFFFD\uFFFD");
}

TEST_F(CentralValues, PasswordsNeverShowInTheUrl) {
  EXPECT_EQ(maskedUrl("postgresql://lab:secret@db.example/kalivor"),
            "postgresql://lab:***@db.example/kalivor");
  EXPECT_EQ(maskedUrl("postgresql://lab@db.example/kalivor?password=x&sslmode=require"),
            "postgresql://lab@db.example/kalivor?password=***&sslmode=require");
  EXPECT_EQ(maskedUrl("host=db password=abc user=lab"), "host=db password=*** user=lab");
  EXPECT_EQ(maskedUrl("postgresql://lab@[::1]:5432/db"), "postgresql://lab@[::1]:5432/db");
}

}  // namespace
}  // namespace kalivor::central
