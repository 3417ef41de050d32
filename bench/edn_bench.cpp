// EDN reading and printing and the value model's maps, beside the same data
// as JSON in nlohmann-json (the peer).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/edn.h"
#include "core/random.h"

namespace {

using zorva::Value;
using namespace zorva::literals;

// About 1 MB of session-like records: keyword keys, texts, numbers, nested
// vectors and maps. The JSON twin has the same shape with string keys.
struct Document {
  std::string edn;
  std::string json;
};

// Built on the first call and shared from then on, so each benchmark works on the same text. The
// fixed seed makes the records repeat from run to run.
const Document& document() {
  static const Document doc = [] {
    zorva::Random rnd(7);
    std::string edn = "[", json = "[";
    // The size is checked before each record, so the EDN text ends just past 1 048 576 bytes. The
    // JSON text gets the same number of records, not the same number of bytes.
    for (int i = 0; edn.size() < (1u << 20); ++i) {
      const std::string id = "s-" + std::to_string(rnd.next_u64() % 1000000);
      const double volume = static_cast<double>(rnd.next_below(10000)) / 100.0;
      const std::string n = std::to_string(i);
      // Both texts take this one spelling with six decimals, 12.34 becoming "12.340000", so both
      // parsers read the same digits.
      const std::string v = std::to_string(volume);
      edn += "{:session/id \"" + id + "\" :session/version " + n + " :session/volume " + v +
             " :session/active true :session/tags [\"music\" \"ambience\" \"scene-" + n +
             "\"] :session/playback {:track \"t-" + n + "\" :position " + n +
             " :muted false :label \"Ünïcödé text\"}}\n";
      // JSON needs a comma between records and allows none at the end, so it goes in front of each
      // record but the first. EDN needs only whitespace there.
      json += std::string(i ? "," : "") + "{\"session/id\":\"" + id + "\",\"session/version\":" + n +
              ",\"session/volume\":" + v +
              ",\"session/active\":true,\"session/tags\":[\"music\",\"ambience\",\"scene-" + n +
              "\"],\"session/playback\":{\"track\":\"t-" + n + "\",\"position\":" + n +
              ",\"muted\":false,\"label\":\"Ünïcödé text\"}}\n";
    }
    edn += "]";
    json += "]";
    return Document{edn, json};
  }();
  return doc;
}

void BM_EdnRead(benchmark::State& state) {
  const std::string& text = document().edn;
  for (auto _ : state) benchmark::DoNotOptimize(zorva::edn::read(text));
  // The rate counts this format's own bytes. The two texts differ in length, so the time per
  // document is the fairer comparison with the JSON peer.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_EdnRead)->Unit(benchmark::kMillisecond);

void BM_JsonParse_Peer(benchmark::State& state) {
  const std::string& text = document().json;
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonParse_Peer)->Unit(benchmark::kMillisecond);

void BM_EdnPrint(benchmark::State& state) {
  // Reading happens before the loop, so only printing is timed.
  const Value v = zorva::edn::read(document().edn);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = zorva::edn::print(v);
    // The output is counted as printed, since its length need not equal that of the text that was
    // read.
    bytes += out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_EdnPrint)->Unit(benchmark::kMillisecond);

void BM_JsonDump_Peer(benchmark::State& state) {
  const nlohmann::json j = nlohmann::json::parse(document().json);
  std::size_t bytes = 0;
  for (auto _ : state) {
    // dump() without an indent writes no line breaks and prints numbers in short form, "12.340000"
    // coming out as 12.34, so the output is shorter than the input.
    std::string out = j.dump();
    bytes += out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_JsonDump_Peer)->Unit(benchmark::kMillisecond);

// Maps of n keyword keys: build, look every key up, compare two equal maps.
std::vector<Value> keywords(std::size_t n) {
  std::vector<Value> ks;
  for (std::size_t i = 0; i < n; ++i) ks.push_back(Value::keyword("attr", "k" + std::to_string(i)));
  return ks;
}
// The peer's keys spell namespace and name as one string, "attr/k0" for the keyword built from
// "attr" and "k0".
std::vector<std::string> names(std::size_t n) {
  std::vector<std::string> ks;
  for (std::size_t i = 0; i < n; ++i) ks.push_back("attr/k" + std::to_string(i));
  return ks;
}

void BM_MapBuild(benchmark::State& state) {
  const auto ks = keywords(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    Value m = Value::map();
    // The move hands the old map to assoc; without it m would still own that map during the call.
    for (std::size_t i = 0; i < ks.size(); ++i) m = std::move(m).assoc(ks[i], static_cast<std::int64_t>(i));
    benchmark::DoNotOptimize(m);
  }
  // Items are keys, not maps: 1 000 iterations at 64 keys count as 64 000, which lets the sizes be
  // compared per key.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MapBuild)->Arg(8)->Arg(64)->Arg(4096);

void BM_MapBuild_Peer(benchmark::State& state) {
  const auto ks = names(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    nlohmann::json m = nlohmann::json::object();
    // operator[] inserts a null under a new key and then assigns the number to it.
    for (std::size_t i = 0; i < ks.size(); ++i) m[ks[i]] = i;
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MapBuild_Peer)->Arg(8)->Arg(64)->Arg(4096);

void BM_MapLookup(benchmark::State& state) {
  const auto ks = keywords(static_cast<std::size_t>(state.range(0)));
  zorva::MapBuilder b;
  for (std::size_t i = 0; i < ks.size(); ++i) b.assoc(ks[i], static_cast<std::int64_t>(i));
  // build() is called on the moved builder, which is not used again. The map is finished before
  // timing starts.
  const Value m = std::move(b).build();
  // Every key is present, so this measures hits only, and one iteration is a pass over all keys.
  for (auto _ : state)
    for (const Value& k : ks) benchmark::DoNotOptimize(m.find(k));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MapLookup)->Arg(8)->Arg(64)->Arg(4096);

void BM_MapLookup_Peer(benchmark::State& state) {
  const auto ks = names(static_cast<std::size_t>(state.range(0)));
  nlohmann::json m = nlohmann::json::object();
  for (std::size_t i = 0; i < ks.size(); ++i) m[ks[i]] = i;
  // nlohmann's default object is an ordered std::map, so each find compares strings down a tree.
  for (auto _ : state)
    for (const std::string& k : ks) benchmark::DoNotOptimize(m.find(k));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MapLookup_Peer)->Arg(8)->Arg(64)->Arg(4096);

void BM_DocumentEquality(benchmark::State& state) {
  // Two separate reads give two documents that are equal without being the same object. Equal
  // content also means that no early difference can end the comparison.
  const Value a = zorva::edn::read(document().edn), b = zorva::edn::read(document().edn);
  for (auto _ : state) benchmark::DoNotOptimize(a == b);
}
BENCHMARK(BM_DocumentEquality)->Unit(benchmark::kMillisecond);

void BM_DocumentEquality_Peer(benchmark::State& state) {
  const auto a = nlohmann::json::parse(document().json), b = nlohmann::json::parse(document().json);
  for (auto _ : state) benchmark::DoNotOptimize(a == b);
}
BENCHMARK(BM_DocumentEquality_Peer)->Unit(benchmark::kMillisecond);

// Repeated conj on a uniquely owned vector changes it in place.
void BM_ConjMillion(benchmark::State& state) {
  for (auto _ : state) {
    // A fresh vector per iteration, so its growth and its release are both part of the time.
    Value v = Value::vector();
    // Without the move v would keep its own hold on the vector during conj, and it would no longer
    // be uniquely owned.
    for (int i = 0; i < 1000000; ++i) v = std::move(v).conj(i);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_ConjMillion)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
