/*
 * Turns a parsed JSON value into a manifest or throws. Small typed readers fetch each field and
 * refuse a missing or wrongly typed one, and validate() then checks the rules that span fields.
 * Callers of fromJson() therefore get either a complete, validated manifest or a
 * ManifestFormatError, with nothing in between.
 */
#include "app/audio/local_asr_manifest.h"

#include <cmath>

#include "core/text.h"

namespace zorva::app::audio::local_asr {

namespace {

// SHA-256 has 32 bytes, written as two hex characters each.
constexpr std::size_t kDigestChars = 64;

// A missing key and a value that is not a map both give nil, so the typed readers need only their
// type check.
Value field(const Value& json, std::string_view key) {
  if (!json.is_map()) return Value();
  return json.get(Value(std::string(key)));
}

// For "runtime" and "a string" the text reads "runtime is missing or not a string."
[[noreturn]] void missing(std::string_view key, std::string_view type) {
  throw ManifestFormatError(std::string(key) + " is missing or not " + std::string(type) + ".");
}

// An empty text passes here; where emptiness matters, validate() refuses it.
std::string text_field(const Value& json, std::string_view key) {
  const Value v = field(json, key);
  if (!v.is_string()) missing(key, "a string");
  return std::string(v.as_string());
}

// A JSON number truncated toward zero; a value beyond the integer range is refused rather than
// truncated into another number.
std::int64_t size_field(const Value& json, std::string_view key) {
  const Value v = field(json, key);
  if (v.is_int()) return v.as_int();
  if (!v.is_double()) missing(key, "a number");
  // 1024.9 becomes 1024, and 0.5 becomes 0, which validate() then refuses as a size.
  const double d = std::trunc(v.as_double());
  // Checked before the cast, because converting a double outside the integer range is undefined.
  // The bound 9.2e18 lies just below 2^63, about 9.223e18; NaN and infinities fail isfinite().
  if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) throw ManifestFormatError(std::string(key) + " is out of range.");
  return static_cast<std::int64_t>(d);
}

// One item of another type refuses the whole list, while an empty array is accepted.
std::vector<std::string> text_list_field(const Value& json, std::string_view key) {
  const Value v = field(json, key);
  if (!v.is_vector()) missing(key, "an array of strings");
  std::vector<std::string> out;
  for (const Value& item : v.items()) {
    if (!item.is_string()) missing(key, "an array of strings");
    out.emplace_back(item.as_string());
  }
  return out;
}

}  // namespace

// "models/a/x.bin" gives "x.bin", and a path without a slash is returned whole. A trailing slash
// gives an empty name, which is_plain_name() refuses.
std::string basename(std::string_view objectPath) {
  const std::size_t slash = objectPath.rfind('/');
  return std::string(slash == std::string_view::npos ? objectPath : objectPath.substr(slash + 1));
}

// Explicit ASCII ranges keep the answer independent of the locale; slashes, backslashes, spaces
// and non-ASCII bytes are all refused.
bool is_plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The key names are parameters because both artifacts lie flat in the same JSON object under
// different keys.
LocalAsrArtifact LocalAsrArtifact::fromJson(const Value& json, std::string_view idKey, std::string_view pathKey,
                                            std::string_view shaKey, std::string_view sizeKey) {
  LocalAsrArtifact a;
  a.modelId = text_field(json, idKey);
  a.objectPath = text_field(json, pathKey);
  a.sizeBytes = size_field(json, sizeKey);
  a.sha256 = text::ascii_lower(text_field(json, shaKey));
  return a;
}

LocalAsrManifest LocalAsrManifest::fromJson(const Value& json) {
  if (!json.is_map()) throw ManifestFormatError("The manifest is not a JSON object.");
  LocalAsrManifest m;
  m.manifestVersion = text_field(json, "manifestVersion");
  m.runtime = text_field(json, "runtime");
  m.runtimeVersion = text_field(json, "runtimeVersion");
  m.whisper =
      LocalAsrArtifact::fromJson(json, "whisperModelId", "whisperArtifact", "whisperSha256", "whisperSizeBytes");
  m.vad = LocalAsrArtifact::fromJson(json, "vadModelId", "vadArtifact", "vadSha256", "vadSizeBytes");
  m.platformTargets = text_list_field(json, "platformTargets");
  m.minimumAppVersion = text_field(json, "minimumAppVersion");
  // Runs last because its rules compare the two artifacts; an exception here discards the
  // half-checked manifest.
  m.validate();
  return m;
}

void LocalAsrManifest::validate() const {
  if (runtime != "whispercpp") throw ManifestFormatError("Unsupported local ASR runtime.");
  if (whisper.objectPath.empty() || vad.objectPath.empty())
    throw ManifestFormatError("Whisper and VAD artifacts are required.");
  if (whisper.sizeBytes < 1 || vad.sizeBytes < 1) throw ManifestFormatError("Artifact sizes must be positive.");
  if (whisper.sha256.size() != kDigestChars || vad.sha256.size() != kDigestChars)
    throw ManifestFormatError("Artifact SHA-256 values are invalid.");
  // These names become folders and files under the install folder.
  if (!is_plain_name(whisper.modelId) || !is_plain_name(vad.modelId) || !is_plain_name(manifestVersion))
    throw ManifestFormatError("Model ids and the manifest version must be plain names.");
  const std::string whisperFile = basename(whisper.objectPath);
  const std::string vadFile = basename(vad.objectPath);
  if (!is_plain_name(whisperFile) || !is_plain_name(vadFile))
    throw ManifestFormatError("Artifact file names must be plain names.");
  // "a/model.bin" and "b/model.bin" are different objects but the same file name, so they are
  // refused.
  if (whisperFile == vadFile) throw ManifestFormatError("Whisper and VAD artifacts must have different file names.");
}

}  // namespace zorva::app::audio::local_asr
