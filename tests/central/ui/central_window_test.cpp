// SPDX-License-Identifier: MIT
// Operation → "Central database…" as a user works it: the choice is kept in the user's settings
// (never with a password), an empty URL turns the central store off, and --central on the command
// line holds for that start only.
#include <gtest/gtest.h>

#include <functional>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "app/ui/application.h"
#include "central/name_service.h"
#include "central/silent_server.h"
#include "central/ui/central_dialog.h"
#include "support/ui/qt_app.h"

namespace kalivor {
namespace {

// Nothing listens there: the forwarder only fails, which is all these tests need of it.
const std::string kDeadUrl = "postgresql://bench7@127.0.0.1:1/lab";

class CentralWindow : public ::testing::Test {
 protected:
  void SetUp() override { testing::qtApp(); }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets()) w->close();
    app_.reset();
  }

  // The settings file this test's program keeps as the user's settings.
  QString settingsFile() const { return dir_.filePath("kalivor.conf"); }
  QSettings& userSettings() {
    if (!settings_) settings_ = std::make_unique<QSettings>(settingsFile(), QSettings::IniFormat);
    settings_->sync();
    return *settings_;
  }

  KalivorApplication& start(const central::CentralChoice& fromCommandLine = {}) {
    app_.reset();
    ProgramOptions options;
    options.visa.simulate = true;
    options.dataDir = dir_.path().toStdString();
    options.central = fromCommandLine;
    options.settingsFile = settingsFile().toStdString();
    std::string error;
    app_ = KalivorApplication::create(options, &error);
    EXPECT_TRUE(app_) << error;
    return *app_;
  }

  CentralDialog* openDialog() {
    app_->mainForm().Central_Database_Menu->trigger();
    return app_->mainForm().findChild<CentralDialog*>("CentralDialog");
  }

  static void type(QLineEdit* edit, const QString& text) {
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
  }

  void expectNeverHeldUp(const std::string& url, const std::function<bool(int)>& waiting);

  QTemporaryDir dir_;
  std::unique_ptr<KalivorApplication> app_;
  std::unique_ptr<QSettings> settings_;
};

TEST_F(CentralWindow, TheChoiceIsKeptBetweenStartsAndAnEmptyUrlTurnsItOff) {
  KalivorApplication& first = start();
  EXPECT_FALSE(first.program().centralChoice().on()) << "off until chosen";
  EXPECT_FALSE(first.program().centralStatus());
  EXPECT_EQ(first.mainForm().Central_Database_Menu->text(), "Central database…");
  CentralDialog* dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->stateLabel->text(), "Now: off");
  type(dialog->url, QString::fromStdString(kDeadUrl));
  type(dialog->bench, "  chamber 2 ");
  QTest::keyClick(dialog->url, Qt::Key_Return);
  EXPECT_EQ(first.program().centralChoice().url, kDeadUrl);
  EXPECT_EQ(first.program().centralChoice().bench, "chamber 2");
  ASSERT_TRUE(first.program().centralStatus()) << "forwarding from now on";
  // The run status gets a column for each instrument's central state.
  EXPECT_TRUE(first.program().status.snapshot(0).hasExtra);
  EXPECT_EQ(first.program().status.snapshot(0).extraHeading, "Central");

  // The next start forwards to the same place without being asked.
  KalivorApplication& second = start();
  EXPECT_EQ(second.program().centralChoice().url, kDeadUrl);
  EXPECT_EQ(second.program().centralChoice().bench, "chamber 2");
  dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->url->text().toStdString(), kDeadUrl);
  EXPECT_NE(dialog->stateLabel->text(), "Now: off");
  type(dialog->url, "");
  QTest::keyClick(dialog->url, Qt::Key_Return);
  EXPECT_FALSE(second.program().centralChoice().on());
  EXPECT_FALSE(second.program().centralStatus());
  EXPECT_FALSE(second.program().status.snapshot(0).hasExtra) << "and its column goes";
  EXPECT_FALSE(start().program().centralChoice().on()) << "and stays off";
}

TEST_F(CentralWindow, AUrlWithAPasswordIsRefusedAndNothingIsStored) {
  start();
  CentralDialog* dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  type(dialog->url, "postgresql://bench7:hunter2@db.lab/kalivor");
  QTest::keyClick(dialog->url, Qt::Key_Return);
  EXPECT_TRUE(dialog->isVisible()) << "the dialog stays open to be mended";
  EXPECT_FALSE(dialog->problem->isHidden());
  EXPECT_TRUE(dialog->problem->text().contains(".pgpass"));
  EXPECT_FALSE(app_->program().centralChoice().on());
  EXPECT_FALSE(userSettings().contains("central/url"));
  QTest::keyClick(dialog, Qt::Key_Escape);
  EXPECT_FALSE(app_->program().centralChoice().on());
}

TEST_F(CentralWindow, TheCommandLineHoldsForThisStartOnly) {
  userSettings().setValue("central/url", "postgresql://kept@127.0.0.1:1/kept");
  userSettings().sync();
  central::CentralChoice given{kDeadUrl, "rack3"};
  EXPECT_EQ(start(given).program().centralChoice().url, kDeadUrl);
  EXPECT_EQ(app_->program().centralChoice().bench, "rack3");
  EXPECT_EQ(start().program().centralChoice().url, "postgresql://kept@127.0.0.1:1/kept");
}

// With the program started on `url` and its forwarder waiting there (`waiting(n)`: the n-th
// connect is under way): turning the central store off, and on again and closing the program,
// each come back at once, and the program ends without a thread left waiting.
void CentralWindow::expectNeverHeldUp(const std::string& url,
                                      const std::function<bool(int)>& waiting) {
  KalivorApplication& app = start({url, "rack"});
  ASSERT_TRUE(waiting(1)) << "the forwarder connects on a thread of its own";

  CentralDialog* dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  type(dialog->url, "");
  EXPECT_LT(central::test::secondsTaken([&] { QTest::keyClick(dialog->url, Qt::Key_Return); }),
            2.0);
  EXPECT_FALSE(app.program().centralStatus());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  type(dialog->url, QString::fromStdString(url));
  QTest::keyClick(dialog->url, Qt::Key_Return);
  ASSERT_TRUE(app.program().centralStatus());
  ASSERT_TRUE(waiting(2));
  EXPECT_LT(central::test::secondsTaken([&] { app.mainForm().close(); }), 2.0);
  EXPECT_FALSE(app.mainForm().isVisible());
  EXPECT_LT(central::test::secondsTaken([&] { app_.reset(); }), 2.0);
}

TEST_F(CentralWindow, ASilentServerNeverHoldsUpTheWindow) {
  // A host that takes the connection and never answers: a client waits for its time-out (10 s).
  central::test::SilentServer silent;
  ASSERT_NE(silent.port(), 0);
  expectNeverHeldUp(silent.url("bench7"), [&silent](int) { return silent.acceptOne(10); });
}

TEST_F(CentralWindow, AHostNameTheNameServiceSitsOnNeverHoldsUpTheWindow) {
  // A dead name server keeps a lookup waiting for many seconds. The second forwarder's connect
  // waits for the same lookup as the first: the name service is asked once.
  central::test::FakeNameService names;
  names.stick("db.lab.test");
  expectNeverHeldUp("postgresql://bench7@db.lab.test/lab",
                    [&names](int) { return names.waitAsked("db.lab.test", 10); });
  EXPECT_EQ(names.asked("db.lab.test"), 1);
}

}  // namespace
}  // namespace kalivor
