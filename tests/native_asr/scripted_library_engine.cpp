// The engine of the scripted test build of the speech library: the "speech model" file is a
// script of decodes, and the Silero detector beside it is the real one.
//
// Script lines (blank lines and lines starting with # are skipped):
//   <from-ms> <language> <no-speech-probability> <word>:<probability>:<t0-cs>:<t1-cs> ...
// A decode over N ms of audio answers the last line whose from-ms is at most N (nothing before
// the first), as one segment of one token " <word>" per word.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "native_asr/engine.h"

namespace zorva_asr {
namespace {

struct ScriptLine {
  int64_t from_ms = 0;
  RawDecode decode;
};

std::vector<ScriptLine> read_script(const std::string& path) {
  std::ifstream in(path);
  std::vector<ScriptLine> lines;
  std::string text;
  while (std::getline(in, text)) {
    if (text.empty() || text[0] == '#') continue;
    std::istringstream fields(text);
    ScriptLine line;
    RawSegment segment;
    if (!(fields >> line.from_ms >> line.decode.language >> segment.no_speech_probability)) return {};
    std::string word;
    while (fields >> word) {
      RawToken token;
      char sep = 0;
      const auto colon = word.find(':');
      if (colon == std::string::npos) return {};
      token.text = " " + word.substr(0, colon);
      std::istringstream numbers(word.substr(colon + 1));
      if (!(numbers >> token.probability >> sep >> token.t0_centiseconds >> sep >> token.t1_centiseconds)) return {};
      segment.text += token.text;
      segment.tokens.push_back(token);
    }
    line.decode.segments.push_back(segment);
    lines.push_back(line);
  }
  return lines;
}

class ScriptedSpeechModel final : public SpeechModel {
 public:
  explicit ScriptedSpeechModel(std::vector<ScriptLine> lines) : lines_(std::move(lines)) {}
  RawDecode decode(std::span<const float> samples, const DecodeRequest&) override {
    const int64_t ms = static_cast<int64_t>(samples.size()) * 1000 / kSampleRateHz;
    const ScriptLine* answer = nullptr;
    for (const ScriptLine& line : lines_)
      if (line.from_ms <= ms) answer = &line;
    return answer != nullptr ? answer->decode : RawDecode{};
  }

 private:
  std::vector<ScriptLine> lines_;
};

class ScriptedLibraryEngine final : public Engine {
 public:
  std::vector<ComputeDevice> devices() override { return whisper_engine().devices(); }
  std::unique_ptr<SpeechModel> load_speech_model(const std::string& path) override {
    std::vector<ScriptLine> lines = read_script(path);
    if (lines.empty()) return nullptr;
    return std::make_unique<ScriptedSpeechModel>(std::move(lines));
  }
  std::unique_ptr<VoiceDetector> load_detector(const std::string& path) override {
    return whisper_engine().load_detector(path);
  }
  int64_t steady_ms() override { return whisper_engine().steady_ms(); }
};

}  // namespace

Engine& library_engine() {
  static ScriptedLibraryEngine engine;
  return engine;
}

}  // namespace zorva_asr
