// The key–value preferences: the INI wrapper against a model, its stored forms, and a second
// process reading and writing the same file.
#include "platform/preferences.h"

#include <gtest/gtest.h>

#include <QDataStream>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <random>

#include "core/edn.h"
#include "core/error.h"
#include "support/preferences_probe.h"

namespace zorva::platform {

void PrintTo(const PreferenceValue& v, std::ostream* os) { *os << preference_format::encode(v); }

namespace preferences_test {

// Values compared with their types: 1, 1.0, "1" and true are four different values.
std::string typed_text(const std::optional<PreferenceValue>& v) {
  // The encoded form starts with a type tag, so comparing texts compares types as well: the
  // integer 12 gives "i:12" and the text "12" gives "s:12". The marker for a missing value has no
  // tag and so cannot be mistaken for a stored text of the same spelling.
  return v ? preference_format::encode(*v) : std::string("<missing>");
}

// Keys that QSettings would take apart (groups, escapes, sections) or that look alike.
const std::vector<std::string>& awkward_keys() {
  // Several entries are here as pairs that must not fall together: "a/b" beside "a%2Fb", which is
  // what an escaped slash looks like, "General" beside "general", which differ only in case, and a
  // slash beside a backslash in otherwise equal keys.
  static const std::vector<std::string> keys = {"zorva.device.speech.language",
                                                "a/b",
                                                "a\\b",
                                                "a.b",
                                                "a%2Fb",
                                                "a%b",
                                                "/",
                                                "//",
                                                "\\",
                                                "a b",
                                                " lead",
                                                "[General]",
                                                "General",
                                                "general",
                                                "k=v",
                                                "k;c",
                                                "#hash",
                                                "\"quoted\"",
                                                ",",
                                                "@Variant(x)",
                                                "ünï/cödé",
                                                "zorva.account.user/1.frame.location.Forest",
                                                "zorva.account.user\\1.frame.location.Forest",
                                                "\t\n"};
  return keys;
}

// Texts that an INI file must escape or quote to give back unchanged.
const std::vector<std::string>& awkward_texts() {
  // "i:12" and "s:" look like encoded values but must come back as plain texts. The entry with a
  // NUL is built with its length of 10, since a string made from the bare literal would end at the
  // NUL.
  static const std::vector<std::string> texts = {"",
                                                 " ",
                                                 "  padded  ",
                                                 "a,b,c",
                                                 "a;b",
                                                 "#not a comment",
                                                 "line\nbreak",
                                                 "tab\there",
                                                 "quote\"d",
                                                 "back\\slash",
                                                 "@Variant(\\0\\0\\0\\x7f)",
                                                 "@String(x)",
                                                 "=",
                                                 "[section]",
                                                 "ünïcödé ✓ 😀",
                                                 "i:12",
                                                 "s:",
                                                 std::string("nul\0inside", 10),
                                                 "true",
                                                 "1.5"};
  return texts;
}

class PreferencesFile : public ::testing::Test {
 protected:
  // The zorva folder does not exist at first, so the first write of a store also has to create it.
  std::string path() const { return dir_.filePath("zorva/preferences.ini").toStdString(); }
  // Each call builds a new store on the same path. Tests use it to see what reached the file
  // rather than what an earlier store holds in memory.
  std::unique_ptr<SettingsPreferences> open() { return std::make_unique<SettingsPreferences>(path()); }
  void write_file(const QByteArray& bytes) {
    // QFile does not create missing folders, and here no store may have made this one yet.
    QDir().mkpath(dir_.filePath("zorva"));
    QFile file(QString::fromStdString(path()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  }
  QByteArray read_file() {
    QFile file(QString::fromStdString(path()));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
  }

  QTemporaryDir dir_;
};

TEST_F(PreferencesFile, EachValueReadsBackWithItsTypeAfterReopening) {
  // The three entries for one differ only in type. The integer limits would lose digits if they
  // passed through a double, and the tiny and huge values sit at the two ends of the double range,
  // where a rounded decimal text would give a different number.
  const std::vector<std::pair<std::string, PreferenceValue>> cases = {
      {"text", std::string("hello")},
      {"empty", std::string()},
      {"one-int", std::int64_t{1}},
      {"one-double", 1.0},
      {"one-text", std::string("1")},
      {"true", true},
      {"false", false},
      {"int-min", std::numeric_limits<std::int64_t>::min()},
      {"int-max", std::numeric_limits<std::int64_t>::max()},
      {"minus-five", -5.0},
      {"tenth", 0.1},
      {"tiny", 5e-324},
      {"huge", 1.7976931348623157e308},
      {"negative-zero", -0.0},
      {"infinity", std::numeric_limits<double>::infinity()},
      {"minus-infinity", -std::numeric_limits<double>::infinity()},
  };
  {
    // The block destroys this store before the next one opens, so the values compared below come
    // from the file.
    auto prefs = open();
    for (const auto& [key, value] : cases) prefs->set(key, value);
  }
  auto prefs = open();
  for (const auto& [key, value] : cases) {
    SCOPED_TRACE(key);
    EXPECT_EQ(typed_text(prefs->get(key)), typed_text(value));
  }
  // Negative zero compares equal to zero, so its sign has to be asked for directly.
  EXPECT_TRUE(std::signbit(*prefs->get_double("negative-zero")));
  EXPECT_EQ(prefs->get("never-set"), std::nullopt);
  EXPECT_FALSE(prefs->contains("never-set"));
  EXPECT_EQ(prefs->get_string("empty"), std::string()) << "an empty text is a value, not a missing key";

  // NaN is unequal even to itself, so it is tested with isnan instead of standing in the table.
  // The second store opens while prefs is still alive, so the value must be in the file by the
  // time set_double returns.
  prefs->set_double("nan", std::nan(""));
  EXPECT_TRUE(std::isnan(*open()->get_double("nan")));
}

TEST_F(PreferencesFile, AwkwardKeysAndTextsAreSingleEntriesThatReadBackUnchanged) {
  const auto& keys = awkward_keys();
  const auto& texts = awkward_texts();
  {
    auto prefs = open();
    // There are 24 keys and 20 texts, so the index wraps and the last four keys reuse the first
    // four texts.
    for (std::size_t i = 0; i < keys.size(); ++i) prefs->set_string(keys[i], texts[i % texts.size()]);
  }
  auto prefs = open();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i]);
    EXPECT_EQ(prefs->get_string(keys[i]), texts[i % texts.size()]);
  }
  // keys() promises an order: sorted by the plain key, not by the escaped form used in the file.
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(prefs->keys(), sorted);

  // Every value of every text under one key, too.
  for (const std::string& text : texts) {
    // The pairing above tries a text under one or two keys only; here the key is harmless, so a
    // failure points to the text.
    prefs->set_string("k", text);
    EXPECT_EQ(open()->get_string("k"), text);
  }

  // No key became a group of the file: every entry is a top-level one.
  QSettings raw(QString::fromStdString(path()), QSettings::IniFormat);
  // QSettings treats a slash in a key as a group separator, so a key written with its slash
  // unescaped would appear here as a group.
  EXPECT_TRUE(raw.childGroups().isEmpty()) << raw.childGroups().join(",").toStdString();
  // The extra entry is "k" from the loop above, which is not among the awkward keys.
  EXPECT_EQ(static_cast<std::size_t>(raw.childKeys().size()), keys.size() + 1);
}

TEST_F(PreferencesFile, TypedReadsGiveMissingForAnotherTypeButWidenIntegers) {
  auto prefs = open();
  prefs->set_int("i", 7);
  prefs->set_string("s", "7");
  prefs->set_bool("b", true);
  // Only this direction converts: the integer 7 reads as 7.0, while the text "7" is not parsed as
  // a number and the flag is not read as 0 or 1.
  EXPECT_EQ(prefs->get_double("i"), 7.0);
  EXPECT_EQ(prefs->get_int("i"), 7);
  EXPECT_EQ(prefs->get_string("i"), std::nullopt);
  EXPECT_EQ(prefs->get_double("s"), std::nullopt);
  EXPECT_EQ(prefs->get_bool("s"), std::nullopt);
  EXPECT_EQ(prefs->get_int("b"), std::nullopt);
  prefs->set_double("i", 2.5);
  EXPECT_EQ(prefs->get_int("i"), std::nullopt) << "a later write replaces the type as well";
}

TEST_F(PreferencesFile, EntriesThatNoWriteProducedReadAsMissing) {
  // These entries break the stored form in different ways: no tag, characters after the number, a
  // flag that is neither true nor false, a hexadecimal double, and an unquoted comma, which
  // QSettings splits into a list. The two escaped keys differ by one layer: QSettings itself
  // decodes %25 to a percent sign, so a%252Fb reaches the store as a%2Fb and unescapes to a/b,
  // whereas a%2Fb reaches it as a/b, a slash that no escaped key contains.
  write_file(
      "[General]\n"
      "untagged=hello\n"
      "bad-int=i:12x\n"
      "bad-bool=b:yes\n"
      "bad-double=d:0x1p3\n"
      "list=s:a, b\n"
      "good=i:-3\n"
      "a%252Fb=s:escaped\n"
      "a%2Fb=s:not-an-escape-we-write\n"
      "[group]\n"
      "inner=s:x\n");
  auto prefs = open();
  for (const char* key : {"untagged", "bad-int", "bad-bool", "bad-double", "list", "group/inner", "inner"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(prefs->get(key), std::nullopt);
  }
  EXPECT_EQ(prefs->get_int("good"), -3);
  EXPECT_EQ(prefs->get_string("a/b"), "escaped");
  // The listing agrees with get: an entry that reads as missing is not named either, so a caller
  // can fetch whatever keys() returns.
  EXPECT_EQ(prefs->keys(), (std::vector<std::string>{"a/b", "good"}));
}

// A value QSettings would decode as a typed object ("@Variant(...)" through QDataStream, whose
// sizes a damaged file can make impossible) is never decoded: it reads as missing, and so does one
// that would decode to a well-formed text.
TEST_F(PreferencesFile, TypedValuesOfTheFileAreNeverDecoded) {
  // Holds the serialized form of a QVariant with the text "s:held". Decoded, it would pass as a
  // proper tagged value, so reading it as missing shows that the wrapper itself is refused,
  // whatever it contains.
  QByteArray held;
  {
    QDataStream out(&held, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_4_0);  // the version QSettings reads "@Variant(...)" with
    out << QVariant(QStringLiteral("s:held"));
  }
  QByteArray held_escaped;
  // The cast keeps a byte above 127 from turning into a negative number where char is signed.
  // Every byte is escaped, even printable ones, so no plain character can be read as a further
  // digit of the escape before it: byte 10 becomes \xa and ends at the next backslash.
  for (const char byte : held) held_escaped += "\\x" + QByteArray::number(static_cast<unsigned char>(byte), 16);
  write_file(
      "[General]\n"
      "k=@ByteArray(s:x)\n"
      // A list's element count that no file holds: QDataStream reserved gigabytes for it.
      "v=@Variant(\\0\\0\\0\\v=@Variant(x7f)\n"
      "held=@Variant(" +
      held_escaped +
      ")\n"
      "text=@String(s:x)\n"
      "in-list=s:a, @Variant(\\0\\0\\0\\v=@Variant(x7f)\n"
      "z=s:\\\"q\\\"\n");
  auto prefs = open();
  EXPECT_EQ(prefs->keys(), std::vector<std::string>{"z"});
  EXPECT_EQ(prefs->get("held"), std::nullopt);
  EXPECT_EQ(prefs->get_string("z"), "\"q\"");
  prefs->set_bool("b", true);
  // Comparing the whole file shows that one write of an unrelated key rewrites it from the
  // readable entries alone. The untouched z keeps its value and its escaped quotes.
  EXPECT_EQ(read_file().toStdString(), "[General]\nb=b:true\nz=s:\\\"q\\\"\n") << "the typed values are gone";
}

// The file is the INI file QSettings reads and writes: each reads every entry the other wrote.
TEST_F(PreferencesFile, QSettingsIniFilesReadTheSameBothWays) {
  const auto& keys = awkward_keys();
  const auto& texts = awkward_texts();
  // What the file should hold for key i, tag included, since QSettings knows nothing of the tags
  // and sees ordinary strings.
  auto text_of = [&](std::size_t i) { return preference_format::encode(texts[i % texts.size()]); };
  {
    // The block matters: QSettings saves its pending changes when it is destroyed, and the store
    // opened next has to find them in the file.
    QSettings raw(QString::fromStdString(path()), QSettings::IniFormat);
    for (std::size_t i = 0; i < keys.size(); ++i)
      raw.setValue(QString::fromStdString(preference_format::escape_key(keys[i])), QString::fromStdString(text_of(i)));
  }
  {
    auto prefs = open();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      SCOPED_TRACE(keys[i]);
      EXPECT_EQ(prefs->get_string(keys[i]), texts[i % texts.size()]);
    }
    // Rewritten by this side, with one value more.
    prefs->set_string("zorva.added", "x");
  }
  // Opened only after the store has rewritten the file, so the old entries are checked in the form
  // the store gave them and not as QSettings first wrote them.
  QSettings raw(QString::fromStdString(path()), QSettings::IniFormat);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i]);
    EXPECT_EQ(raw.value(QString::fromStdString(preference_format::escape_key(keys[i]))).toString().toStdString(),
              text_of(i));
  }
  // Seen from QSettings, the text x still carries its tag. The key needs no escaping, as it has
  // only letters and a dot.
  EXPECT_EQ(raw.value("zorva.added").toString(), "s:x");
}

// A damaged file: the next write keeps what reads back and drops the rest, so the file holds
// readable entries only and does not grow with junk.
TEST_F(PreferencesFile, TheNextWriteDropsWhatCannotBeRead) {
  // Every entry of the file, as QSettings sees it, reads back through the escaped key.
  auto only_readable_entries = [&] {
    // Lists the raw entries with QSettings because prefs->keys() leaves out what it cannot read
    // and so could not reveal leftovers. An entry inside a group is listed as group/name, and
    // unescape_key rejects the slash, so stray groups are reported too.
    QSettings raw(QString::fromStdString(path()), QSettings::IniFormat);
    auto prefs = open();
    for (const QString& name : raw.allKeys()) {
      const std::optional<std::string> key = preference_format::unescape_key(name.toStdString());
      if (!key || !prefs->get(*key)) return "unreadable entry " + name.toStdString();
    }
    return std::string("all readable");
  };

  // Cut short in the middle of an entry.
  {
    auto prefs = open();
    // Forty entries of equal length give a file long enough to be cut in the middle with whole
    // entries on both sides of the cut.
    for (int i = 0; i < 40; ++i) prefs->set_string("zorva.key." + std::to_string(i), std::string(30, 'v'));
    prefs->set_int("zorva.count", 7);
  }
  const QByteArray whole = read_file();
  // The cut falls 16 bytes after the start of zorva.key.20: 12 for the key, 3 for "=s:" and one
  // "v" of the value. An unfinished group header follows, so the file ends in two kinds of damage.
  write_file(whole.left(whole.indexOf("zorva.key.20") + 16) + "\n[grou");
  {
    auto prefs = open();
    // Taken before the write, this records what the damaged file still yields. The final
    // comparison then expects exactly these keys plus the new flag, without having to say how the
    // half entry should count.
    const std::vector<std::string> kept = prefs->keys();
    prefs->set_bool("zorva.flag", true);
    EXPECT_EQ(only_readable_entries(), "all readable");
    auto reopened = open();
    EXPECT_EQ(reopened->get_int("zorva.count"), 7) << "an entry before the cut keeps its value";
    EXPECT_EQ(reopened->get_string("zorva.key.1"), std::string(30, 'v'));
    EXPECT_EQ(reopened->get_bool("zorva.flag"), true);
    std::vector<std::string> expected = kept;
    expected.push_back("zorva.flag");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(reopened->keys(), expected);
  }

  // Random bytes, with a few good lines among them.
  std::mt19937 rng(89);
  QByteArray junk;
  // The low byte of each number is used, and the generator's seed is fixed, so the junk is the
  // same on every run and a failure can be repeated.
  for (int i = 0; i < 8192; ++i) junk.append(static_cast<char>(rng() & 0xFF));
  // zorva.volume stands before the junk, so no bytes in the junk can move it into another group.
  // That is why its value can be demanded exactly below.
  write_file("[General]\nzorva.volume=d:0.5\n" + junk + "\n[General]\nzorva.name=s:Ada\n");
  {
    auto prefs = open();
    prefs->set_int("zorva.count", 8);
    EXPECT_EQ(only_readable_entries(), "all readable");
    // A quarter of the junk is 2048 bytes, ample for the few entries that remain but far too
    // little if the junk had been copied or escaped into the new file.
    EXPECT_LT(read_file().size(), junk.size() / 4) << "the junk is gone from the file";
    auto reopened = open();
    EXPECT_EQ(reopened->get_double("zorva.volume"), 0.5);
    EXPECT_EQ(reopened->get_int("zorva.count"), 8);
  }
}

// A file that cannot be written (here its folder's name is taken by a plain file, which holds even
// for root) keeps the run going: values read back as set, before and after the failure, and the
// store says once that they are not kept.
TEST_F(PreferencesFile, AWriteThatCannotBeSavedIsKeptInMemoryAndNotedOnce) {
  {
    // This write creates the folder and a file on disk, so the store opened next has an entry
    // loaded before saving becomes impossible.
    auto first = open();
    first->set_string("earlier", "kept on disk");
  }
  auto prefs = open();
  int notes = 0;
  prefs->on_not_kept([&] { ++notes; });
  // The folder is moved away rather than deleted, and a plain file then takes its name. Neither
  // the preferences file nor its folder can be created beneath a plain file.
  ASSERT_TRUE(QDir(dir_.path()).rename("zorva", "moved-away"));
  QFile blocker(dir_.filePath("zorva"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();

  EXPECT_NO_THROW(prefs->set_string("k", "v"));
  EXPECT_FALSE(prefs->is_kept());
  EXPECT_EQ(notes, 1);
  EXPECT_NO_THROW(prefs->set_int("n", 3));
  // A removal has to be saved like any write, and fails in the same way. It still takes effect in
  // memory, although the file that was moved away continues to hold the entry.
  EXPECT_NO_THROW(prefs->remove("earlier"));
  EXPECT_EQ(notes, 1) << "noted once, not once per write";
  EXPECT_EQ(prefs->get_string("k"), "v");
  EXPECT_EQ(prefs->get_int("n"), 3);
  EXPECT_FALSE(prefs->contains("earlier"));

  // A handler installed after the fact hears at once.
  int late = 0;
  // The failure is remembered, so a handler that is set late is called from within on_not_kept,
  // without waiting for another write.
  prefs->on_not_kept([&] { ++late; });
  EXPECT_EQ(late, 1);
}

// The file holds the account's e-mail: it was once created readable by everyone (0644).
TEST_F(PreferencesFile, TheFileAndTheFolderMadeForItAreTheOwnersAlone) {
  auto prefs = open();
  prefs->set_string("zorva.account.email", "ada@example.com");
  const auto mode = [](const std::string& p) {
    // The status also carries the file type separately; the mask keeps only the permission bits
    // for the exact comparison.
    return std::filesystem::status(p).permissions() & std::filesystem::perms::mask;
  };
  using std::filesystem::perms;
  // These are modes 0600 for the file and 0700 for the folder. The comparison is exact, so a
  // single extra bit for the group or for others fails the test.
  EXPECT_EQ(mode(path()), perms::owner_read | perms::owner_write);
  EXPECT_EQ(mode(dir_.filePath("zorva").toStdString()), perms::owner_all);

  // A file an older version left readable is tightened by the next write.
  std::filesystem::permissions(path(), perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
  // The key is unrelated to the e-mail: any write that saves the file sets its permissions again,
  // and the entries already in it must survive that.
  prefs->set_bool("k", true);
  EXPECT_EQ(mode(path()), perms::owner_read | perms::owner_write);
  EXPECT_EQ(open()->get_string("zorva.account.email"), "ada@example.com");
}

TEST(Preferences, AnEmptyKeyIsRefused) {
  MemoryPreferences memory;
  QTemporaryDir dir;
  SettingsPreferences file(dir.filePath("p.ini").toStdString());
  // The casts give both pointers one type, without which the compiler could not deduce the type of
  // the braced list.
  for (Preferences* p : {static_cast<Preferences*>(&memory), static_cast<Preferences*>(&file)}) {
    EXPECT_THROW(p->set_string("", "v"), Error);
    // Reading is refused as well: an empty key throws instead of reading as missing, so a caller's
    // mistake does not pass for an unset preference.
    EXPECT_THROW(p->get(""), Error);
    EXPECT_THROW(p->remove(""), Error);
  }
}

TEST(PreferenceFormat, KeysEscapeToOneFormAndBack) {
  for (const std::string& key : awkward_keys()) {
    SCOPED_TRACE(key);
    const std::string escaped = preference_format::escape_key(key);
    // Finding nothing outside this set means that slashes, backslashes, spaces and bytes beyond
    // ASCII have all been escaped, leaving QSettings no character it would take for a group
    // separator.
    EXPECT_EQ(escaped.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-%"),
              std::string::npos);
    EXPECT_EQ(preference_format::unescape_key(escaped), key);
  }
  // Each of these is something escape_key does not produce: a percent sign with too few or no hex
  // digits after it, a bare slash, lower-case hex digits, and the empty key. "%41" spells A, which
  // needs no escape; accepting it would give one key two spellings in the file, and so two
  // entries.
  for (const char* foreign : {"%2F%", "%2", "%zz", "%41", "a/b", "", "%2f"}) {
    SCOPED_TRACE(foreign);
    EXPECT_EQ(preference_format::unescape_key(foreign), std::nullopt);
  }
}

// Random sets, removes and reopenings against a std::map, for both implementations.
TEST_F(PreferencesFile, RandomOperationsMatchAMapModel) {
  // The seed is taken from gtest, so the same gtest seed repeats the same sequence of operations.
  std::mt19937 rng(static_cast<unsigned>(::testing::UnitTest::GetInstance()->random_seed()));
  const auto& keys = awkward_keys();
  const auto& texts = awkward_texts();
  auto random_value = [&]() -> PreferenceValue {
    switch (rng() % 4) {
      case 0:
        return texts[rng() % texts.size()];
      case 1:
        // Both numbers are widened before the subtraction, so the result can be negative instead
        // of wrapping around. It ranges over a little more than 32 bits in either direction.
        return static_cast<std::int64_t>(rng()) - static_cast<std::int64_t>(rng());
      case 2:
        // Scales a 32-bit number by a power of two from -40 to 39, which gives tiny fractions as
        // well as values far beyond the integers above. The scaling is exact, so a difference
        // after reading back comes from the stored text.
        return std::ldexp(static_cast<double>(rng()), static_cast<int>(rng() % 80) - 40);
      default:
        return rng() % 2 == 0;
    }
  };
  std::map<std::string, PreferenceValue> model;
  MemoryPreferences memory;
  auto file = open();
  for (int step = 0; step < 400; ++step) {
    const std::string& key = keys[rng() % keys.size()];
    // Of the ten outcomes, 0 to 5 set a value, 6 to 8 remove a key, which may well be absent, and
    // 9 reopens the file.
    const unsigned op = rng() % 10;
    if (op < 6) {
      const PreferenceValue v = random_value();
      model[key] = v;
      memory.set(key, v);
      file->set(key, v);
    } else if (op < 9) {
      model.erase(key);
      memory.remove(key);
      file->remove(key);
    } else {
      // The new store is built before the assignment destroys the old one, so it sees only what
      // the old one had already saved after its last operation. The memory store has nothing to
      // reopen and simply carries on.
      file = open();
    }
    // All keys are checked after each step, not just the one that changed, so a write that
    // disturbs a similar-looking key is caught at the step that caused it.
    for (const std::string& k : keys) {
      const auto it = model.find(k);
      const std::string expected = it == model.end() ? "<missing>" : typed_text(it->second);
      ASSERT_EQ(typed_text(memory.get(k)), expected) << "step " << step << " key " << k;
      ASSERT_EQ(typed_text(file->get(k)), expected) << "step " << step << " key " << k;
    }
    std::vector<std::string> model_keys;
    // A std::map iterates in key order, which is the order both stores must list their keys in.
    for (const auto& [k, v] : model) model_keys.push_back(k);
    ASSERT_EQ(memory.keys(), model_keys);
    ASSERT_EQ(file->keys(), model_keys);
  }
}

// --- a second process on the same file ------------------------------------------------------------

using zorva::testing::run_preferences_probe;

TEST_F(PreferencesFile, ASecondProcessReadsWhatThisOneWroteWithItsTypes) {
  // This store stays open while the other process reads, so its values must be on disk without the
  // help of a destructor.
  auto prefs = open();
  prefs->set_string("zorva.firebase-rest.email", "ada@zorva.test");
  prefs->set_double("zorva.volume.u/1.music.live", 75.0);
  prefs->set_int("count", 75);
  prefs->set_string("text", "75");
  prefs->set_bool("zorva.volume.u/1.music.muted", false);
  prefs->set_string("empty", "");
  prefs->set_string("gone", "x");
  prefs->remove("gone");
  // The three forms of 75 show the types crossing the process boundary: 75 is the integer, 75.0
  // the real number and "75" the text. The removed key is absent, and the empty text is printed as
  // a value.
  EXPECT_EQ(run_preferences_probe({path(), "read"}),
            R"({"count" 75, "empty" "", "text" "75", "zorva.firebase-rest.email" "ada@zorva.test", )"
            R"("zorva.volume.u/1.music.live" 75.0, "zorva.volume.u/1.music.muted" false})");

  // One call covers removing a key with nil, adding a real number, replacing a text by an integer,
  // and a new key with a slash whose text has a comma.
  run_preferences_probe({path(), "write", R"({"count" nil, "ratio" 0.25, "text" 12, "new/key" "a,b"})"});
  // A new store is opened because prefs was loaded before the other process changed the file.
  auto reread = open();
  EXPECT_EQ(reread->get("count"), std::nullopt);
  EXPECT_EQ(typed_text(reread->get("ratio")), "d:0.25");
  EXPECT_EQ(typed_text(reread->get("text")), "i:12");
  EXPECT_EQ(reread->get_string("new/key"), "a,b");
  // The other process did not name this key, so its rewriting of the file must have carried the
  // entry over.
  EXPECT_EQ(reread->get_string("empty"), "");
}

}  // namespace preferences_test
}  // namespace zorva::platform
