// Makes the development catalog's songs and ambiences, deterministically, as FLAC files:
//   make_sounds <catalog.edn> <out-dir> [--only ID]...
// writes <out-dir>/<id>.flac for every song and ambience of the catalog (or only those named),
// 44.1 kHz stereo, 16 bits, then <out-dir>/sounds.stamp. Songs are chords, an arpeggio, a bass
// line, a melody and (when asked) a beat, in the song's key, scale, tempo and instrument colour;
// ambiences are shaped noise that loops without a seam. The files are made in parallel.
// Exit status 1 when the catalog cannot be read or a file cannot be written.
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/edn.h"
#include "core/value.h"
#include "synth.h"

namespace {

using zorva::Value;
using namespace zorva::literals;
namespace synth = zorva::tools::synth;

std::string text(const Value& v) { return v.is_string() ? std::string(v.as_string()) : std::string(); }
std::string name_of(const Value& v) { return v.is_keyword() ? std::string(v.name()) : std::string(); }
int int_of(const Value& v, int fallback) { return v.is_int() ? static_cast<int>(v.as_int()) : fallback; }

struct Job {
  std::string id;
  bool song = true;
  synth::SongSpec song_spec;
  synth::AmbienceSpec ambience_spec;
};

bool write_flac(const std::filesystem::path& path, const synth::Stereo& audio) {
  SF_INFO info{};
  info.samplerate = synth::kRate;
  info.channels = 2;
  info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  const std::filesystem::path partial = path.string() + ".part";
  SNDFILE* f = sf_open(partial.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  std::vector<float> frames(audio.left.size() * 2);
  for (std::size_t i = 0; i < audio.left.size(); ++i) {
    frames[2 * i] = audio.left[i];
    frames[2 * i + 1] = audio.right[i];
  }
  const sf_count_t n = static_cast<sf_count_t>(audio.left.size());
  const bool ok = sf_writef_float(f, frames.data(), n) == n;
  sf_close(f);
  std::error_code ec;
  if (ok) std::filesystem::rename(partial, path, ec);
  return ok && !ec;
}

}  // namespace

int main(int argc, char** argv) {
  static const char kUsage[] = "usage: make_sounds <catalog.edn> <out-dir> [--only ID]...\n";
  const std::string_view first = argc >= 2 ? argv[1] : "";
  if (first == "--help" || first == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // An option is never taken for the catalog or the folder.
  if (argc < 3 || first.empty() || first.front() == '-' || argv[2][0] == '-') {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::vector<std::string> only;
  for (int i = 3; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--only") only.emplace_back(argv[i + 1]);

  Value catalog;
  try {
    std::ifstream in(argv[1]);
    std::stringstream buffer;
    buffer << in.rdbuf();
    catalog = zorva::edn::read(buffer.str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_sounds: cannot read %s: %s\n", argv[1], e.what());
    return 1;
  }
  std::vector<Job> jobs;
  for (const Value& s : catalog.get("songs"_kw).items()) {
    Job j;
    j.id = text(s.get("id"_kw));
    j.song_spec = {j.id,
                   int_of(s.get("root"_kw), 60),
                   name_of(s.get("scale"_kw)),
                   int_of(s.get("tempo"_kw), 100),
                   int_of(s.get("meter"_kw), 4),
                   name_of(s.get("voice"_kw)),
                   s.get("pulse?"_kw).truthy(),
                   int_of(s.get("seconds"_kw), 60)};
    jobs.push_back(j);
  }
  for (const Value& a : catalog.get("ambiences"_kw).items()) {
    Job j;
    j.id = text(a.get("id"_kw));
    j.song = false;
    j.ambience_spec = {j.id, name_of(a.get("kind"_kw)), int_of(a.get("seconds"_kw), 30)};
    jobs.push_back(j);
  }
  if (!only.empty())
    std::erase_if(jobs, [&](const Job& j) { return std::find(only.begin(), only.end(), j.id) == only.end(); });

  const std::filesystem::path out = argv[2];
  std::filesystem::create_directories(out);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> ok{true};
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w)
    threads.emplace_back([&] {
      for (std::size_t i = next++; i < jobs.size(); i = next++) {
        const Job& j = jobs[i];
        const synth::Stereo audio = j.song ? synth::song(j.song_spec) : synth::ambience(j.ambience_spec);
        if (audio.left.empty() || !write_flac(out / (j.id + ".flac"), audio)) {
          std::fprintf(stderr, "make_sounds: cannot make %s\n", j.id.c_str());
          ok = false;
        }
      }
    });
  for (std::thread& t : threads) t.join();
  if (!ok) return 1;
  std::ofstream(out / "sounds.stamp") << jobs.size() << " files\n";
  return 0;
}
