// The model manifest's reading and validation rules, as a table of single changes to a valid
// manifest.
#include "app/audio/local_asr_manifest.h"

#include <gtest/gtest.h>

#include <string>

#include "app/api/json.h"
#include "support/value_printing.h"

namespace zorva::app::audio::local_asr {
namespace local_asr_manifest_test {

// Checks LocalAsrManifest::fromJson by taking one valid manifest, changing an entry or two,
// sending the result through JSON text and comparing the parsed fields or the refusal's message.
// valid_manifest supplies the base, through_json makes the written and re-read copy, and error_of
// turns a refusal into text that a table row can hold. The base is const where rows are built from
// it, so one row's change can't leak into the next. The last test leaves the manifest aside and
// calls is_plain_name and basename directly.
const std::string kDigest(64, 'a');

// This value must itself pass all the rules: the table's rows are this map with one or two entries
// altered, so a fault in the base would show up as the wrong message in rows that have nothing to
// do with it.
Value valid_manifest() {
  return Value::map({{"manifestVersion", "2025-06-01"},
                     {"runtime", "whispercpp"},
                     {"runtimeVersion", "1.9.1"},
                     {"whisperModelId", "small.en-q5_1"},
                     {"whisperArtifact", "models/local-asr/ggml-small.en-q5_1.bin"},
                     {"whisperSha256", kDigest},
                     {"whisperSizeBytes", 190085487},
                     {"vadModelId", "silero-v6.2.0"},
                     {"vadArtifact", "models/local-asr/ggml-silero-v6.2.0.bin"},
                     {"vadSha256", std::string(64, 'b')},
                     {"vadSizeBytes", 885098},
                     {"platformTargets", Value::vector({"macos", "linux"})},
                     {"minimumAppVersion", "3.0.0"}});
}

// The manifest text as the network would bring it, read by the same JSON reader.
Value through_json(const Value& manifest) { return api::json::read(api::json::write(manifest)); }

// Only ManifestFormatError is caught, so an exception of another type escapes and fails the test
// instead of being compared as text. "(accepted)" equals none of the expected messages, so a row
// that is wrongly let through fails and shows that word.
std::string error_of(const Value& json) {
  try {
    LocalAsrManifest::fromJson(json);
  } catch (const ManifestFormatError& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(LocalAsrManifestTest, ReadsEveryFieldOfAValidManifest) {
  const LocalAsrManifest m = LocalAsrManifest::fromJson(through_json(valid_manifest()));
  EXPECT_EQ(m.manifestVersion, "2025-06-01");
  EXPECT_EQ(m.runtime, "whispercpp");
  EXPECT_EQ(m.runtimeVersion, "1.9.1");
  EXPECT_EQ(m.whisper.modelId, "small.en-q5_1");
  // objectPath keeps the whole path, folders included; the base name matters only to the file name
  // rules below.
  EXPECT_EQ(m.whisper.objectPath, "models/local-asr/ggml-small.en-q5_1.bin");
  EXPECT_EQ(m.whisper.sizeBytes, 190085487);
  EXPECT_EQ(m.whisper.sha256, kDigest);
  EXPECT_EQ(m.vad.modelId, "silero-v6.2.0");
  EXPECT_EQ(m.vad.sizeBytes, 885098);
  EXPECT_EQ(m.platformTargets, (std::vector<std::string>{"macos", "linux"}));
  EXPECT_EQ(m.minimumAppVersion, "3.0.0");
}

TEST(LocalAsrManifestTest, EachRuleRefusesWithItsMessage) {
  struct Case {
    const char* what;
    Value manifest;
    std::string error;
  };
  const Value v = valid_manifest();
  const std::string names = "Model ids and the manifest version must be plain names.";
  const std::string files = "Artifact file names must be plain names.";
  // The near misses show where a rule draws its line. The runtime is matched exactly, letter case
  // included. 0.9 is a number but becomes 0, so the positive-size rule refuses it, while 1e300
  // fits no integer and gets the range message instead. "elsewhere/ggml-small.en-q5_1.bin" differs
  // from the speech path only in its folder and still counts as a duplicate, because base names
  // are compared.
  const Case cases[] = {
      {"another runtime", v.assoc("runtime", "whisper.cpp"), "Unsupported local ASR runtime."},
      {"runtime of another case", v.assoc("runtime", "WhisperCpp"), "Unsupported local ASR runtime."},
      {"empty speech object path", v.assoc("whisperArtifact", ""), "Whisper and VAD artifacts are required."},
      {"empty VAD object path", v.assoc("vadArtifact", ""), "Whisper and VAD artifacts are required."},
      {"size 0", v.assoc("whisperSizeBytes", 0), "Artifact sizes must be positive."},
      {"a fraction below 1 truncates to 0", v.assoc("vadSizeBytes", 0.9), "Artifact sizes must be positive."},
      {"a negative size", v.assoc("vadSizeBytes", -4), "Artifact sizes must be positive."},
      {"a digest of 63 characters", v.assoc("whisperSha256", std::string(63, 'a')),
       "Artifact SHA-256 values are invalid."},
      {"a digest of 65 characters", v.assoc("vadSha256", std::string(65, 'a')), "Artifact SHA-256 values are invalid."},
      {"no platformTargets", v.dissoc("platformTargets"), "platformTargets is missing or not an array of strings."},
      {"a platform target that is no text", v.assoc("platformTargets", Value::vector({1})),
       "platformTargets is missing or not an array of strings."},
      {"no minimumAppVersion", v.dissoc("minimumAppVersion"), "minimumAppVersion is missing or not a string."},
      {"a size given as text", v.assoc("whisperSizeBytes", "190085487"),
       "whisperSizeBytes is missing or not a number."},
      {"a size past the integers", v.assoc("whisperSizeBytes", 1e300), "whisperSizeBytes is out of range."},
      {"no runtime", v.dissoc("runtime"), "runtime is missing or not a string."},
      {"a model id with a slash", v.assoc("whisperModelId", "../small"), names},
      {"a model id of '..'", v.assoc("vadModelId", ".."), names},
      {"a model id of '.'", v.assoc("whisperModelId", "."), names},
      {"an empty model id", v.assoc("vadModelId", ""), names},
      {"a version with a blank", v.assoc("manifestVersion", "v 1"), names},
      {"a version of '..'", v.assoc("manifestVersion", ".."), names},
      {"a file name of '..'", v.assoc("whisperArtifact", "models/.."), files},
      {"an object path ending in a slash", v.assoc("vadArtifact", "models/"), files},
      {"a file name with a backslash", v.assoc("vadArtifact", "models/a\\b.bin"), files},
      {"the same file name twice", v.assoc("vadArtifact", "elsewhere/ggml-small.en-q5_1.bin"),
       "Whisper and VAD artifacts must have different file names."},
      // Checked in order: the runtime before the sizes.
      {"two rules broken", v.assoc("runtime", "onnx").assoc("whisperSizeBytes", 0), "Unsupported local ASR runtime."},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(through_json(c.manifest)), c.error) << c.what;
  // A vector has no keys to look up, so the top-level shape gets a message of its own rather than
  // that of a missing field.
  EXPECT_EQ(error_of(Value::vector({1})), "The manifest is not a JSON object.");
}

TEST(LocalAsrManifestTest, UpperCaseDigestsAreLowerCasedAndFractionalSizesTruncated) {
  // Sixteen characters four times over give the 64 that a digest needs, with all six hex letters
  // present to be lowered and the digits to stay as they are.
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
  const LocalAsrManifest m = LocalAsrManifest::fromJson(
      through_json(valid_manifest().assoc("whisperSha256", upper).assoc("vadSizeBytes", 885098.75)));
  EXPECT_EQ(m.whisper.sha256, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
  // 885098.75 would round to 885099; the expected 885098 shows that the fraction is dropped.
  EXPECT_EQ(m.vad.sizeBytes, 885098);
}

TEST(LocalAsrManifestTest, PlainNamesAndBaseNames) {
  EXPECT_TRUE(is_plain_name("ggml-silero-v6.2.0.bin"));
  // Only the exact names "." and ".." are refused for their dots, so three dots pass.
  EXPECT_TRUE(is_plain_name("..."));
  EXPECT_TRUE(is_plain_name("A_z-0.9"));
  for (const char* bad : {"", ".", "..", "a/b", "a b", "a\nb", "é", "a%2Fb"}) EXPECT_FALSE(is_plain_name(bad)) << bad;
  EXPECT_EQ(basename("models/local-asr/x.bin"), "x.bin");
  EXPECT_EQ(basename("x.bin"), "x.bin");
  // Nothing follows the last slash, so the base name is empty, and is_plain_name refuses "". That
  // matches the table's row where "models/" gets the file name message.
  EXPECT_EQ(basename("models/"), "");
}

}  // namespace local_asr_manifest_test
}  // namespace zorva::app::audio::local_asr
