#pragma once
// Words of memory texts for the full-text index. SQLite's unicode61
// tokenizer splits and folds Latin text well but keeps a run of Chinese
// characters as one token, so such runs are cut here: into overlapping
// pairs of characters (which is how two-character words are found) plus
// the single characters (for one-character queries).
#include <string>
#include <string_view>

namespace devsvc {

// What the index holds for a memory: non-CJK text as it is, each CJK run as
// its bigrams and then its characters, separated by spaces.
std::string indexText(std::string_view text);

// The length of the first piece of text at most maxBytes long, cut after a
// line feed in its second half, else after a blank, else between two
// characters: how long memories are indexed, piece by piece.
std::size_t pieceLength(std::string_view text, std::size_t maxBytes);

// An FTS5 MATCH expression for any word of a query: Latin words as they are,
// CJK runs as their bigrams (a run of one character as that character).
// Empty when the query holds no word.
std::string matchExpression(std::string_view query);

}  // namespace devsvc
