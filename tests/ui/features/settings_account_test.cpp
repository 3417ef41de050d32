// The Account section's handlers without a backend: saves that send nothing, cancelling, the
// sign-out confirmation and its lapse; and the export into a temporary downloads folder
// (single-flight, its messages, an unwritable folder writing nothing).
#include "ui/features/settings_account.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/state/export.h"
#include "platform/file_saver.h"
#include "settings_fixture.h"

namespace zorva::ui::features::settings::testing {
namespace settings_account_test {

namespace export_fn = app::state::export_fn;

using AccountTest = SettingsTest;

// What a save does here depends on the trimmed draft and the stored name passed as the second
// argument. When the two match, the editor closes; a blank draft over an existing name is an error
// and keeps it open.
TEST_F(AccountTest, SavesThatSendNothingAndCancelling) {
  struct Row {
    const char* draft;
    Value stored;
    bool editing_after;
    Value error;
  };
  // "  Ann " trims to "Ann", which equals the stored name, so there is nothing to send. The last
  // row has a blank draft and no stored name, which also counts as unchanged and gives no error.
  const std::vector<Row> rows = {
      {"  Ann ", "Ann", false, Value()},
      {"", "Ann", true, "Display name cannot be blank."},
      {"   ", "Ann", true, "Display name cannot be blank."},
      {"", Value(), false, Value()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.draft);
    // The rows share the same cells. The third leaves an error and an open editor behind, and the
    // fourth expects neither, so starting and saving a new edit must not carry the old error over.
    begin_account_display_name_edit(rebuild());
    set_account_display_name_draft(row.draft);
    run<void>(save_account_display_name(rebuild(), row.stored));
    EXPECT_EQ(cells().account_display_name_editing, row.editing_after);
    EXPECT_EQ(cells().account_display_name_error, row.error);
    EXPECT_FALSE(cells().account_display_name_saving) << "nothing was sent";
  }
  EXPECT_EQ(app::state::queries::ui_value("ui/loading-action"_kw, Value()), Value()) << "no intent was submitted";

  // The error is planted directly so that cancelling has something to clear.
  cells().account_display_name_error = "bad";
  cancel_account_display_name_edit(rebuild(), "Ann");
  EXPECT_EQ(view_state().get("display-name"_kw), Value("Ann"));
  EXPECT_EQ(cells().account_display_name_error, Value());
  EXPECT_FALSE(cells().account_display_name_editing);
  // With no stored name, the draft falls back to an empty string, not to an empty Value.
  cancel_account_display_name_edit(rebuild(), Value());
  EXPECT_EQ(cells().account_display_name_draft, Value(""));
}

TEST_F(AccountTest, TheSignOutConfirmationLapsesOnlyWhileSignedIn) {
  sign_in("u1");
  run<void>(submit_sign_out(rebuild()));
  EXPECT_EQ(view_state().get("sign-out-confirm-visible?"_kw), Value(true));
  EXPECT_EQ(view_state().get("sign-out-confirm-seq"_kw), Value(1));
  // Cancelling hides the confirmation while signed in. The sequence number goes from 1 to 2 across
  // the two presses, with this cancel in between.
  cancel_sign_out_confirm(rebuild());
  EXPECT_FALSE(cells().sign_out_confirm_visible);
  run<void>(submit_sign_out(rebuild()));
  EXPECT_EQ(cells().sign_out_confirm_seq, 2) << "each confirmation gets a countdown of its own";

  // The confirmation from the second press is still showing here, so the late cancel has something
  // it could wrongly hide.
  sign_out();
  const int before = rebuilds_;
  cancel_sign_out_confirm(rebuild());
  EXPECT_TRUE(cells().sign_out_confirm_visible) << "a countdown ending after the sign-out changes nothing";
  EXPECT_EQ(rebuilds_, before);
}

// Exports go to a folder inside a temporary directory that is removed with the fixture. Neither
// "home" nor "Downloads" exists at the start, so a successful export also shows that the saver
// creates the missing folders.
class ExportTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    ASSERT_TRUE(tmp_.isValid());
    downloads_ = QDir(tmp_.path()).filePath("home/Downloads");
    // The saver asks for the folder through a lambda that reads downloads_ from this fixture. That
    // is why TearDown resets the slot before the fixture goes away.
    export_fn::file_saver_slot().install(
        std::make_shared<platform::DownloadsFileSaver>([this] { return downloads_.toStdString(); }));
  }
  void TearDown() override {
    export_fn::file_saver_slot().reset();
    SettingsTest::TearDown();
  }
  QTemporaryDir tmp_;
  QString downloads_;
};

TEST_F(ExportTest, TheExportWritesTheFileOnceAtATimeAndSaysSo) {
  // An old message is planted to show that it is gone as soon as a run starts, before any result
  // arrives.
  cells().account_export_message = "old";
  async::Future<void> first = export_app_state(rebuild());
  EXPECT_TRUE(cells().account_export_running);
  EXPECT_EQ(cells().account_export_message, Value()) << "a new run clears the last message";
  // The loop has not run since the first press, so that export is still under way. The second call
  // returns a finished future without waiting for the first.
  async::Future<void> second = export_app_state(rebuild());
  EXPECT_TRUE(second.is_ready()) << "a press while one runs does nothing";
  loop_.run_until_idle();
  ASSERT_TRUE(first.is_ready());
  EXPECT_EQ(view_state().get("export-message"_kw), Value("Downloaded diagnostic export."));
  EXPECT_FALSE(cells().account_export_running);
  // Comparing the whole listing fails on a missing file as well as on an extra one.
  EXPECT_EQ(QDir(downloads_).entryList(QDir::Files), QStringList{"zorva-app-state.txt"});
}

TEST_F(ExportTest, AnUnwritableDownloadsFolderShowsTheErrorAndWritesNothing) {
  // A plain file where the downloads folder should be: the folder cannot be made.
  QFile blocker(QDir(tmp_.path()).filePath("home"));
  // Opening for writing creates the file. It takes the name "home", the parent in
  // "home/Downloads", so no directory can be made beneath it.
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  run<void>(export_app_state(rebuild()));
  const Value message = cells().account_export_message;
  ASSERT_TRUE(message.is_string());
  // Searching backwards from position 0 can only match at the start, so a result of 0 means the
  // message begins with this prefix. The size check below then requires some text after it.
  EXPECT_EQ(std::string(message.as_string()).rfind("Could not export app state: ", 0), 0u) << message.as_string();
  EXPECT_GT(message.as_string().size(), std::string("Could not export app state: ").size()) << "the error follows";
  // The running flag must clear after a failure too, since a press while it is set does nothing
  // and no later export could start.
  EXPECT_FALSE(cells().account_export_running);
  EXPECT_FALSE(QDir(downloads_).exists());
}

}  // namespace settings_account_test
}  // namespace zorva::ui::features::settings::testing
