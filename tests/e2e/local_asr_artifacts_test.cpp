// The local model files fetched by manifest from the development backend's object storage,
// verified and installed under a temporary support folder, on a fake-clock Qt loop.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/api/auth/session.h"
#include "app/audio/local_asr_artifact_store_io.h"
#include "core/log.h"
#include "net/http_exchange.h"
#include "support/dev_backend_fixture.h"
#include "support/value_printing.h"

namespace zorva::app::audio::local_asr {
namespace local_asr_artifacts_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using devbackend::Reply;
using devbackend::StorageServer;

// Runs the preparation of the local model files against the backend's storage and checks what ends
// up on disk, what was requested and how failures are reported. The fixture points the support
// directory at a temporary folder and derives the expected paths from the manifest fields the
// storage serves, so changing a field moves both the manifest and the paths. Tests put a special
// reply in the queue for one path, start a preparation and pump the loop until its future is
// ready. Timeouts are reached by advancing the loop's clock, after the request has been seen to
// arrive.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class LocalAsrArtifactsTest : public testing::DevBackendTest {
 protected:
  void SetUp() override {
    DevBackendTest::SetUp();
    ASSERT_TRUE(support_.isValid());
    // The lambda holds its own copy of the path. The scope is made here and not in the
    // constructor, so the folder has been checked first.
    support_scope_ = std::make_unique<SlotScope<SupportDirectory>>(
        support_directory_slot(), [dir = support_.path().toStdString()] { return dir; });
  }
  void TearDown() override {
    // Undone in reverse order of SetUp: the directory override goes before the backend does.
    support_scope_.reset();
    DevBackendTest::TearDown();
  }

  StorageServer& storage() { return backend().storage(); }
  // A mutable reference: a change shows in the next manifest_json() and in the path helpers below.
  StorageServer::ManifestFields& fields() { return storage().manifest_fields(); }
  fs::path root() const { return fs::path(support_.path().toStdString()) / "local_asr"; }
  // Worked out anew on each call, so after a test changes the model id or version this names the
  // new folder. With the default fields it is local_asr/devbackend-standin/dev-1 under the support
  // folder.
  fs::path version_dir() { return root() / fields().whisperModelId / fields().manifestVersion; }
  fs::path active() { return version_dir() / "active"; }
  // The manifest names an object with folders, such as
  // models/local-asr/ggml-devbackend-standin.bin; on disk just the last part is used.
  fs::path whisper_file() { return active() / basename(fields().whisperArtifact); }
  fs::path vad_file() { return active() / basename(fields().vadArtifact); }
  std::string whisper_path() { return storage().request_path(fields().whisperArtifact); }
  std::string vad_path() { return storage().request_path(fields().vadArtifact); }
  std::string manifest_path() { return storage().request_path(StorageServer::kManifestObject); }
  std::size_t requests(const std::string& path) { return backend().requests_to(path).size(); }
  // An object's bytes, in memory or in its file.
  std::string bytes_of(const std::string& object) {
    // The name must be that of an object the storage holds, since the pointer is used at once.
    const StorageServer::Object* o = storage().object(object);
    return o->file.empty() ? o->bytes : read_file(o->file);
  }
  // The text of a preparation's failure, "" when it succeeded.
  template <class T>
  std::string error_text(const async::Future<T>& f) {
    if (!f.has_error()) return "";
    try {
      f.get();
    } catch (const std::exception& e) {
      return e.what();
    }
    // Reached when what was thrown does not derive from std::exception; the mark keeps that apart
    // from the empty text of a success.
    return "?";
  }

  Value prepare(std::optional<std::string> token = std::nullopt) {
    return await<Value>(prepareLocalAsrArtifacts(std::move(token)));
  }

  // The failure of a preparation that must fail.
  template <class T>
  std::exception_ptr failure(const async::Future<T>& f) {
    pump_until([&] { return f.is_ready(); });
    EXPECT_TRUE(f.has_error()) << "the preparation succeeded";
    try {
      f.get();
    } catch (...) {
      // Keeps the exception alive beyond this handler with its real type, so callers can rethrow
      // it and tell the types apart.
      return std::current_exception();
    }
    return nullptr;
  }
  // Rethrows the stored failure to sort it by type. Another std::exception is recorded as a test
  // failure, and the blank exception returned then lets the caller's checks run on.
  LocalAsrArtifactException artifact_failure(const async::Future<Value>& f) {
    try {
      std::rethrow_exception(failure(f));
    } catch (const LocalAsrArtifactException& e) {
      return e;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "another failure: " << e.what();
    }
    return LocalAsrArtifactException("", "");
  }

  // The staging folders left in the version folder.
  std::vector<std::string> staging_left() {
    std::vector<std::string> out;
    // A version folder that was never made counts as having nothing left over; the directory
    // iterator would throw on it.
    if (!fs::exists(version_dir())) return out;
    for (const auto& e : fs::directory_iterator(version_dir()))
      if (e.path().filename().string().rfind(".download-", 0) == 0) out.push_back(e.path().filename().string());
    return out;
  }

  // Compares with what the storage holds now, in the folder of the current fields, so call it
  // before changing them again.
  void expect_installed() {
    EXPECT_EQ(read_file(whisper_file()), bytes_of(fields().whisperArtifact));
    EXPECT_EQ(read_file(vad_file()), bytes_of(fields().vadArtifact));
  }

  QTemporaryDir support_;
  std::unique_ptr<SlotScope<SupportDirectory>> support_scope_;
};

TEST_F(LocalAsrArtifactsTest, FirstPreparationDownloadsVerifiesInstallsAndPrintsTheManifestLine) {
  // Must exist before the preparation starts, because the manifest line is logged during it.
  log::Capture captured;
  const Value result = prepare();
  EXPECT_EQ(result, Value::map({{"whisper-path", whisper_file().string()},
                                {"vad-path", vad_file().string()},
                                {"whisper-model-id", "devbackend-standin"},
                                {"vad-model-id", "silero-v6.2.0"},
                                {"manifest-version", "dev-1"}}));
  EXPECT_TRUE(fs::path(whisper_file()).is_absolute());
  expect_installed();
  EXPECT_EQ(requests(manifest_path()), 1u);
  EXPECT_EQ(requests(whisper_path()), 1u);
  EXPECT_EQ(requests(vad_path()), 1u);
  EXPECT_EQ(backend().requests_to(whisper_path())[0].query, "alt=media");
  EXPECT_TRUE(staging_left().empty());

  const StorageServer::Object& w = *storage().object(fields().whisperArtifact);
  const StorageServer::Object& v = *storage().object(fields().vadArtifact);
  // Compares the whole list, so a second manifest line would fail as well. The whisper size and
  // digest are taken from the storage, while the VAD size is written out.
  EXPECT_EQ(captured.lines_starting("local_asr_manifest"),
            std::vector<std::string>{
                "local_asr_manifest {manifest-version: dev-1, runtime: whispercpp, runtime-version: 1.9.1, "
                "whisper-model-id: devbackend-standin, whisper-artifact: models/local-asr/ggml-devbackend-standin.bin, "
                "whisper-size-bytes: " +
                std::to_string(w.size) + ", whisper-sha256: " + w.sha256 +
                ", vad-model-id: silero-v6.2.0, vad-artifact: models/local-asr/ggml-silero-v6.2.0.bin, "
                "vad-size-bytes: 885098, vad-sha256: " +
                v.sha256 + ", platform-targets: [linux], minimum-app-version: 3.0.0}"});
  // The Silero model of the shared folder, as the architecture names it.
  EXPECT_EQ(v.sha256.substr(0, 8), "2aa269b7");
}

TEST_F(LocalAsrArtifactsTest, ValidInstalledFilesAreReusedWithOneManifestRequest) {
  const Value first = prepare();
  backend().clear_requests();
  // The same manifest with its digests in upper case still matches the files.
  std::string upper = storage().manifest_json();
  // Takes the digests from the stored objects and replaces them inside the manifest text. If one
  // were not found there, replace() would throw, so the test cannot pass with an unchanged
  // manifest.
  for (const std::string* d :
       {&storage().object(fields().whisperArtifact)->sha256, &storage().object(fields().vadArtifact)->sha256}) {
    std::string u = *d;
    // toupper needs a value in the range of unsigned char; a negative char would be undefined
    // behaviour.
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    upper.replace(upper.find(*d), d->size(), u);
  }
  storage().put(std::string(StorageServer::kManifestObject), upper);

  EXPECT_EQ(prepare(), first);
  // Counts requests to every path: the manifest is fetched even when the files are reused, and
  // nothing else is.
  EXPECT_EQ(backend().requests().size(), 1u);
  EXPECT_EQ(requests(manifest_path()), 1u);
}

TEST_F(LocalAsrArtifactsTest, AMissingVadModelDownloadsBothAgainThroughANewStagingFolder) {
  prepare();
  fs::remove(vad_file());
  backend().clear_requests();
  prepare();
  // The whisper file was still good, but the two files are installed as one set, so one missing
  // file means both are fetched.
  EXPECT_EQ(requests(whisper_path()), 1u);
  EXPECT_EQ(requests(vad_path()), 1u);
  expect_installed();
  EXPECT_TRUE(staging_left().empty());
}

TEST_F(LocalAsrArtifactsTest, AModelFileOfTheSameSizeButOtherBytesIsReplaced) {
  prepare();
  std::string wrong = bytes_of(fields().whisperArtifact);
  // Flipping one bit keeps the size, so a check of the length alone would accept this file; it
  // takes the digest to notice.
  wrong[wrong.size() / 2] ^= 1;
  std::ofstream(whisper_file(), std::ios::binary | std::ios::trunc) << wrong;
  backend().clear_requests();
  prepare();
  EXPECT_EQ(requests(whisper_path()), 1u);
  expect_installed();
}

TEST_F(LocalAsrArtifactsTest, ABodyThatDoesNotMatchFailsVerificationAndLeavesActiveAsItWas) {
  prepare();
  const std::string whole = bytes_of(fields().whisperArtifact);
  std::string flipped = whole;
  flipped[flipped.size() - 1] ^= 0x40;
  struct Case {
    const char* what;
    Reply reply;
  };
  // The long body declares a megabyte more than the manifest and sends one byte past the
  // manifest's size before it stalls: only a download that stops at the declared size ends.
  const Case cases[] = {
      {"one byte short", Reply::raw(whole.substr(0, whole.size() - 1), 200, "application/octet-stream")},
      {"one byte long", Reply::raw(whole + "x", 200, "application/octet-stream")},
      {"the right length, one bit off", Reply::raw(flipped, 200, "application/octet-stream")},
      {"long and then silent",
       Reply::raw(whole + std::string(1 << 20, 'x'), 200, "application/octet-stream").stalled_after(whole.size() + 1)},
  };
  backend().clear_requests();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // From the second case on the file is already gone, as a failed preparation does not bring it
    // back; remove() then returns false and throws nothing.
    fs::remove(vad_file());  // so that the set is downloaded again
    backend().queue_reply(whisper_path(), c.reply);
    // The clock is not moved here, so the stalled body has to fail on the bytes already received
    // and not on the stall limit.
    const LocalAsrArtifactException e = artifact_failure(prepareLocalAsrArtifacts());
    EXPECT_EQ(e.code(), "artifact-checksum-mismatch");
    EXPECT_EQ(std::string(e.what()),
              "LocalAsrArtifactException(artifact-checksum-mismatch): Artifact verification failed.");
    // The reply was a 200, so there is no HTTP status to blame and the text has no HTTP part.
    EXPECT_FALSE(e.status().has_value());
    EXPECT_EQ(read_file(whisper_file()), whole) << "the previous active set is untouched";
    EXPECT_FALSE(fs::exists(vad_file()));
    EXPECT_TRUE(staging_left().empty()) << "the staging folder and its file are removed";
    // The whisper file is fetched before the VAD file, so a failure of the first leaves the second
    // unrequested.
    EXPECT_EQ(requests(vad_path()), 0u) << "nothing is downloaded after the failure";
    backend().clear_requests();
  }
}

TEST_F(LocalAsrArtifactsTest, HttpFailuresCarryTheirStatus) {
  backend().queue_reply(manifest_path(), Reply::raw("", 404, "application/json"));
  LocalAsrArtifactException e = artifact_failure(prepareLocalAsrArtifacts());
  EXPECT_EQ(e.code(), "manifest-download-failed");
  EXPECT_EQ(e.status(), 404);
  EXPECT_EQ(std::string(e.what()),
            "LocalAsrArtifactException(manifest-download-failed) (HTTP 404): Manifest download failed.");
  // The manifest is fetched before a folder is made, so this failure leaves no trace on disk.
  EXPECT_FALSE(fs::exists(root()));

  // By now the whisper file has been downloaded in full; it still must not be installed without
  // its partner.
  backend().queue_reply(vad_path(), Reply::raw("denied", 403, "text/plain"));
  e = artifact_failure(prepareLocalAsrArtifacts());
  EXPECT_EQ(e.code(), "artifact-download-failed");
  EXPECT_EQ(e.status(), 403);
  EXPECT_EQ(e.message(), "Artifact download failed.");
  EXPECT_FALSE(fs::exists(active()));
  EXPECT_TRUE(staging_left().empty());
}

TEST_F(LocalAsrArtifactsTest, BadManifestsAreInvalidAndChangeNothingOnDisk) {
  struct Case {
    const char* what;
    std::string body;
    std::string message;
  };
  // Taken before the model id is changed below. Padding fills it to the cap exactly: a manifest of
  // 1000 bytes would get 64536 blanks to reach 65536.
  const std::string json = storage().manifest_json();
  // Blanks after the object are still JSON: the cap is tested at 64 KiB and one byte more.
  const std::string at_cap = json + std::string(kMaxManifestBytes - json.size(), ' ');
  fields().whisperModelId = "../../etc";
  const std::string leading_out = storage().manifest_json();
  // Put back at once, because the path helpers and the last preparation of this test use the same
  // fields.
  fields().whisperModelId = "devbackend-standin";
  const Case cases[] = {
      {"not JSON", "{\"runtime\": ", "Manifest is invalid: The manifest is not valid JSON."},
      {"an array", "[1, 2]", "Manifest is invalid: The manifest is not a JSON object."},
      {"over the cap", at_cap + " ", "Manifest is invalid: The manifest is longer than 65536 bytes."},
      {"a model id leading out", leading_out,
       "Manifest is invalid: Model ids and the manifest version must be plain names."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    backend().queue_reply(manifest_path(), Reply::raw(c.body, 200, "application/json"));
    const LocalAsrArtifactException e = artifact_failure(prepareLocalAsrArtifacts());
    EXPECT_EQ(e.code(), "manifest-invalid");
    EXPECT_EQ(e.message(), c.message);
    // Holds for each case because the manifest is judged before a folder is made. The preparation
    // that succeeds comes after the loop, since it creates this folder.
    EXPECT_FALSE(fs::exists(root()));
  }
  backend().queue_reply(manifest_path(), Reply::raw(at_cap, 200, "application/json"));
  prepare();
  expect_installed();
}

TEST_F(LocalAsrArtifactsTest, TheAuthorizationHeaderCarriesTheStoresTokenElseTheSignedInUsers) {
  // Nobody signed in, no token: no header at all.
  prepare();
  // Looks at the manifest request and both downloads alike.
  for (const auto& r : backend().requests()) EXPECT_FALSE(r.header("authorization").has_value()) << r.path;

  // With the installed set gone the next preparation makes three requests again; otherwise it
  // would stop after the manifest and the downloads' headers would go unchecked.
  fs::remove_all(root());
  backend().clear_requests();
  // The record was cleared before this call, so the count of three below also requires that
  // signing in adds no request of its own.
  sign_in(user_, false);
  const std::string session_token = to_text(api::auth::session::id_token());
  prepare();
  ASSERT_EQ(backend().requests().size(), 3u);
  for (const auto& r : backend().requests()) EXPECT_EQ(r.header("authorization"), "Bearer " + session_token);

  fs::remove_all(root());
  backend().clear_requests();
  // The user is still signed in, so this shows that a token passed in wins over the session's.
  prepare("store-token");
  ASSERT_EQ(backend().requests().size(), 3u);
  for (const auto& r : backend().requests()) EXPECT_EQ(r.header("authorization"), "Bearer store-token");
}

TEST_F(LocalAsrArtifactsTest, NewVersionsInstallBesideTheOldOneAndTheThirdRemovesTheFirst) {
  for (const char* v : {"dev-1", "dev-2", "dev-3"}) {
    // Moves version_dir() along with the manifest, so the check in this loop looks in the new
    // version's folder.
    fields().manifestVersion = v;
    EXPECT_EQ(prepare().get("manifest-version"), Value(v));
    expect_installed();
  }
  // Held as a fixed path, because the model id is changed at the end of the test and the helpers
  // would then point elsewhere.
  const fs::path model = root() / fields().whisperModelId;
  EXPECT_FALSE(fs::exists(model / "dev-1"));
  EXPECT_TRUE(fs::exists(model / "dev-2" / "active"));
  EXPECT_TRUE(fs::exists(model / "dev-3" / "active"));

  // The VAD-only folders keep the same two.
  for (const char* v : {"dev-4", "dev-5", "dev-6"}) {
    // Carries on with dev-4 so that a VAD-only version cannot be confused with a full set. After
    // dev-6 the two newest, dev-5 and dev-6, remain.
    fields().manifestVersion = v;
    await<Value>(prepareLocalAsrVadArtifact(std::nullopt));
  }
  const fs::path vad = root() / "vad" / fields().vadModelId;
  EXPECT_FALSE(fs::exists(vad / "dev-4"));
  EXPECT_TRUE(fs::exists(vad / "dev-5" / "active"));
  EXPECT_TRUE(fs::exists(vad / "dev-6" / "active"));
  EXPECT_TRUE(fs::exists(model / "dev-3" / "active")) << "the full sets are another folder";
  // Another model id is another folder, left alone.
  fields().whisperModelId = "other-model";
  prepare();
  EXPECT_TRUE(fs::exists(model / "dev-3" / "active"));
}

TEST_F(LocalAsrArtifactsTest, ADownloadThatStallsFor30SecondsFails) {
  struct Case {
    const char* what;
    Reply reply;
    // Zero means no body arrives, so there is no staging file to wait for.
    std::size_t bytes_before_stall;
  };
  const std::string whole = bytes_of(fields().whisperArtifact);
  const Case cases[] = {
      {"headers held", Reply::never(), 0},
      {"silent after some bytes", Reply::raw(whole, 200, "application/octet-stream").stalled_after(1000), 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    backend().clear_requests();
    backend().queue_reply(whisper_path(), c.reply);
    const async::Future<Value> f = prepareLocalAsrArtifacts();
    pump_until([&] { return requests(whisper_path()) == 1; });
    if (c.bytes_before_stall > 0) {
      // The bytes reach the staging file before the clock moves.
      pump_until([&] {
        // The staging folder's name is not known here, so each one found is searched for the
        // whisper file.
        for (const std::string& s : staging_left()) {
          std::error_code ec;
          // The error_code form does not throw while the file is still missing; it returns the
          // largest value, which matches no expected size.
          if (fs::file_size(version_dir() / s / basename(fields().whisperArtifact), ec) == c.bytes_before_stall)
            return true;
        }
        return false;
      });
    }
    settle();
    // No time has passed since the last byte, or since the request when none came, so this stops
    // one millisecond short of the limit.
    loop().advance(kDownloadStallLimit - 1ms);
    settle();
    EXPECT_FALSE(f.is_ready());
    loop().advance(1ms);
    const LocalAsrArtifactException e = artifact_failure(f);
    EXPECT_EQ(e.code(), "artifact-download-failed");
    // Also true of the case that stalled after a 200 reply: running out of time is reported
    // without a status.
    EXPECT_FALSE(e.status().has_value());
    EXPECT_EQ(std::string(e.what()), "LocalAsrArtifactException(artifact-download-failed): Artifact download failed.");
    EXPECT_TRUE(staging_left().empty());
  }
}

TEST_F(LocalAsrArtifactsTest, TheManifestRequestHasA15SecondLimit) {
  backend().queue_reply(manifest_path(), Reply::never());
  const async::Future<Value> f = prepareLocalAsrArtifacts();
  pump_until([&] { return requests(manifest_path()) == 1; });
  // The request has arrived and the clock has not moved yet, so the full limit is still ahead; the
  // last millisecond comes after the check.
  loop().advance(kManifestTimeout - 1ms);
  settle();
  EXPECT_FALSE(f.is_ready());
  loop().advance(1ms);
  const LocalAsrArtifactException e = artifact_failure(f);
  EXPECT_EQ(std::string(e.what()), "LocalAsrArtifactException(manifest-download-failed): Manifest download failed.");
}

TEST_F(LocalAsrArtifactsTest, TwoPreparationsAtOnceEndWithOneValidActiveSet) {
  const async::Future<Value> a = prepareLocalAsrArtifacts();
  const async::Future<Value> b = prepareLocalAsrArtifacts();
  pump_until([&] { return a.is_ready() && b.is_ready(); });
  // Each wrote its own staging folder (the fake clock gives both the same microsecond), and
  // neither removed the other's as stale.
  EXPECT_EQ(error_text(a), "");
  EXPECT_EQ(error_text(b), "");
  // Unlike a shared download, each preparation fetches the files for itself, and both finish
  // without error.
  EXPECT_EQ(requests(whisper_path()), 2u);
  expect_installed();
  EXPECT_TRUE(staging_left().empty());
}

TEST_F(LocalAsrArtifactsTest, StaleStagingFoldersAreRemovedWhenAPreparationStarts) {
  // Leaves a nested folder and a file under the staging prefix, so removing it has to be
  // recursive.
  auto leave_stale = [this] {
    fs::create_directories(version_dir() / ".download-12345" / "nested");
    std::ofstream(version_dir() / ".download-12345" / "partial.bin") << "left by a crash";
  };
  leave_stale();
  // Lacks the staging prefix, so it shows that the clean-up goes by name and does not empty the
  // version folder.
  fs::create_directories(version_dir() / "keep-me");
  prepare();
  EXPECT_TRUE(staging_left().empty());
  EXPECT_TRUE(fs::exists(version_dir() / "keep-me"));
  expect_installed();

  // Also when the installed set is reused.
  leave_stale();
  backend().clear_requests();
  prepare();
  // One request means the set was reused, so the clean-up cannot depend on a download taking
  // place.
  EXPECT_EQ(backend().requests().size(), 1u);
  EXPECT_TRUE(staging_left().empty());
}

TEST_F(LocalAsrArtifactsTest, TheVadOnlyPreparationUsesAFolderOfItsOwn) {
  const Value result = await<Value>(prepareLocalAsrVadArtifact("t"));
  // Spelled out instead of built from the helpers, which describe the full set: here the version
  // folder lies under vad and the VAD model's id.
  const fs::path expected = root() / "vad" / "silero-v6.2.0" / "dev-1" / "active" / "ggml-silero-v6.2.0.bin";
  EXPECT_EQ(
      result,
      Value::map({{"vad-path", expected.string()}, {"vad-model-id", "silero-v6.2.0"}, {"manifest-version", "dev-1"}}));
  EXPECT_EQ(read_file(expected), bytes_of(fields().vadArtifact));
  EXPECT_EQ(requests(whisper_path()), 0u);
  EXPECT_EQ(requests(vad_path()), 1u);
  // No folder for the full set appears, so a VAD-only preparation cannot be taken for an installed
  // pair.
  EXPECT_FALSE(fs::exists(version_dir()));

  // Reused the second time.
  backend().clear_requests();
  EXPECT_EQ(await<Value>(prepareLocalAsrVadArtifact("t")), result);
  EXPECT_EQ(backend().requests().size(), 1u);
}

TEST_F(LocalAsrArtifactsTest, NetworkErrorsReachTheCallerAsTheyAre) {
  backend().stop();
  // With the server stopped the first request already fails at the connection. That error must
  // come through with its own type and not wrapped in a LocalAsrArtifactException.
  const std::exception_ptr e = failure(prepareLocalAsrArtifacts());
  EXPECT_THROW(std::rethrow_exception(e), net::HttpExchangeError);
}

}  // namespace local_asr_artifacts_test
}  // namespace zorva::app::audio::local_asr
