/*
 * Keeps objects by path, in memory or as files on disk, and answers download requests for them. An
 * object's size and digest are computed when it is added; the manifest is built at each request
 * from the objects its fields name, so it follows every replacement. The constructor adds a speech
 * and a voice-activity object, and serve_speech_model and withdraw_speech_model later change the
 * first and whether the manifest is offered. serve decodes the path and looks for a stored object
 * before it turns to the generated manifest.
 */
#include "devbackend/storage.h"

#include <QCryptographicHash>
#include <QFile>
#include <QUrl>
#include <filesystem>
#include <utility>

#include "app/api/url_encoding.h"
#include "core/error.h"
#include "devbackend/wire.h"

namespace zorva::devbackend {

namespace {

// Digests come from the toolkit's SHA-256, not the client's, so each checks the other.
std::string sha256_hex(const QByteArray& bytes) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

// A deterministic stand-in for a speech model: the bytes matter only for their digest.
std::string stand_in_bytes(std::size_t n) {
  std::string out(n, '\0');
  // An xorshift generator: the state must not start at zero, or it would stay zero. Each step
  // gives its low byte, so equal lengths give equal bytes, and a shorter result is the beginning
  // of a longer one.
  std::uint32_t x = 0x2545F491u;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xff);
  }
  return out;
}

std::string model_object(std::string_view file_name) { return "models/local-asr/" + std::string(file_name); }

// The name with every character outside [A-Za-z0-9._-] made '-', as manifests want their names.
std::string plain_name(std::string_view name) {
  std::string out;
  for (const char c : name) {
    // Works byte by byte: "my model.bin" becomes "my-model.bin", and a letter that takes two bytes
    // in UTF-8 becomes two dashes.
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    out.push_back(plain ? c : '-');
  }
  // These names would be no file or would mean a folder, so a fixed name takes their place.
  if (out.empty() || out == "." || out == "..") return "speech-model";
  return out;
}

}  // namespace

StorageServer::StorageServer(std::string bucket, const std::string& models_dir) : bucket_(std::move(bucket)) {
  fields_.whisperArtifact = model_object(kSpeechStandInFileName);
  fields_.vadArtifact = model_object(kVadFileName);
  put(fields_.whisperArtifact, stand_in_bytes(256 * 1024));
  const std::string vad = models_dir.empty() ? std::string() : models_dir + "/" + std::string(kVadFileName);
  if (!vad.empty() && std::filesystem::is_regular_file(vad)) {
    put_file(fields_.vadArtifact, vad);
  } else {
    put(fields_.vadArtifact, stand_in_bytes(64 * 1024));
  }
}

std::string StorageServer::request_path(std::string_view object_path) const {
  // The object path is one component, so its slashes are encoded too: "models/local-asr/a.bin"
  // becomes "models%2Flocal-asr%2Fa.bin". serve undoes this.
  return "/v0/b/" + bucket_ + "/o/" + api::url_encoding::encode_uri_component(object_path);
}

void StorageServer::put(std::string object_path, std::string bytes) {
  Object o;
  o.size = static_cast<std::int64_t>(bytes.size());
  o.sha256 = sha256_hex(QByteArray::fromStdString(bytes));
  // Moved last, because the size and the digest are read from `bytes` above.
  o.bytes = std::move(bytes);
  objects_[std::move(object_path)] = std::move(o);
}

void StorageServer::put_file(std::string object_path, std::string disk_path) {
  QFile f(QString::fromStdString(disk_path));
  if (!f.open(QIODevice::ReadOnly)) throw Error("The development backend cannot read " + disk_path + ".");
  QCryptographicHash h(QCryptographicHash::Sha256);
  // Reads the file through the hash piece by piece, so a large model is not held in memory. Both
  // throws come before objects_ is touched, leaving an earlier object at this path in place.
  if (!h.addData(&f)) throw Error("The development backend cannot read " + disk_path + ".");
  Object o;
  o.size = f.size();
  o.sha256 = h.result().toHex().toStdString();
  // Only the path is kept. Size and digest describe the file as it is now, so a file changed later
  // must be put again.
  o.file = std::move(disk_path);
  objects_[std::move(object_path)] = std::move(o);
}

void StorageServer::serve_speech_model(const std::string& disk_path) {
  const std::filesystem::path file(disk_path);
  // For "base en.bin" the model id is "base-en" and the object's name "base-en.bin". The prefix
  // added below for a name clash does not enter the id.
  const std::string stem = plain_name(file.stem().string());
  std::string name = plain_name(file.filename().string());
  // The two installed files share a folder: their names must differ.
  if (name == kVadFileName) name = "speech-" + name;
  const std::string object = model_object(name);
  // Comes before the fields change: if the file cannot be read, the former model stays offered.
  put_file(object, disk_path);
  // When the path is unchanged, put_file has already replaced the object, and removing it would
  // delete the new one.
  if (object != fields_.whisperArtifact) remove(fields_.whisperArtifact);
  fields_.whisperArtifact = object;
  fields_.whisperModelId = stem;
  offers_speech_model_ = true;
}

void StorageServer::withdraw_speech_model() {
  // The path stays in fields_, so a later serve_speech_model can still compare with it; removing
  // it again does nothing.
  remove(fields_.whisperArtifact);
  offers_speech_model_ = false;
}

void StorageServer::remove(std::string_view object_path) {
  if (auto it = objects_.find(object_path); it != objects_.end()) objects_.erase(it);
}

// The pointer is valid until that object is removed; adding other objects does not move it.
const StorageServer::Object* StorageServer::object(std::string_view object_path) const {
  auto it = objects_.find(object_path);
  return it == objects_.end() ? nullptr : &it->second;
}

std::string StorageServer::manifest_json() const {
  auto size_of = [this](const std::string& p) { return object(p) ? object(p)->size : std::int64_t{0}; };
  auto sha_of = [this](const std::string& p) { return object(p) ? object(p)->sha256 : std::string(); };
  VectorBuilder targets;
  for (const std::string& t : fields_.platformTargets) targets.conj(t);
  return wire::write_json(Value::map({{"manifestVersion", fields_.manifestVersion},
                                      {"runtime", fields_.runtime},
                                      {"runtimeVersion", fields_.runtimeVersion},
                                      {"whisperModelId", fields_.whisperModelId},
                                      {"whisperArtifact", fields_.whisperArtifact},
                                      {"whisperSha256", sha_of(fields_.whisperArtifact)},
                                      {"whisperSizeBytes", size_of(fields_.whisperArtifact)},
                                      {"vadModelId", fields_.vadModelId},
                                      {"vadArtifact", fields_.vadArtifact},
                                      {"vadSha256", sha_of(fields_.vadArtifact)},
                                      {"vadSizeBytes", size_of(fields_.vadArtifact)},
                                      {"platformTargets", std::move(targets).build()},
                                      {"minimumAppVersion", fields_.minimumAppVersion}}));
}

std::optional<StorageServer::Served> StorageServer::serve(std::string_view path, std::string_view query) const {
  const std::string prefix = "/v0/b/" + bucket_ + "/o/";
  // The prefix is compared with the raw path, and only the rest is percent-decoded. A path outside
  // this bucket gives nullopt, which leaves the answer to the caller.
  if (path.substr(0, prefix.size()) != prefix) return std::nullopt;
  const std::string encoded(path.substr(prefix.size()));
  const std::string object_path = QUrl::fromPercentEncoding(QByteArray::fromStdString(encoded)).toStdString();
  // Tested before the lookup, so a request without alt=media gets 400 even for an object that does
  // not exist.
  if (query.find("alt=media") == std::string_view::npos)
    return Served{400, "text/plain", "Only media downloads are served.", {}};
  const Object* o = object(object_path);
  // Reached only when no object is stored at the manifest's path, so a manifest put there by hand
  // wins over the generated one, even after the speech model is withdrawn.
  if (!o && object_path == kManifestObject && offers_speech_model_)
    return Served{200, "application/json", manifest_json(), {}};
  if (!o) return Served{404, "application/json", R"({"error":{"code":404,"message":"Not Found."}})", {}};
  // For an object on disk `bytes` is empty and `file` names what to send.
  return Served{200, "application/octet-stream", o->bytes, o->file};
}

}  // namespace zorva::devbackend
