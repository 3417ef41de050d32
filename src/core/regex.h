// Regular expressions (PCRE2, UTF-8 mode) as a Value kind of object.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"

namespace zorva {

class Regex final : public Object {
 public:
  // ArgumentError with PCRE2's text when the pattern does not compile.
  explicit Regex(std::string_view pattern);
  ~Regex() override;

  const std::string& pattern() const { return pattern_; }
  std::string_view type_name() const override { return "Regex"; }
  void print(std::string& out) const override;      // #"pattern"
  bool equals(const Object& other) const override;  // same pattern text
  std::uint64_t compute_hash() const override;

  // Groups of a match: element 0 the whole match, then each group (nullopt
  // when a group took no part).
  using Groups = std::vector<std::optional<std::string>>;
  // The whole text must match.
  std::optional<Groups> match_full(std::string_view text) const;
  // The first match at or after start_byte.
  std::optional<Groups> find(std::string_view text, std::size_t start_byte = 0) const;

  // A match with its byte range in the text.
  struct Match {
    std::size_t begin = 0;
    std::size_t end = 0;
    Groups groups;
  };
  // find, with the match's position (for walking all matches).
  std::optional<Match> search(std::string_view text, std::size_t start_byte = 0) const;
  // A match that starts at the text's first byte (it may end anywhere).
  std::optional<Groups> match_prefix(std::string_view text) const;

 private:
  std::string pattern_;
  void* code_ = nullptr;  // pcre2_code*
};

Value make_regex(std::string_view pattern);
// Full-text match: nil when no match; the matched text when the pattern has
// no groups; else a vector [whole group1 ...] with nil for groups that took
// no part. TypeError when re is not a Regex.
Value re_matches(const Value& re, std::string_view text);
// The same for the first match anywhere in the text.
Value re_find(const Value& re, std::string_view text);

}  // namespace zorva
