// Compiles a pattern once into a PCRE2 code object that the Regex owns, then runs it for full,
// prefix and searching matches. Each matching method ends in run_match, which makes fresh match
// data per call and copies the groups out as strings, so a result refers neither to the text nor
// to PCRE2 memory. run drops the byte range, and groups_value shapes the groups into the Value
// handed to callers. The code unit width has to be defined before pcre2.h is included, because
// that header picks its function names from it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/regex.h"

#include <pcre2.h>

#include "core/edn.h"
#include "core/error.h"

namespace zorva {

namespace {

pcre2_code* code_of(void* p) { return static_cast<pcre2_code*>(p); }

// Frees the match data on each way out of run_match, the throw included. Copying is deleted
// because two owners would free one block twice.
struct MatchData {
  explicit MatchData(pcre2_code* code) : md(pcre2_match_data_create_from_pattern(code, nullptr)) {}
  ~MatchData() { pcre2_match_data_free(md); }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
  pcre2_match_data* md;
};

std::optional<Regex::Match> run_match(pcre2_code* code, std::string_view text, std::size_t start,
                                      std::uint32_t options) {
  MatchData m(code);
  const int rc =
      pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, options, m.md, nullptr);
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (rc < 0) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(rc, buf, sizeof buf);
    throw Error(std::string("Regex match failed: ") + reinterpret_cast<const char*>(buf));
  }
  std::uint32_t groups = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(m.md);
  Regex::Match match;
  match.begin = ov[0];
  match.end = ov[1];
  Regex::Groups& out = match.groups;
  out.reserve(groups + 1);
  for (std::uint32_t i = 0; i <= groups; ++i) {
    // rc is one more than the highest group that matched, and a skipped lower group holds
    // PCRE2_UNSET. For (a)|(b)|(c) on "b", rc is 3: group 1 is unset, group 2 is "b", and group 3
    // is cut off by i >= rc.
    if (static_cast<int>(i) >= rc || ov[2 * i] == PCRE2_UNSET) {
      out.emplace_back(std::nullopt);
    } else {
      out.emplace_back(std::string(text.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i])));
    }
  }
  return match;
}

std::optional<Regex::Groups> run(pcre2_code* code, std::string_view text, std::size_t start, std::uint32_t options) {
  std::optional<Regex::Match> m = run_match(code, text, start, options);
  if (!m) return std::nullopt;
  return std::move(m->groups);
}

Value groups_value(const std::optional<Regex::Groups>& g) {
  if (!g) return Value();
  // Element 0 is set whenever there is a match, so it can be dereferenced. With groups, (a)|(b) on
  // "b" gives ["b" nil "b"].
  if (g->size() == 1) return Value(*(*g)[0]);
  std::vector<Value> items;
  items.reserve(g->size());
  for (const auto& s : *g) items.push_back(s ? Value(*s) : Value());
  return Value::vector(std::move(items));
}

const Regex& regex_of(const Value& re) {
  const Regex* r = re.object_if<Regex>();
  if (!r) throw_type_error("Regex", re);
  return *r;
}

}  // namespace

Regex::Regex(std::string_view pattern) : pattern_(pattern) {
  int err = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_.data()), pattern_.size(),
                                   PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &err, &offset, nullptr);
  if (!code) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(err, buf, sizeof buf);
    throw ArgumentError(std::string("Invalid regex: ") + reinterpret_cast<const char*>(buf) + " at offset " +
                        std::to_string(offset));
  }
  // Stored only on success: a throwing constructor runs no destructor, and there is no code to
  // free then.
  code_ = code;
}

Regex::~Regex() { pcre2_code_free(code_of(code_)); }

void Regex::print(std::string& out) const {
  out += "#\"";
  for (char c : pattern_) {
    if (c == '"') out += '\\';
    out += c;
  }
  out += '"';
}

bool Regex::equals(const Object& other) const {
  const auto* o = dynamic_cast<const Regex*>(&other);
  return o && o->pattern_ == pattern_;
}

// Uses only the pattern text, as equals does, so equal objects hash alike.
std::uint64_t Regex::compute_hash() const { return mix_hash(std::hash<std::string>{}(pattern_) ^ 0x5eed5eedULL); }

std::optional<Regex::Groups> Regex::match_full(std::string_view text) const {
  // With the end anchored too, PCRE2 backtracks until the match reaches the end: a|ab on "ab"
  // gives "ab", not "a".
  return run(code_of(code_), text, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

std::optional<Regex::Groups> Regex::find(std::string_view text, std::size_t start_byte) const {
  // A start equal to the size is allowed, since an empty match can sit at the end. The offset is
  // passed on instead of cutting the text, so lookbehind still sees the earlier bytes.
  if (start_byte > text.size()) return std::nullopt;
  return run(code_of(code_), text, start_byte, 0);
}

std::optional<Regex::Match> Regex::search(std::string_view text, std::size_t start_byte) const {
  if (start_byte > text.size()) return std::nullopt;
  return run_match(code_of(code_), text, start_byte, 0);
}

std::optional<Regex::Groups> Regex::match_prefix(std::string_view text) const {
  return run(code_of(code_), text, 0, PCRE2_ANCHORED);
}

Value make_regex(std::string_view pattern) { return Value(make_ref<Regex>(pattern)); }

Value re_matches(const Value& re, std::string_view text) { return groups_value(regex_of(re).match_full(text)); }

Value re_find(const Value& re, std::string_view text) { return groups_value(regex_of(re).find(text)); }

}  // namespace zorva
