/*
 * Adds a relevance function to SQLite's full-text search. registerScore gets the connection's FTS5
 * interface through ftsApi and hands it score, which FTS5 then runs for a matching row. The first
 * row of a query makes statsOf gather figures over the whole index; later rows reuse them and add
 * only their own length and phrase counts.
 */
#include "mem0_score.h"

#include <cmath>
#include <vector>

namespace devsvc {

namespace {

constexpr double kK1 = 1.2;
constexpr double kB = 0.75;

// Per query: the weight of each phrase, the mean row length and the top sum.
struct QueryStats {
    std::vector<double> idf;
    double meanLength = 1;
    double ceiling = 0;
};

int countRow(const Fts5ExtensionApi*, Fts5Context*, void* counter) {
    ++*static_cast<sqlite3_int64*>(counter);
    return SQLITE_OK;
}

QueryStats* statsOf(const Fts5ExtensionApi* api, Fts5Context* ctx, int& rc) {
    if (auto* s = static_cast<QueryStats*>(api->xGetAuxdata(ctx, 0))) return s;
    auto* s = new QueryStats;
    sqlite3_int64 rows = 0, tokens = 0;
    rc = api->xRowCount(ctx, &rows);
    if (rc == SQLITE_OK) rc = api->xColumnTotalSize(ctx, -1, &tokens);
    if (rows > 0) s->meanLength = static_cast<double>(tokens) / static_cast<double>(rows);
    if (s->meanLength <= 0) s->meanLength = 1;
    for (int p = 0; rc == SQLITE_OK && p < api->xPhraseCount(ctx); ++p) {
        sqlite3_int64 hits = 0;
        // countRow runs once per row holding the phrase, so hits counts rows, not occurrences.
        rc = api->xQueryPhrase(ctx, p, &hits, countRow);
        // The 1 inside the logarithm keeps the weight above zero: with 3 rows all matching it is
        // ln(1 + 0.5 / 3.5), about 0.13.
        double idf = std::log(1.0 + (static_cast<double>(rows - hits) + 0.5) / (static_cast<double>(hits) + 0.5));
        s->idf.push_back(idf);
        s->ceiling += idf * (kK1 + 1);
    }
    if (rc != SQLITE_OK) {
        delete s;
        return nullptr;
    }
    // FTS5 owns s from here and runs the deleter itself, even when this call fails, so deleting s
    // here would free it twice.
    rc = api->xSetAuxdata(ctx, s, [](void* p) { delete static_cast<QueryStats*>(p); });
    return rc == SQLITE_OK ? s : nullptr;
}

void score(const Fts5ExtensionApi* api, Fts5Context* ctx, sqlite3_context* out, int, sqlite3_value**) {
    int rc = SQLITE_OK;
    QueryStats* s = statsOf(api, ctx, rc);
    int length = 0, instances = 0;
    if (s) rc = api->xColumnSize(ctx, -1, &length);
    if (s && rc == SQLITE_OK) rc = api->xInstCount(ctx, &instances);
    if (!s || rc != SQLITE_OK) return sqlite3_result_error_code(out, rc == SQLITE_OK ? SQLITE_ERROR : rc);
    std::vector<int> freq(s->idf.size(), 0);
    for (int i = 0; i < instances; ++i) {
        int phrase = 0, column = 0, offset = 0;
        if (api->xInst(ctx, i, &phrase, &column, &offset) == SQLITE_OK && phrase >= 0 &&
            static_cast<std::size_t>(phrase) < freq.size())
            ++freq[phrase];
    }
    double sum = 0;
    // A row of mean length gets norm 1.2, so a single phrase found once adds idf * 2.2 / 2.2 and
    // scores 1 / 2.2, about 0.45.
    double norm = kK1 * (1 - kB + kB * length / s->meanLength);
    for (std::size_t p = 0; p < freq.size(); ++p)
        if (freq[p] > 0) sum += s->idf[p] * freq[p] * (kK1 + 1) / (freq[p] + norm);
    sqlite3_result_double(out, s->ceiling > 0 ? sum / s->ceiling : 0);
}

fts5_api* ftsApi(sqlite3* db) {
    fts5_api* api = nullptr;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK) return nullptr;
    // The SELECT writes the interface through this pointer; api stays null if it fails, which
    // registerScore checks.
    sqlite3_bind_pointer(stmt, 1, &api, "fts5_api_ptr", nullptr);
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    return api;
}

}  // namespace

bool registerScore(sqlite3* db) {
    fts5_api* api = ftsApi(db);
    return api && api->xCreateFunction(api, "mem0_score", nullptr, score, nullptr) == SQLITE_OK;
}

}  // namespace devsvc
