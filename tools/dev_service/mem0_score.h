#pragma once
// The relevance of a full-text match as a number from 0 to 1.
#include <sqlite3.h>

namespace devsvc {

// Registers mem0_score(fts_table) on db: Okapi BM25 (k1 1.2, b 0.75) over the
// matched phrases, with the idf that stays positive for terms in most
// documents (ln(1 + (N - n + 0.5) / (n + 0.5))), divided by the largest sum
// the query could reach (every term infinitely often). FTS5's own bm25()
// gives terms found in more than half the rows a weight of almost nothing,
// which leaves small memory sets without a usable score. false on failure.
bool registerScore(sqlite3* db);

}  // namespace devsvc
