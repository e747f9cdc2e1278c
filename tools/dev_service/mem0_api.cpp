/*
 * Serves an HTTP API that stores, lists, searches, changes and deletes memories, with each call
 * tied to the tenant its key belongs to. registerMem0Api sends the routes through one wrapper that
 * authenticates, parses the body into a Call and runs a handler; most handlers return a Reply,
 * which is then sent as JSON. Handlers check their input and build their conditions before they
 * enter store.locked, where functions of the mem0 namespace work on the database. Route patterns
 * overlap and httplib takes the first that matches, so the catch-all routes must be registered
 * last.
 */
#include "mem0_api.h"

#include <charconv>
#include <functional>

#include "crypto.h"
#include "http_util.h"
#include "mem0_memories.h"
#include "mem0_text.h"
#include "timefmt.h"

namespace devsvc {

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
using mem0::Reply;
using mem0::detail;

constexpr std::int64_t kDefaultPageSize = 100;
// Also the cap on top_k. The error texts in pageOf and search spell out 1000, so a change here
// must reach them too.
constexpr std::int64_t kMaxPageSize = 1000;
constexpr std::int64_t kDefaultTopK = 10;
// Bodies above 65,536 bytes are announced to the store before they are parsed.
constexpr std::size_t kLargeBody = 64 * 1024;

// The ids that can scope a listing, a search or a deletion; removeByQuery accepts no other query
// parameters.
const char* const kEntityKeys[] = {"user_id", "agent_id", "app_id", "run_id"};

void send(httplib::Response& res, const Reply& r) { sendJson(res, r.status, r.body); }

// A call with its tenant and its parsed body (an empty body is {}).
struct Call {
    // A reference, so a Call must not outlive the request it answers.
    const httplib::Request& req;
    std::string tenant;
    // An object by the time a handler sees it. Not const, because upload moves it into the store.
    json body;
};
using Handler = std::function<Reply(Call&)>;

// The tenant of the call's key, or the 401 answer.
std::optional<std::string> tenantOf(MemoryStore& store, const httplib::Request& req, httplib::Response& res) {
    std::string auth = req.get_header_value("Authorization");
    const std::string scheme = "Token ";
    // The <= also turns away `Token ` with no key after it; the scheme is compared with its case.
    if (auth.size() <= scheme.size() || auth.compare(0, scheme.size(), scheme) != 0) {
        sendJson(res, 401, ojson{{"detail", "Authentication credentials were not provided."}});
        return std::nullopt;
    }
    auto tenant = store.appOfKey(auth.substr(scheme.size()));
    // Either refusal is already written to res, so the caller only has to return.
    if (!tenant) sendJson(res, 401, ojson{{"detail", "Invalid API key."}});
    return tenant;
}

// An integer of at least 1 that takes up the whole text: from_chars accepts no leading space or
// plus sign, the end check refuses `12x`, and a number beyond 64 bits gives an error code.
std::optional<std::int64_t> positive(const std::string& text) {
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || n < 1) return std::nullopt;
    return n;
}

// page and page_size from the query, else the body.
std::optional<Reply> pageOf(const Call& c, std::int64_t& page, std::int64_t& size) {
    // A query parameter wins over a body member, and a null member counts as absent. Numbers are
    // dumped back to text, so 2 and "2" in the body both reach positive() as `2`, while 2.0 keeps
    // its fraction and is refused.
    auto param = [&](const char* key) -> std::optional<std::string> {
        if (c.req.has_param(key)) return c.req.get_param_value(key);
        auto it = c.body.find(key);
        if (it == c.body.end() || it->is_null()) return std::nullopt;
        return it->is_string() ? it->get<std::string>() : it->dump();
    };
    page = 1;
    size = kDefaultPageSize;
    if (auto p = param("page")) {
        auto n = positive(*p);
        if (!n) return detail(404, "Invalid page.");
        page = *n;
    }
    if (auto s = param("page_size")) {
        auto n = positive(*s);
        if (!n || *n > kMaxPageSize) return detail(400, "page_size must be an integer from 1 to 1000.");
        size = *n;
    }
    return std::nullopt;
}

// An absolute link built on the Host header, so it names the address the client itself used. It
// carries page and page_size only; filters sent in the body are not part of it.
std::string pageUrl(const httplib::Request& req, std::int64_t page, std::int64_t size) {
    return "http://" + req.get_header_value("Host") + req.path + "?page=" + std::to_string(page) +
           "&page_size=" + std::to_string(size);
}

// {count, next, previous, results} of one page of an answer holding count and results.
Reply paged(const Call& c, std::int64_t page, std::int64_t size, Reply r) {
    // An error passes through unchanged, before count is read from it.
    if (r.status != 200) return r;
    std::int64_t count = r.body["count"].get<std::int64_t>();
    // Page 1 is valid even with no results. With 250 results at 100 a page, page 3 starts at 200
    // and is served, while page 4 would start at 300 and gets the 404.
    if (page > 1 && (page - 1) * size >= count) return detail(404, "Invalid page.");
    ojson out = ojson::object();
    out["count"] = count;
    // In the same example page 2 ends at 200, below 250, and links to page 3; page 3 reaches 300
    // and has null here.
    out["next"] = page * size < count ? ojson(pageUrl(c.req, page + 1, size)) : ojson(nullptr);
    out["previous"] = page > 1 ? ojson(pageUrl(c.req, page - 1, size)) : ojson(nullptr);
    out["results"] = std::move(r.body["results"]);
    return {200, std::move(out)};
}

// The body's filters, ANDed with the entity ids given beside them.
std::optional<Reply> conditionOf(const json& body, SqlCondition& where) {
    // The default is null, which stands for no filters below.
    json filters = body.value("filters", json());
    json flat = json::object();
    for (const char* key : kEntityKeys)
        if (body.contains(key) && !body[key].is_null()) flat[key] = body[key];
    // With filters F and user_id "u" this gives {"AND": [F, {"user_id": "u"}]}, so the ids narrow
    // the filters and never replace them. Without filters the ids stand alone, and with neither
    // compileFilters receives null.
    if (!flat.empty()) filters = filters.is_null() ? flat : json{{"AND", json::array({filters, flat})}};
    if (auto e = compileFilters(filters, where)) return detail(400, *e);
    return std::nullopt;
}

// Null passes as absent. add runs this before entitiesOf reads the same body.
std::optional<Reply> entityProblem(const json& body) {
    for (const char* key : kEntityKeys)
        if (body.contains(key) && !body[key].is_null() && !body[key].is_string())
            return detail(400, std::string(key) + " must be a string.");
    return std::nullopt;
}

// Asks the store for the tenant's credentials but shows only the project id from them; the
// organisation and the email are composed from the tenant string.
Reply ping(MemoryStore& store, Call& c) {
    auto creds = store.provision(c.tenant);
    if (!creds.value) return detail(500, creds.error ? creds.error->message : "no credentials");
    ojson r = ojson::object();
    r["status"] = "ok";
    r["message"] = "Authenticated";
    r["org_id"] = "org_" + c.tenant;
    r["project_id"] = creds.value->projectId;
    r["user_email"] = c.tenant + "@pindra-dev-service.local";
    return {200, std::move(r)};
}

// Collects the texts from deduced_memories or else from messages, then hands them to mem0::add
// under one lock. Every check comes before that, so a refused request stores nothing.
Reply add(MemoryStore& store, Call& c) {
    const json& b = c.body;
    if (auto e = entityProblem(b)) return *e;
    auto who = mem0::entitiesOf(b);
    if (!who.userId && !who.agentId && !who.appId && !who.runId)
        return detail(400, "At least one of user_id, agent_id, app_id or run_id is required.");
    json metadata = b.value("metadata", json());
    if (!metadata.is_null() && !metadata.is_object()) return detail(400, "metadata must be an object.");
    if (b.contains("infer") && !b["infer"].is_boolean()) return detail(400, "infer must be true or false.");
    std::vector<std::string> texts;
    // When present and not null, even as an empty list, this takes the place of messages, which
    // are then neither checked nor used.
    json deduced = b.value("deduced_memories", json());
    if (!deduced.is_null()) {
        // Memories the caller has already drawn from its messages: stored as they are.
        if (!deduced.is_array()) return detail(400, "deduced_memories must be a list of strings.");
        for (auto& d : deduced) {
            if (!d.is_string()) return detail(400, "deduced_memories must be a list of strings.");
            // Empty strings are passed over, not refused, so results can be shorter than the list
            // that was sent.
            if (!d.get_ref<const std::string&>().empty()) texts.push_back(d.get<std::string>());
        }
    } else {
        json messages = b.value("messages", json());
        // A plain string is taken as one user message: "hi" becomes [{"role": "user", "content":
        // "hi"}].
        if (messages.is_string()) messages = json::array({{{"role", "user"}, {"content", messages}}});
        if (!messages.is_array() || messages.empty())
            return detail(400, "messages must be a non-empty list of {role, content}.");
        for (auto& m : messages)
            if (!m.is_object() || !m.contains("role") || !m.contains("content"))
                return detail(400, "messages must be a non-empty list of {role, content}.");
        texts = mem0::messageTexts(messages);
    }
    // One event id covers all texts of the call.
    std::string eventId = uuid4();
    Reply r = store.locked([&](sqlite3* db) {
        return mem0::add(db, c.tenant, texts, who, metadata, eventId, nowMillis());
    });
    if (r.status != 200) return r;
    ojson out = ojson::object();
    out["message"] = "Memories added.";
    out["status"] = "SUCCEEDED";
    out["event_id"] = eventId;
    ojson results = ojson::array();
    // Relies on r.body holding one id for each text, in the order of texts.
    for (std::size_t i = 0; i < texts.size(); ++i)
        results.push_back(ojson{{"id", r.body[i]}, {"memory", texts[i]}, {"event", "ADD"}});
    out["results"] = std::move(results);
    return {200, std::move(out)};
}

Reply list(MemoryStore& store, Call& c) {
    std::int64_t page = 1, size = kDefaultPageSize;
    if (auto e = pageOf(c, page, size)) return *e;
    SqlCondition where;
    if (auto e = conditionOf(c.body, where)) return *e;
    return paged(c, page, size, store.locked([&](sqlite3* db) {
                     // The first value is the number of entries to skip: page 3 at 100 a page
                     // skips 200.
                     return mem0::list(db, c.tenant, where, mem0::Page{(page - 1) * size, size});
                 }));
}

// listAnswer picks the shape of a successful answer: the body as mem0::search gives it, or the
// same body under "results". Errors keep their shape in both cases.
Reply search(MemoryStore& store, Call& c, bool listAnswer) {
    const json& b = c.body;
    auto query = b.find("query");
    if (query == b.end() || !query->is_string()) return detail(400, "query must be a string.");
    std::int64_t topK = kDefaultTopK;
    if (auto t = b.find("top_k"); t != b.end() && !t->is_null()) {
        // is_number_integer is false for 5.0, so the number must be written without a fraction.
        if (!t->is_number_integer() || *t < 1 || *t > kMaxPageSize)
            return detail(400, "top_k must be an integer from 1 to 1000.");
        topK = t->get<std::int64_t>();
    }
    double threshold = 0;
    if (auto t = b.find("threshold"); t != b.end() && !t->is_null()) {
        if (!t->is_number() || *t < 0 || *t > 1) return detail(400, "threshold must be a number from 0 to 1.");
        threshold = t->get<double>();
    }
    SqlCondition where;
    if (auto e = conditionOf(b, where)) return *e;
    // Built before the lock is taken, so the lock is held for the database work alone.
    std::string match = matchExpression(query->get<std::string>());
    Reply r = store.locked([&](sqlite3* db) { return mem0::search(db, c.tenant, where, match, topK, threshold); });
    if (r.status != 200 || listAnswer) return r;
    return {200, ojson{{"results", std::move(r.body)}}};
}

Reply update(MemoryStore& store, Call& c, const std::string& id) {
    const json& b = c.body;
    // The optionals tell a member that was not sent from one that was: metadata sent as null is an
    // engaged optional holding null and is passed on, while absent metadata stays nullopt.
    std::optional<std::string> text;
    std::optional<json> metadata;
    for (auto& [key, v] : b.items()) {
        if (key == "text") {
            if (!v.is_string() || v.get_ref<const std::string&>().empty())
                return detail(400, "text must be a non-empty string.");
            text = v.get<std::string>();
        } else if (key == "metadata") {
            if (!v.is_null() && !v.is_object()) return detail(400, "metadata must be an object.");
            metadata = v;
        } else {
            // One unknown member refuses the whole update, and nothing has been written by then.
            return detail(400, "Only text and metadata can be changed here (not " + key + ").");
        }
    }
    if (!text && !metadata) return detail(400, "Give text or metadata to change.");
    return store.locked([&](sqlite3* db) { return mem0::update(db, c.tenant, id, text, metadata); });
}

Reply removeByQuery(MemoryStore& store, Call& c) {
    json filters = json::object();
    // httplib keeps parameters in a multimap, so a name given twice comes by twice and its later
    // value stays.
    for (auto& [key, value] : c.req.params) {
        bool known = false;
        for (const char* k : kEntityKeys) known = known || key == k;
        if (!known) return detail(400, "Unknown parameter " + key + " (user_id, agent_id, app_id, run_id).");
        filters[key] = value;
    }
    // Keeps a DELETE without parameters from reaching removeWhere with no entity to narrow it.
    if (filters.empty()) return detail(400, "At least one of user_id, agent_id, app_id or run_id is required.");
    SqlCondition where;
    if (auto e = compileFilters(filters, where)) return detail(400, *e);
    Reply r = store.locked([&](sqlite3* db) { return mem0::removeWhere(db, c.tenant, where); });
    if (r.status == 200) r.body.erase("deleted");
    return r;
}

Reply events(MemoryStore& store, Call& c) {
    std::int64_t page = 1, size = kDefaultPageSize;
    if (auto e = pageOf(c, page, size)) return *e;
    return paged(c, page, size, store.locked([&](sqlite3* db) {
                     return mem0::events(db, c.tenant, mem0::Page{(page - 1) * size, size});
                 }));
}

// The tool's upload: its answer stays as the tool reads it.
void upload(MemoryStore& store, Call& c, httplib::Response& res) {
    // Returns void like upload itself, so a check can answer and leave in one return statement.
    auto bad = [&](const std::string& why) { sendJson(res, 400, ojson{{"detail", why}}); };
    const json& body = c.body;
    auto msgs = body.find("messages");
    if (msgs == body.end() || !msgs->is_array() || msgs->empty()) return bad("messages must be a non-empty list");
    for (auto& m : *msgs) {
        if (!m.is_object() || !m.contains("content") || !m["content"].is_string() || !m.contains("role") ||
            !m["role"].is_string())
            return bad("each message needs string \"role\" and \"content\"");
    }
    // Stricter than entityProblem: a null is present but no string, so it is refused here.
    for (const char* k : {"agent_id", "user_id"}) {
        if (body.contains(k) && !body[k].is_string()) return bad(std::string(k) + " must be a string");
    }
    // body and msgs refer into c.body, so neither may be used once it has been moved.
    auto id = store.addMemory(c.tenant, std::move(c.body));
    if (!id) return sendJson(res, 500, ojson{{"detail", "cannot store the memory"}});
    ojson item = ojson::object();
    item["message"] = "Memory processing has been queued for background execution";
    item["status"] = "PENDING";
    item["event_id"] = *id;
    sendJson(res, 200, ojson{{"results", ojson::array({item})}});
}

const char* kModelDriven =
    "This needs a language model, which the local Mem0 of pindra-dev-service does not have: it stores what it is "
    "given and searches it lexically.";

}  // namespace

// The handlers keep a reference to the pointer, not to the store it holds: routes can be
// registered while it is still empty, but it must be set before a request is served and must
// outlive the server. prefix becomes part of each route's regular expression.
void registerMem0Api(httplib::Server& server, const std::unique_ptr<MemoryStore>& store, const std::string& prefix,
                     std::size_t maxBody) {
    // Authenticates, parses the body, then answers with h(call, path captures).
    using Route = std::function<void(MemoryStore&, Call&, httplib::Response&)>;
    auto handler = [&store](Route route) {
        return [&store, route = std::move(route)](const httplib::Request& req, httplib::Response& res) {
            auto tenant = tenantOf(*store, req, res);
            if (!tenant) return;
            // Parsing a large body takes a while: indexing waits for it.
            if (req.body.size() > kLargeBody) store->uploadArriving();
            std::string err;
            // Empty text is not JSON, so it is replaced by {} and not parsed; requests without a
            // body then work with the same member lookups as the others.
            auto body = req.body.empty() ? std::optional<json>(json::object()) : parseBody(req.body, err);
            if (!body) return sendJson(res, 400, ojson{{"detail", err}});
            // Handlers look members up by name, and value() throws on anything but an object, so
            // arrays and scalars stop here.
            if (!body->is_object()) return sendJson(res, 400, ojson{{"detail", "body must be a JSON object"}});
            Call call{req, *tenant, std::move(*body)};
            route(*store, call, res);
        };
    };
    // Turns a function that returns a Reply into a Route, which writes to the response itself.
    auto answer = [](std::function<Reply(MemoryStore&, Call&)> f) {
        return [f = std::move(f)](MemoryStore& s, Call& c, httplib::Response& res) { send(res, f(s, c)); };
    };
    // Index 0 is the whole path, so captures count from 1. A group inside prefix would shift them.
    auto capture = [](const Call& c, int n) { return std::string(c.req.matches[n]); };
    auto get = [&](const std::string& path, Route r) { server.Get(prefix + path, handler(std::move(r))); };
    // withBody wraps the outside, so req.body is filled before the handler looks at it.
    auto post = [&](const std::string& path, Route r) { server.Post(prefix + path, withBody(maxBody, handler(std::move(r)))); };
    auto put = [&](const std::string& path, Route r) { server.Put(prefix + path, withBody(maxBody, handler(std::move(r)))); };
    auto del = [&](const std::string& path, Route r) { server.Delete(prefix + path, withBody(maxBody, handler(std::move(r)))); };

    get("/v1/ping/?", answer(ping));
    // Not wrapped in answer, since upload writes its response itself.
    post("/v1/memories/?", upload);
    del("/v1/memories/?", answer(removeByQuery));
    post("/v3/memories/add/?", answer(add));
    post("/v2/memories/search/?", answer([](MemoryStore& s, Call& c) {
             // "v1.1" asks for the hits under "results"; without output_format they are sent bare.
             bool v11 = c.body.value("output_format", std::string()) == "v1.1";
             return search(s, c, !v11);
         }));
    post("/v3/memories/search/?", answer([](MemoryStore& s, Call& c) { return search(s, c, false); }));
    // httplib matches the whole path, so this takes /v3/memories but not /v3/memories/add.
    post("/v[23]/memories/?", answer(list));
    get("/v1/memories/([^/]+)/history/?", answer([capture](MemoryStore& s, Call& c) {
            return s.locked([&](sqlite3* db) { return mem0::history(db, c.tenant, capture(c, 1)); });
        }));
    get("/v1/memories/([^/]+)/?", answer([capture](MemoryStore& s, Call& c) {
            return s.locked([&](sqlite3* db) { return mem0::get(db, c.tenant, capture(c, 1)); });
        }));
    put("/v1/memories/([^/]+)/?", answer([capture](MemoryStore& s, Call& c) { return update(s, c, capture(c, 1)); }));
    del("/v1/memories/([^/]+)/?", answer([capture](MemoryStore& s, Call& c) {
            return s.locked([&](sqlite3* db) { return mem0::remove(db, c.tenant, capture(c, 1)); });
        }));
    get("/v1/entities/?", answer([](MemoryStore& s, Call& c) {
            return s.locked([&](sqlite3* db) { return mem0::entities(db, c.tenant); });
        }));
    get("/v1/events/?", answer(events));
    get("/v1/event/([^/]+)/?", answer([capture](MemoryStore& s, Call& c) {
            return s.locked([&](sqlite3* db) { return mem0::event(db, c.tenant, capture(c, 1)); });
        }));

    // Anything drawn by a model, then anything else below the prefix.
    auto modelDriven = answer([](MemoryStore&, Call&) { return detail(501, kModelDriven); });
    for (const char* path : {"/v[12]/exports/.*", "/v[12]/profiles/.*", "/v2/entities/[^/]+/[^/]+/profile/?",
                             "/v[12]/summary/.*", "/v1/memories/summary/.*"}) {
        get(path, modelDriven);
        post(path, modelDriven);
        put(path, modelDriven);
        del(path, modelDriven);
    }
    // Two segments after entities; the profile pattern above needs a third, so it does not catch
    // these calls.
    del("/v2/entities/([^/]+)/([^/]+)/?", answer([capture](MemoryStore& s, Call& c) {
            return s.locked([&](sqlite3* db) { return mem0::removeEntity(db, c.tenant, capture(c, 1), capture(c, 2)); });
        }));
    // Goes through the same wrapper as the other routes, so a call without a valid key gets 401
    // here, not 404.
    auto notFound = answer([](MemoryStore&, Call& c) {
        return detail(404, "Not found: the local Mem0 has no " + c.req.method + " " + c.req.path + ".");
    });
    get("(/.*)?", notFound);
    post("(/.*)?", notFound);
    put("(/.*)?", notFound);
    del("(/.*)?", notFound);
    // PATCH has no other route, so every such call below the prefix ends here.
    server.Patch(prefix + "(/.*)?", withBody(maxBody, handler(notFound)));
}

}  // namespace devsvc
