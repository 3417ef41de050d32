// Stored channel volumes that are no level from 0 to 100: read as their defaults with a log line,
// never written, and no stop to the restore that sign-in runs (the store refuses NaN, so a "d:nan"
// in the preferences file once failed every sign-in).
#include "app/state/preferences_volumes.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/action/transactions_volumes.h"
#include "core/log.h"
#include "settings_fixture.h"
#include "support/preferences_probe.h"

namespace zorva::app::state::testing {
namespace preferences_volumes_test {

namespace tx = transactions;
using zorva::testing::run_preferences_probe;

// NaN is false in every ordered comparison, so a check that only asks for below 0 or above 100
// would let it through.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The four volume keys of an account and the entry each fills.
struct Key {
  // Channel and field together make the stored key, while entry names the volume in the loaded
  // map.
  const char* channel;
  const char* field;
  const char* entry;
};
// The order counts: the saving test picks keys by position, from music live at 0 to ambience ghost
// at 3.
constexpr Key kKeys[] = {{"music", "live", "music-volume"},
                         {"music", "ghost", "music-ghost-volume"},
                         {"ambience", "live", "ambience-volume"},
                         {"ambience", "ghost", "ambience-ghost-volume"}};

// Keys are built for account u1, and defaults are looked up in the code under test, so the table
// test need not repeat their numbers.
class VolumePreferences : public SettingsTest {
 protected:
  static std::string key(const Key& k) { return preferences::volume_key("u1", k.channel, k.field); }
  static Value default_of(const Key& k) { return preferences::volume_defaults().get(Value::keyword(k.entry)); }
};

TEST_F(VolumePreferences, AStoredVolumeThatIsNoLevelReadsAsItsDefaultWithALogLine) {
  struct Row {
    double stored;
    bool level;
  };
  // Both ends of the range belong to it, and negative zero passes as a level. 1e308 is finite but
  // still no level, so a check for finiteness would not be enough.
  const Row rows[] = {{kNaN, false}, {kInf, false}, {-kInf, false}, {-0.5, false}, {100.5, false},   {1e308, false},
                      {0.0, true},   {100.0, true}, {37.5, true},   {-0.0, true},  {99.999999, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stored);
    // The four volumes get the same value, so a row logs either four lines or none.
    for (const Key& k : kKeys) store_->set_double(key(k), row.stored);
    // Created after the values are stored and anew for each row, so only the lines of this load
    // are counted.
    log::Capture captured;
    const Value loaded = run<Value>(preferences::load_volume_state("u1"));
    for (const Key& k : kKeys) {
      SCOPED_TRACE(k.entry);
      const Value got = loaded.get(Value::keyword(k.entry));
      if (row.level)
        EXPECT_EQ(got, Value(row.stored));
      else
        EXPECT_EQ(got, default_of(k));
    }
    const std::vector<std::string> lines = captured.lines_starting("[PREFERENCES]");
    ASSERT_EQ(lines.size(), row.level ? 0u : 4u);
    if (row.level) continue;
    // A count of four could also come from one key logged four times, so each key must appear in
    // exactly one line.
    for (const Key& k : kKeys)
      EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                              [&](const std::string& l) { return l.find(key(k)) != std::string::npos; }),
                1)
          << "one line names " << key(k);
  }
}

TEST_F(VolumePreferences, SavingNeverWritesAVolumeThatIsNoLevel) {
  sign_in("u1");
  // Ten is neither default, so a volume that was left alone can be told from one reset to 75 or
  // 50.
  for (const Key& k : kKeys) store_->set_double(key(k), 10.0);
  log::Capture captured;
  // Three entries are no level and are skipped with a line each. The 20.0 and the mute flag beside
  // them must still be written, so one bad volume does not stop the save.
  run<void>(preferences::save_volume_state("u1", Value::map({{"music-volume"_kw, kNaN},
                                                             {"music-ghost-volume"_kw, kInf},
                                                             {"ambience-volume"_kw, 101.0},
                                                             {"ambience-ghost-volume"_kw, 20.0},
                                                             {"music-muted?"_kw, true}})));
  EXPECT_EQ(store_->get_double(key(kKeys[0])), 10.0) << "the stored volume stays";
  EXPECT_EQ(store_->get_double(key(kKeys[1])), 10.0);
  EXPECT_EQ(store_->get_double(key(kKeys[2])), 10.0);
  EXPECT_EQ(store_->get_double(key(kKeys[3])), 20.0);
  EXPECT_EQ(store_->get_bool(preferences::volume_key("u1", "music", "muted")), true) << "the rest is written";
  EXPECT_EQ(captured.lines_starting("[PREFERENCES]").size(), 3u);
}

// The file as another run left it: the restore of sign-in completes with the defaults where the
// file holds no level, and the UI takes them.
TEST_F(VolumePreferences, ARestoreOverAFileHoldingNaNAndInfinityTakesTheDefaults) {
  QTemporaryDir dir;
  const std::string path = dir.filePath("zorva/preferences.ini").toStdString();
  // The probe writes the file before the preferences are opened on it. Music ghost is left out,
  // and the ambience ghost value is a proper level that must survive beside the bad ones.
  run_preferences_probe({path, "write", R"({"zorva.volume.u1.music.live" ##NaN
      "zorva.volume.u1.ambience.live" ##Inf
      "zorva.volume.u1.ambience.ghost" 12.5})"});
  preferences::store_slot().install(std::make_shared<platform::SettingsPreferences>(path));

  const Value loaded = run<Value>(tx::restore_volume_settings("u1"));
  // NaN gives way to the music default of 75 and infinity to the ambience default of 50, while
  // 12.5 is kept. The UI state must show the same numbers.
  EXPECT_EQ(loaded.get("music-volume"_kw), Value(75.0));
  EXPECT_EQ(loaded.get("ambience-volume"_kw), Value(50.0));
  EXPECT_EQ(loaded.get("ambience-ghost-volume"_kw), Value(12.5));
  EXPECT_EQ(ui("ui/music-volume"), Value(75.0));
  EXPECT_EQ(ui("ui/ambience-volume"), Value(50.0));
  EXPECT_EQ(ui("ui/ambience-ghost-volume"), Value(12.5));
}

}  // namespace preferences_volumes_test
}  // namespace zorva::app::state::testing
