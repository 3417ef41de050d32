#!/usr/bin/env python3
"""The summary table at the end of `make bench`.

Reads the JSON files Google Benchmark wrote (one per program run, several per
program when a benchmark must run alone in a fresh process) and prints, for
every benchmark that has a named peer or an aim: the work, our figure, the
peer's, the ratio (peer / ours: above 1 means ours is faster or smaller), the
aim and whether it is met. Each figure is the median of the repetitions found.

Times are wall-clock times; with --cpu, the processor time of the benchmark's
thread instead (steadier on a loaded machine, but blind to waits: the loopback
benchmarks then undercount).
"""
import json
import re
import statistics
import sys
from pathlib import Path

NS_PER_UNIT = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

# (work, ours, peer, aim): ours and peer are (program, benchmark name) for a
# time, or (program, benchmark name, counter) for a counter where less is
# better; aim is the least ratio peer / ours that meets it, or None.
ROWS = [
    ("q: lookup by a unique attribute vs SQLite select",
     ("store_query_bench", "BM_LookupByUniqueAttribute"), ("store_query_bench", "BM_LookupByUniqueAttributeSqlite"), 2.0),
    ("q: transitive closure, 300-node chain vs recursive CTE",
     ("store_query_bench", "BM_TransitiveClosureRule"), ("store_query_bench", "BM_TransitiveClosureSqlite"), 1.2),
    ("q: three-clause join, 10k rows vs SQLite",
     ("store_query_bench", "BM_JoinThreeClauses/10000"), ("store_query_bench", "BM_JoinThreeClausesSqlite/10000"), 3.0),
    ("q: three-clause join, 20k rows vs SQLite",
     ("store_query_bench", "BM_JoinThreeClauses/20000"), ("store_query_bench", "BM_JoinThreeClausesSqlite/20000"), None),
    ("pull-many depth 3 vs SQLite",
     ("store_query_bench", "BM_PullManyDepth3"), ("store_query_bench", "BM_PullManyDepth3Sqlite"), 3.0),
    ("entity view, touched vs SQLite",
     ("store_tx_bench", "BM_EntityRead_StoreTouch"), ("store_tx_bench", "BM_EntityRead_Sqlite"), 5.0),
    ("entity read, eavt walk vs SQLite",
     ("store_tx_bench", "BM_EntityRead_StoreDatoms"), ("store_tx_bench", "BM_EntityRead_Sqlite"), None),
    ("bulk load 10 000 x 10, one tx (plain) vs SQLite",
     ("store_tx_bench", "BM_BulkLoad_Store/0"), ("store_tx_bench", "BM_BulkLoad_Sqlite"), 4.0),
    ("bulk load 10 000 x 10, one tx (indexed) vs SQLite",
     ("store_tx_bench", "BM_BulkLoad_Store/1"), ("store_tx_bench", "BM_BulkLoad_Sqlite"), 4.0),
    ("one entity per tx (plain) vs SQLite",
     ("store_tx_bench", "BM_EntityPerTx_Store/0"), ("store_tx_bench", "BM_EntityPerTx_Sqlite"), None),
    ("one entity per tx (indexed) vs SQLite",
     ("store_tx_bench", "BM_EntityPerTx_Store/1"), ("store_tx_bench", "BM_EntityPerTx_Sqlite"), None),
    ("one-attribute update (plain) vs SQLite",
     ("store_tx_bench", "BM_Update_Store/0"), ("store_tx_bench", "BM_Update_Sqlite"), 3.0),
    ("one-attribute update (indexed) vs SQLite",
     ("store_tx_bench", "BM_Update_Store/1"), ("store_tx_bench", "BM_Update_Sqlite"), 3.0),
    ("cold: first bulk load in a fresh process vs warm (aim: within 1.5x)",
     ("store_tx_bench", "BM_BulkLoad_Store_FirstInProcess/0"), ("store_tx_bench", "BM_BulkLoad_Store/0"), 1 / 1.5),
    ("memory: bytes per datom, 1M datoms vs SQLite",
     ("store_tx_bench", "BM_MemoryPerDatom_Store/1000000", "bytes_per_datom"),
     ("store_tx_bench", "BM_MemoryPerDatom_Sqlite/1000000", "bytes_per_datom"), 1.0),
    ("memory: bytes per datom, 3M datoms vs SQLite",
     ("store_tx_bench", "BM_MemoryPerDatom_Store/3000000", "bytes_per_datom"),
     ("store_tx_bench", "BM_MemoryPerDatom_Sqlite/3000000", "bytes_per_datom"), 1.0),
    ("identical re-import of 2 000 transcripts vs first import",
     ("app_state_bench", "BM_IdenticalReimport2000Transcripts"), ("app_state_bench", "BM_FirstImport2000Transcripts"), 7.0),
    ("cold: first import in a fresh process vs warm (aim: within 1.5x)",
     ("app_state_bench", "BM_FirstImport2000Transcripts_FirstInProcess"),
     ("app_state_bench", "BM_FirstImport2000Transcripts"), 1 / 1.5),
    ("transcript rows after one change vs all rows built",
     ("app_state_bench", "BM_ActiveTranscriptsAfterOneTranscriptChanges"), ("app_state_bench", "BM_Peer_AllTranscriptRowsBuilt"), None),
    ("usage overview, 5 000 users filtered vs five stable sorts of 5 000 (aim: within 20x)",
     ("admin_metrics_bench", "BM_AdminOverview5000Users"), ("admin_metrics_bench", "BM_Peer_FiveStableSorts5000"), 1 / 20),
    ("reconcile, next version one transcript changed vs first",
     ("app_sync_bench", "BM_ReconcileNextVersionOneTranscriptChanged"), ("app_sync_bench", "BM_ReconcileFirstSnapshot"), 4.0),
    ("reconcile, first snapshot vs bare import",
     ("app_sync_bench", "BM_ReconcileFirstSnapshot"), ("app_sync_bench", "BM_PeerBareImportFirstSnapshot"), None),
    ("EDN read vs nlohmann-json parse", ("edn_bench", "BM_EdnRead"), ("edn_bench", "BM_JsonParse_Peer"), 2.5),
    ("EDN print vs nlohmann-json dump", ("edn_bench", "BM_EdnPrint"), ("edn_bench", "BM_JsonDump_Peer"), None),
    ("map build, 4096 keys vs nlohmann-json", ("edn_bench", "BM_MapBuild/4096"), ("edn_bench", "BM_MapBuild_Peer/4096"), None),
    ("map lookup, 4096 keys vs nlohmann-json", ("edn_bench", "BM_MapLookup/4096"), ("edn_bench", "BM_MapLookup_Peer/4096"), None),
    ("document equality vs nlohmann-json",
     ("edn_bench", "BM_DocumentEquality"), ("edn_bench", "BM_DocumentEquality_Peer"), None),
    ("persistent set insert vs std::set", ("store_bench", "BM_InsertPersistentSet"), ("store_bench", "BM_InsertStdSet"), None),
    ("persistent set walk vs std::set", ("store_bench", "BM_IteratePersistentSet"), ("store_bench", "BM_IterateStdSet"), None),
    ("speech stream over loopback vs bare QWebSocket",
     ("app_speech_bench", "BM_StreamOverLoopback"), ("app_speech_bench", "BM_PeerQWebSocketOverLoopback"), None),
    ("voice activity window by window vs whole-buffer call",
     ("asr_vad_bench", "BM_LibraryFeedWindowByWindow"), ("asr_vad_bench", "BM_WhisperWholeBufferVad"), None),
    ("capture decimator, 48 kHz stereo to 16 kHz mono vs libsamplerate sinc fastest",
     ("audio_bench", "BM_Decimator_48kStereoTo16kMono"),
     ("audio_bench", "BM_LibsamplerateSincFastest_48kStereoTo16kMono"), 1.0),
    ("input runtime, one second of 128 ms blocks (core_pct above: aim under 0.5) vs gain and level alone",
     ("input_runtime_bench", "BM_InputRuntime_OneSecondOf128msBlocks"),
     ("input_runtime_bench", "BM_GainAndLevelAlone_OneSecondOf128msBlocks"), None),
    ("listening sink, one second through submit_pcm (detector, hosted, loopback) vs detector then send (aim: within 1.1x)",
     ("pcm_routing_bench", "BM_SubmitPcmHostedGated/real_time"),
     ("pcm_routing_bench", "BM_DetectorThenSendAudioDirect/real_time"), 1 / 1.1),
    ("audio cache, 64 MiB download over loopback vs libcurl easy (aim: within 1.5x)",
     ("audio_cache_bench", "BM_CacheDownload64MiB"), ("audio_cache_bench", "BM_Peer_CurlEasy64MiB"), 1 / 1.5),
    ("one tick, ten gliding glass frames at 1280x720 (aim: under 4 ms) vs their painters alone",
     ("ui_bench", "BM_TenGlidingGlassFrames1280x720/process_time/real_time"),
     ("ui_bench", "BM_TenGlidingGlassFrames1280x720_PeerDirectPainters/process_time/real_time"), None),
    ("typewriter step, five messages of 200 words vs QTextLayout of the text (aim: within 1.5x)",
     ("ui_bench", "BM_TranscriptTypewriterStep/process_time/real_time"),
     ("ui_bench", "BM_TranscriptTypewriterStep_PeerQTextLayout/process_time/real_time"), 1 / 1.5),
    ("session history, 5 000 entries laid out vs QTextDocument (aim: within 2x)",
     ("ui_bench", "BM_History5000FullLayout/process_time/real_time"),
     ("ui_bench", "BM_History5000_PeerQTextDocument/process_time/real_time"), 1 / 2),
    ("session history, one line appended vs the full layout (aim: under a tenth)",
     ("ui_bench", "BM_History5000AppendOneLine/process_time/real_time"),
     ("ui_bench", "BM_History5000FullLayout/process_time/real_time"), 10.0),
    ("Mood tab frame, 40 options, one hovered, one loading: fancy vs simple style (aim: within 2x, well under 16 ms)",
     ("ui_bench", "BM_MoodTabFrame40Fancy/process_time/real_time"),
     ("ui_bench", "BM_MoodTabFrame40_PeerSimpleStyle/process_time/real_time"), 1 / 2),
]


def load(results_dir):
    """program -> benchmark name -> list of (value, unit) per repetition."""
    figures = {}
    for path in sorted(Path(results_dir).glob("*.json")):
        program = path.stem.split(".")[0]
        try:
            data = json.loads(path.read_text())
        except (OSError, ValueError):
            continue
        for b in data.get("benchmarks", []):
            if b.get("run_type") != "iteration" or b.get("error_occurred"):
                continue
            name = re.sub(r"/(iterations|repeats|min_time):[^/]*", "", b.get("run_name", b["name"]))
            entry = figures.setdefault(program, {}).setdefault(name, [])
            entry.append(b)
    return figures


def figure(figures, spec, field="real_time"):
    runs = figures.get(spec[0], {}).get(spec[1], [])
    if not runs:
        return None
    if len(spec) == 3:
        values = [r[spec[2]] for r in runs if spec[2] in r]
        return (statistics.median(values), "B") if values else None
    return statistics.median(r[field] * NS_PER_UNIT[r.get("time_unit", "ns")] for r in runs), "ns"


def show(f):
    if f is None:
        return "—"
    value, unit = f
    if unit == "B":
        return f"{value:.0f} B"
    for name, scale in (("s", 1e9), ("ms", 1e6), ("µs", 1e3)):
        if value >= scale:
            return f"{value / scale:.3g} {name}"
    return f"{value:.3g} ns"


def main():
    args = [a for a in sys.argv[1:] if a != "--cpu"]
    field = "cpu_time" if "--cpu" in sys.argv[1:] else "real_time"
    figures = load(args[0] if args else "build/default/bench")
    table = [("work", "ours", "peer", "ratio", "aim", "met")]
    for work, ours_spec, peer_spec, aim in ROWS:
        ours, peer = figure(figures, ours_spec, field), figure(figures, peer_spec, field)
        if ours is None and peer is None:
            continue
        ratio = peer[0] / ours[0] if ours and peer and ours[0] > 0 else None
        met = "—" if aim is None or ratio is None else ("yes" if ratio >= aim else f"no ({ratio / aim:.2f} of aim)")
        table.append((work, show(ours), show(peer), "—" if ratio is None else f"{ratio:.2f}x",
                      "—" if aim is None else f">= {aim:.2f}x", met))
    widths = [max(len(row[i]) for row in table) for i in range(len(table[0]))]
    clock = "processor" if field == "cpu_time" else "wall-clock"
    print(f"\n== summary ({clock} times; ratio = peer / ours; medians of repetitions)")
    for k, row in enumerate(table):
        print("  ".join(cell.ljust(widths[i]) if i == 0 else cell.rjust(widths[i]) for i, cell in enumerate(row)))
        if k == 0:
            print("  ".join("-" * w for w in widths))


if __name__ == "__main__":
    main()
