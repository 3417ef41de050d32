// The development backend's stand-in for the transcript analysis: a deterministic keyword rule
// over the catalog, instead of a language model. Loop thread only.
//
// The rule: a text and every phrase (the label of each mood and location value and the name of
// each preset scene, with the synonyms the catalog lists for them) are read as words: runs of
// letters and digits, compared without regard to ASCII case. A phrase is found where its words
// stand one after another in the text. For each kind (mood, location, scene) the phrase found
// last in the text wins (ending at the latest word; at the same word the longer phrase, then the
// one listed first). The proposal maps each kind found to its context value id (a scene to its
// scene id); a text that names nothing proposes nothing.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"

namespace zorva::devbackend {

class CatalogServer;

namespace proposals {

struct Phrase {
  Value kind;  // :mood, :location or :scene
  Value id;    // the context value id or the scene id
  std::vector<std::string> words;
};

// The text's words, lower-cased (bytes beyond ASCII are kept as they are, inside words).
std::vector<std::string> words_of(std::string_view text);

// The phrases of the catalog's names ([{:id :type :label :synonyms} ...], as CatalogServer::names()
// gives them): each label and each synonym, in order.
std::vector<Phrase> phrases_of(const Value& names);

// The proposal for `text` by the rule above: {:mood id :location id :scene id}, each kind only
// when found; nil when none is.
Value propose(const std::vector<Phrase>& phrases, std::string_view text);

// The analysis the session server runs on each stored final transcript: propose() over the
// catalog's phrases as they are at that moment. The catalog must outlive it.
std::function<Value(std::string_view text)> keyword_analysis(const CatalogServer& catalog);

}  // namespace proposals
}  // namespace zorva::devbackend
