#pragma once
// Mem0 memories of every tenant (the app whose key made the call) in the
// state store: the memories with their full-text index, the history of each
// memory (ADD, UPDATE, DELETE) and the add events. Every function runs on a
// connection its caller holds alone.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mem0_filters.h"

namespace devsvc::mem0 {

using ojson = nlohmann::ordered_json;

// An answer of the Mem0 API: 2xx with the body, or an error status with
// {"detail": ...}.
struct Reply {
    int status = 200;
    ojson body;
};
Reply detail(int status, const std::string& text);

struct Entities {
    std::optional<std::string> userId, agentId, appId, runId;
};

// The texts an add stores from its messages: the content of each user and
// assistant message, as given (system messages instruct, they are not memories).
std::vector<std::string> messageTexts(const nlohmann::json& messages);
// The same texts moved out of the messages, whose contents are left null.
std::vector<std::string> takeMessageTexts(nlohmann::json& messages);
// user_id, agent_id, app_id, run_id of a request body (strings only).
Entities entitiesOf(const nlohmann::json& body);

// Tables, index and the scoring function; false on failure.
bool prepare(sqlite3* db);

// Stores texts as memories (one each, in order) under one add event with the
// given id, all or nothing; answers the new memories' ids, in the order of texts
// (the texts are not copied into the answer: an upload of megabytes needs none).
// upload: the tool's upload the texts came from, as takeMessageTexts() left it.
Reply add(sqlite3* db, const std::string& tenant, const std::vector<std::string>& texts, const Entities& who,
          const nlohmann::json& metadata, const std::string& eventId, std::int64_t atMs,
          const std::optional<std::string>& upload = std::nullopt);

struct Page {
    std::int64_t offset = 0;
    std::int64_t limit = 100;
};
// {"count": all matches, "results": the page}, newest first.
Reply list(sqlite3* db, const std::string& tenant, const SqlCondition& where, const Page& page);
// Matches of an FTS5 expression, best first, each with its "score".
Reply search(sqlite3* db, const std::string& tenant, const SqlCondition& where, const std::string& match,
             std::int64_t topK, double threshold);

Reply get(sqlite3* db, const std::string& tenant, const std::string& id);
// text and metadata: what changes (metadata null: removed).
Reply update(sqlite3* db, const std::string& tenant, const std::string& id, const std::optional<std::string>& text,
             const std::optional<nlohmann::json>& metadata);
Reply remove(sqlite3* db, const std::string& tenant, const std::string& id);
// Deletes every match; the answer counts them.
Reply removeWhere(sqlite3* db, const std::string& tenant, const SqlCondition& where);
Reply history(sqlite3* db, const std::string& tenant, const std::string& id);

// Users, agents, apps and runs that have memories.
Reply entities(sqlite3* db, const std::string& tenant);
// type: user, agent, app or run.
Reply removeEntity(sqlite3* db, const std::string& tenant, const std::string& type, const std::string& name);

// The tool's uploads as received, oldest first, each with app_id (the
// tenant), event_id and received_at_ms; its texts as they were added, also
// when the memories have changed since. nullopt: the store failed.
std::optional<nlohmann::json> uploads(sqlite3* db);

Reply events(sqlite3* db, const std::string& tenant, const Page& page);
Reply event(sqlite3* db, const std::string& tenant, const std::string& id);

// Indexes about budget bytes more of a memory stored without its index;
// the bytes done (0: nothing was waiting), -1 on failure.
int indexPending(sqlite3* db, std::size_t budget);

// Counts of memories per tenant, user and agent (admin view).
ojson census(sqlite3* db);

}  // namespace devsvc::mem0
