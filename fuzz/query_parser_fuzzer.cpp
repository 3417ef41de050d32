// Feeds arbitrary EDN to the query parser as a query, a rule set, a binding
// and a clause list. The parser may refuse a form only with its own errors
// (a zorva::Error whose data names a :parser/... construct); anything else,
// a crash or another exception, is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/edn.h"
#include "core/error.h"
#include "store/parser.h"

using namespace zorva;
namespace parser = zorva::store::parser;

namespace {

bool is_parser_error(const Error& e) {
  const Value kind = e.data().get("error"_kw);
  return kind.is_keyword() && kind.ns() == "parser";
}

template <class F>
void expect_only_parser_errors(const char* what, const Value& form, F&& f) {
  try {
    f(form);
  } catch (const Error& e) {
    if (is_parser_error(e)) return;
    std::fprintf(stderr, "%s raised a foreign error: %s\nform: %s\n", what, e.what(), to_edn(form).c_str());
    std::abort();
  }
}

void check_query(const Value& form) {
  Value q = parser::parse_query(form);
  // A parsed query is a value: parsing again gives an equal record.
  Value again = parser::parse_query(form);
  if (!is_record(q, parser::kQuery) || !(q == again) || q.hash() != again.hash()) std::abort();
  Value elements = parser::find_elements(q.get("qfind"_kw));
  for (const Value& el : elements.items())
    if (!is_record(el, parser::kVariable) && !parser::is_pull(el) && !parser::is_aggregate(el)) std::abort();
  (void)to_edn(q);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Value form;
  try {
    edn::ReadOptions options;
    options.max_bytes = 1 << 16;
    form = edn::read(std::string_view(reinterpret_cast<const char*>(data), size), options);
  } catch (const ParseError&) {
    return 0;
  }
  expect_only_parser_errors("parse_query", form, check_query);
  expect_only_parser_errors("parse_rules", form, [](const Value& f) { parser::parse_rules(f); });
  expect_only_parser_errors("parse_binding", form, [](const Value& f) { parser::parse_binding(f); });
  expect_only_parser_errors("parse_where", form, [](const Value& f) {
    Value clauses = parser::parse_where(f);
    (void)parser::collect_vars_distinct(clauses);
    (void)parser::default_in(clauses);
  });
  expect_only_parser_errors("parse_find", form, [](const Value& f) { parser::parse_find(f); });
  return 0;
}
