// EDN reading and printing.
//
// The printer writes the readable form of any Value: doubles always with a
// fraction (-5.0), ##Inf ##-Inf ##NaN, #inst "…Z" with microseconds, #uuid,
// objects through Object::print (their tagged forms). Reading a printed value
// gives back an equal value for every kind with a readable form (NaN is never
// equal to anything but itself under compare, so round trips keep NaN only
// by kind).
//
// The reader takes the whole EDN grammar: nil, booleans, integers (with an
// optional N when they fit 64 bits), doubles (an M suffix reads as double),
// strings, characters (read as one-character strings), keywords, symbols
// (query symbols ?e $ $db _ % ... . <= != included), lists, vectors, maps,
// sets, #inst, #uuid, #_ discard, comments, commas as white space, and tags
// given in the options. The reader attaches no metadata. Bad input raises a
// ParseError with its position, never crashes: truncation, unbalanced
// delimiters, duplicate map keys or set elements, unknown tags, nesting deeper
// than max_depth, input longer than max_bytes.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"

namespace zorva::edn {

inline constexpr std::size_t kDefaultMaxDepth = 1000;
inline constexpr std::size_t kDefaultMaxBytes = 64u << 20;

// Builds the value of a tagged form from the value that follows the tag; may
// throw (the message becomes the ParseError's reason).
using TagReader = std::function<Value(const Value& form)>;

struct ReadOptions {
  // Every form that holds forms (a collection, a tag with its value, a discard with the form it
  // drops) is one level; a level inside max_depth others is refused (a top-level collection is
  // level 1). The reader recurses once per level, so this bounds its native stack.
  std::size_t max_depth = kDefaultMaxDepth;
  std::size_t max_bytes = kDefaultMaxBytes;
  // Extra tags by name without '#' ("pellandra/Datom"); #inst and #uuid are built in.
  std::map<std::string, TagReader, std::less<>> tags;
};

// Reads exactly one value; only white space and comments may follow it.
Value read(std::string_view text, const ReadOptions& options = {});
// Reads the first value; the text after it is not parsed, so it may hold anything (the whole
// text still has to be valid UTF-8 within the size limit).
Value read_first(std::string_view text, const ReadOptions& options = {});

// Reads every value of the text in order.
std::vector<Value> read_all(std::string_view text, const ReadOptions& options = {});

// The readable form.
std::string print(const Value& v);
void print_to(std::string& out, const Value& v);

// The readable form cut after its first max_bytes bytes (whole characters), with "…" after it when
// it is longer. Printing stops there, so a value whose shared structure prints out to gigabytes
// costs no more than the prefix. Error texts quote values this way; their data keeps the value.
inline constexpr std::size_t kQuoteMaxBytes = 1000;
std::string print_bounded(const Value& v, std::size_t max_bytes = kQuoteMaxBytes);

// Forms used by the printer, for objects that print their fields.
void print_string_literal(std::string& out, std::string_view s);
void print_double(std::string& out, double d);

// A collection's delimiters and separators as print_to writes them ("[a b]", "(a b)", "#{a b}",
// "{k v, k v}"), each element, key and value printed by `element` — for printers that differ
// from print_to only in how they print what a collection holds.
// REQUIRES: v is a vector, list, set or map.
using ElementPrinter = void (*)(std::string& out, const Value& v);
void print_collection(std::string& out, const Value& v, ElementPrinter element);

}  // namespace zorva::edn

namespace zorva {
// Readable printed form (EDN); the form error messages embed.
inline std::string to_edn(const Value& v) { return edn::print(v); }
// The same, cut to a bounded prefix: for error texts that quote a value from outside.
inline std::string quote_edn(const Value& v) { return edn::print_bounded(v); }
// Text form: a string as itself, nil as "", anything else its EDN form.
std::string to_text(const Value& v);
}  // namespace zorva
