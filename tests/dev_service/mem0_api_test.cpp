// The service's Mem0 platform API, end to end over HTTP on its state store:
// filters, lexical search in Chinese and English, pages, keys, history,
// events, and what the tool's own uploads become across a restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "dev_service/client.h"
#include "testlib/memory_workspace.h"

using namespace pindra::testing;
using json = nlohmann::json;

namespace mem0_api_test {

// A caller of the Mem0 API with one app's key.
class Mem0 {
public:
    Mem0(const DevService& svc, const std::string& app) : http_(svc.root()) {
        AppClient inner(svc, app);
        auto r = inner.post("memory/provision").json();
        key = r["data"]["apiKey"].get<std::string>();
        projectId = r["data"]["projectID"].get<std::string>();
        http_.set_read_timeout(20, 0);
    }
    Reply call(const std::string& method, const std::string& path, const json& body = nullptr,
               std::optional<std::string> authorization = std::nullopt) {
        httplib::Headers h;
        std::string auth = authorization.value_or("Token " + key);
        if (!auth.empty()) h.emplace("Authorization", auth);
        std::string p = "/mem0" + path;
        std::string text = body.is_null() ? "" : body.dump();
        if (method == "GET") return toReply(http_.Get(p.c_str(), h));
        if (method == "POST") return toReply(http_.Post(p.c_str(), h, text, "application/json"));
        if (method == "PUT") return toReply(http_.Put(p.c_str(), h, text, "application/json"));
        if (method == "PATCH") return toReply(http_.Patch(p.c_str(), h, text, "application/json"));
        return toReply(http_.Delete(p.c_str(), h, text, "application/json"));
    }
    // Adds one memory per text; returns their ids.
    std::vector<std::string> add(const json& fields, const std::vector<std::string>& texts) {
        json body = fields;
        body["messages"] = json::array();
        for (auto& t : texts) body["messages"].push_back({{"role", "user"}, {"content", t}});
        auto r = call("POST", "/v3/memories/add/", body);
        EXPECT_EQ(r.status, 200) << r.body;
        std::vector<std::string> ids;
        json answer = r.json();
        for (auto& m : answer["results"]) ids.push_back(m["id"].get<std::string>());
        return ids;
    }
    // The memory texts a list answers, in its order.
    std::vector<std::string> texts(const json& filters) {
        auto r = call("POST", "/v3/memories/", {{"filters", filters}});
        EXPECT_EQ(r.status, 200) << filters.dump() << " " << r.body;
        std::vector<std::string> out;
        json answer = r.json();
        for (auto& m : answer["results"]) out.push_back(m["memory"].get<std::string>());
        return out;
    }

    std::string key, projectId;

private:
    httplib::Client http_;
};

std::set<std::string> asSet(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

TEST(DevServiceMem0, FiltersSelectMemories) {
    DevService svc;
    Mem0 m(svc, "filters");
    m.add({{"user_id", "alice"}, {"agent_id", "main"}, {"metadata", {{"topic", "food"}, {"stars", 5}}}},
          {"Alice likes Sichuan noodles"});
    m.add({{"user_id", "alice"}, {"agent_id", "helper"}, {"run_id", "r1"}, {"metadata", {{"topic", "travel"}}}},
          {"Alice flew to Chengdu"});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto later = m.call("POST", "/v3/memories/", {{"filters", {{"user_id", "*"}}}}).json()["results"][0]["created_at"];
    ASSERT_TRUE(later.is_string());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto bobIds = m.add({{"user_id", "bob"}, {"app_id", "crm"}}, {"Bob 喜欢喝茶"});
    // The newest memory's time, to filter by.
    auto bobAt = m.call("GET", "/v1/memories/" + bobIds[0] + "/").json()["created_at"].get<std::string>();

    struct Case {
        const char* name;
        json filters;
        std::set<std::string> want;
    };
    const std::string noodles = "Alice likes Sichuan noodles", chengdu = "Alice flew to Chengdu", tea = "Bob 喜欢喝茶";
    std::vector<Case> cases = {
        {"none", nullptr, {noodles, chengdu, tea}},
        {"plain id", {{"user_id", "alice"}}, {noodles, chengdu}},
        {"flat keys are ANDed", {{"user_id", "alice"}, {"agent_id", "main"}}, {noodles}},
        {"eq", {{"agent_id", {{"eq", "helper"}}}}, {chengdu}},
        {"ne keeps rows without the id", {{"agent_id", {{"ne", "main"}}}}, {chengdu, tea}},
        {"in", {{"user_id", {{"in", {"bob", "carol"}}}}}, {tea}},
        {"in nothing", {{"user_id", {{"in", json::array()}}}}, {}},
        {"wildcard", {{"run_id", "*"}}, {chengdu}},
        {"app id", {{"app_id", "crm"}}, {tea}},
        {"OR", {{"OR", {{{"agent_id", "main"}}, {{"app_id", "crm"}}}}}, {noodles, tea}},
        {"AND", {{"AND", {{{"user_id", "alice"}}, {{"run_id", "r1"}}}}}, {chengdu}},
        {"NOT object", {{"NOT", {{"user_id", "alice"}}}}, {tea}},
        {"NOT list", {{"NOT", {{{"user_id", "alice"}}, {{"agent_id", "main"}}}}}, {chengdu, tea}},
        {"nested", {{"OR", {{{"AND", {{{"user_id", "alice"}}, {{"NOT", {{"agent_id", "main"}}}}}}}, {{"user_id", "bob"}}}}},
         {chengdu, tea}},
        {"created after", {{"created_at", {{"gt", later}}}}, {tea}},
        {"created up to", {{"created_at", {{"lte", later}}}}, {noodles, chengdu}},
        {"created at or after, exact", {{"created_at", {{"gte", bobAt}}}}, {tea}},
        {"updated before a date", {{"updated_at", {{"lt", "2000-01-01"}}}}, {}},
        {"created after, with an offset", {{"created_at", {{"gt", "1999-12-31T23:00:00-01:00"}}}}, {noodles, chengdu, tea}},
        {"metadata flat", {{"metadata", {{"topic", "food"}}}}, {noodles}},
        {"metadata eq number", {{"metadata", {{"eq", {{"stars", 5}}}}}}, {noodles}},
        {"metadata eq string is not the number", {{"metadata", {{"eq", {{"stars", "5"}}}}}}, {}},
        {"metadata contains", {{"metadata", {{"contains", {{"topic", "trav"}}}}}}, {chengdu}},
        {"metadata contains text", {{"metadata", {{"contains", "food"}}}}, {noodles}},
        {"keywords contains is exact", {{"keywords", {{"contains", "alice"}}}}, {}},
        {"keywords icontains", {{"keywords", {{"icontains", "alice"}}}}, {noodles, chengdu}},
        {"keywords in Chinese", {{"keywords", {{"contains", "喝茶"}}}}, {tea}},
        {"memory ids", {{"memory_ids", bobIds}}, {tea}},
        {"memory ids in", {{"memory_ids", {{"in", bobIds}}}}, {tea}},
        {"categories stay empty", {{"categories", {{"in", {"food"}}}}}, {}},
        {"categories contains", {{"categories", {{"contains", "food"}}}}, {}},
    };
    for (auto& c : cases) EXPECT_EQ(asSet(m.texts(c.filters)), c.want) << c.name << ": " << c.filters.dump();

    struct Bad {
        const char* name;
        json filters;
        const char* detail;
    };
    std::vector<Bad> bad = {
        {"unknown key", {{"colour", "red"}}, "unknown filter key \"colour\""},
        {"unknown operator", {{"user_id", {{"like", "a%"}}}}, "unknown operator"},
        {"id not text", {{"user_id", 7}}, "user_id takes"},
        {"in not a list", {{"agent_id", {{"in", "main"}}}}, "list of strings"},
        {"time not a time", {{"created_at", {{"gt", "yesterday"}}}}, "ISO-8601"},
        {"offset hour of one digit", {{"created_at", {{"gt", "2025-01-01T00:00:00+8:00"}}}}, "ISO-8601"},
        {"offset with a space", {{"created_at", {{"gt", "2025-01-01T00:00:00+ 8:00"}}}}, "ISO-8601"},
        {"time without operator", {{"created_at", "2025-01-01"}}, "gt, gte, lt, lte"},
        {"OR not a list", {{"OR", {{"user_id", "a"}}}}, "non-empty list"},
        {"nested unknown", {{"AND", {{{"user_id", "a"}}, {{"size", 3}}}}}, "unknown filter key \"size\""},
        {"keywords without operator", {{"keywords", "tea"}}, "keywords takes"},
        {"not an object", json::array({1}), "filters must be an object"},
    };
    for (auto& b : bad) {
        for (const char* path : {"/v3/memories/", "/v2/memories/search/"}) {
            auto r = m.call("POST", path, {{"filters", b.filters}, {"query", "tea"}});
            EXPECT_EQ(r.status, 400) << b.name << " " << path;
            EXPECT_NE(r.json().value("detail", "").find(b.detail), std::string::npos) << b.name << ": " << r.body;
        }
    }
}

TEST(DevServiceMem0, SearchRanksLexicallyInChineseAndEnglish) {
    DevService svc;
    Mem0 m(svc, "search");
    const std::vector<std::string> memories = {
        "用户喜欢在周末去西湖边骑自行车",
        "用户每天早上喝一杯拿铁咖啡",
        "用户的自行车是红色的，去年在杭州买的",
        "西湖的龙井茶很有名",
        "The user prefers dark mode in every editor",
        "The user drinks coffee, coffee and more coffee while coding",
        "Meeting notes: the editor plugin crashed on Monday",
        "用户在 Python 项目里用 FastAPI 写接口",
    };
    auto ids = m.add({{"user_id", "u1"}}, memories);
    m.add({{"user_id", "u2"}}, {"另一个用户也喜欢西湖和自行车"});
    struct Case {
        const char* name;
        json body;
        std::vector<std::string> top;  // the first results, in order
        std::optional<std::size_t> count;
    };
    json u1 = {{"user_id", "u1"}};
    std::vector<Case> cases = {
        {"two Chinese words", {{"query", "西湖 自行车"}, {"filters", u1}}, {memories[0]}, std::nullopt},
        {"Chinese words without a space", {{"query", "西湖自行车"}, {"filters", u1}}, {memories[0]}, std::nullopt},
        {"one Chinese word", {{"query", "拿铁"}, {"filters", u1}}, {memories[1]}, 1u},
        {"one Chinese character", {{"query", "茶"}, {"filters", u1}}, {memories[3]}, 1u},
        {"English, by frequency", {{"query", "coffee"}, {"filters", u1}}, {memories[5]}, 1u},
        {"English, folded case", {{"query", "EDITOR Dark"}, {"filters", u1}}, {memories[4], memories[6]}, 2u},
        {"mixed scripts", {{"query", "Python 接口"}, {"filters", u1}}, {memories[7]}, 1u},
        {"top_k", {{"query", "用户"}, {"filters", u1}, {"top_k", 2}}, {}, 2u},
        {"nothing matches", {{"query", "kubernetes"}, {"filters", u1}}, {}, 0u},
        {"only punctuation", {{"query", "？！..."}, {"filters", u1}}, {}, 0u},
        {"filters apply", {{"query", "西湖 自行车"}, {"filters", {{"user_id", "u2"}}}},
         {"另一个用户也喜欢西湖和自行车"}, 1u},
        {"entity beside filters", {{"query", "西湖"}, {"user_id", "u2"}}, {"另一个用户也喜欢西湖和自行车"}, 1u},
    };
    for (auto& c : cases) {
        auto r = m.call("POST", "/v3/memories/search/", c.body);
        ASSERT_EQ(r.status, 200) << c.name << ": " << r.body;
        auto results = r.json()["results"];
        if (c.count) {
            EXPECT_EQ(results.size(), *c.count) << c.name << ": " << r.body;
        }
        ASSERT_GE(results.size(), c.top.size()) << c.name;
        for (std::size_t i = 0; i < c.top.size(); ++i) EXPECT_EQ(results[i]["memory"], c.top[i]) << c.name;
        double last = 1;
        for (auto& x : results) {
            double s = x["score"].get<double>();
            EXPECT_GT(s, 0) << c.name;
            EXPECT_LE(s, last) << c.name << ": best first";
            last = s;
        }
    }
    // A threshold between two scores keeps the better one only.
    auto both = m.call("POST", "/v3/memories/search/", {{"query", "西湖 自行车"}, {"filters", u1}}).json()["results"];
    ASSERT_GE(both.size(), 2u);
    double cut = (both[0]["score"].get<double>() + both[1]["score"].get<double>()) / 2;
    auto kept = m.call("POST", "/v3/memories/search/", {{"query", "西湖 自行车"}, {"filters", u1}, {"threshold", cut}});
    ASSERT_EQ(kept.json()["results"].size(), 1u) << kept.body;
    EXPECT_EQ(kept.json()["results"][0]["id"], ids[0]);
    // v2 answers a plain list unless asked for the v1.1 shape.
    auto v2 = m.call("POST", "/v2/memories/search/", {{"query", "拿铁"}, {"filters", u1}}).json();
    ASSERT_TRUE(v2.is_array());
    EXPECT_EQ(v2[0]["id"], ids[1]);
    EXPECT_TRUE(m.call("POST", "/v2/memories/search/", {{"query", "拿铁"}, {"output_format", "v1.1"}})
                    .json()["results"]
                    .is_array());
    // An update is searched by its new text only.
    ASSERT_EQ(m.call("PUT", "/v1/memories/" + ids[1] + "/", {{"text", "用户改喝美式"}}).status, 200);
    EXPECT_EQ(m.call("POST", "/v3/memories/search/", {{"query", "拿铁"}}).json()["results"].size(), 0u);
    EXPECT_EQ(m.call("POST", "/v3/memories/search/", {{"query", "美式"}}).json()["results"][0]["id"], ids[1]);

    for (const json& body : {json{{"query", 3}}, json{{"filters", u1}}, json{{"query", "a"}, {"top_k", 0}},
                             json{{"query", "a"}, {"threshold", 1.5}}})
        EXPECT_EQ(m.call("POST", "/v3/memories/search/", body).status, 400) << body.dump();
}

TEST(DevServiceMem0, ListPagesNewestFirst) {
    DevService svc;
    Mem0 m(svc, "pages");
    std::vector<std::string> texts;
    for (int i = 0; i < 5; ++i) {
        texts.push_back("memory " + std::to_string(i));
        m.add({{"agent_id", "a"}}, {texts.back()});
    }
    struct Case {
        std::string query;
        int status;
        std::vector<std::string> want;
        bool next, previous;
    };
    std::vector<Case> cases = {
        {"", 200, {"memory 4", "memory 3", "memory 2", "memory 1", "memory 0"}, false, false},
        {"?page=1&page_size=2", 200, {"memory 4", "memory 3"}, true, false},
        {"?page=2&page_size=2", 200, {"memory 2", "memory 1"}, true, true},
        {"?page=3&page_size=2", 200, {"memory 0"}, false, true},
        {"?page=1&page_size=5", 200, {"memory 4", "memory 3", "memory 2", "memory 1", "memory 0"}, false, false},
        {"?page=2&page_size=5", 404, {}, false, false},
        {"?page=4&page_size=2", 404, {}, false, false},
        {"?page=0", 404, {}, false, false},
        {"?page=x", 404, {}, false, false},
        {"?page_size=0", 400, {}, false, false},
        {"?page_size=1001", 400, {}, false, false},
    };
    for (auto& c : cases) {
        auto r = m.call("POST", "/v3/memories/" + c.query, json::object());
        ASSERT_EQ(r.status, c.status) << c.query << ": " << r.body;
        auto j = r.json();
        if (c.status != 200) {
            EXPECT_TRUE(j["detail"].is_string()) << r.body;
            continue;
        }
        EXPECT_EQ(j["count"], 5) << c.query;
        std::vector<std::string> got;
        for (auto& x : j["results"]) got.push_back(x["memory"]);
        EXPECT_EQ(got, c.want) << c.query;
        EXPECT_EQ(j["next"].is_string(), c.next) << c.query << ": " << r.body;
        EXPECT_EQ(j["previous"].is_string(), c.previous) << c.query << ": " << r.body;
    }
    // The next link leads to the next page; the body may name the page too.
    auto first = m.call("POST", "/v2/memories/?page=1&page_size=2", json::object()).json();
    std::string next = first["next"];
    EXPECT_EQ(next, svc.root() + "/mem0/v2/memories/?page=2&page_size=2");
    auto second = m.call("POST", "/v2/memories/", {{"page", 2}, {"page_size", 2}}).json();
    EXPECT_EQ(second["results"][0]["memory"], "memory 2");
    // A tenant without memories has one empty page.
    Mem0 other(svc, "pages_other");
    auto empty = other.call("POST", "/v3/memories/", json::object()).json();
    EXPECT_EQ(empty["count"], 0);
    EXPECT_EQ(empty["results"], json::array());
}

TEST(DevServiceMem0, KeysDecideAccessAndTenant) {
    DevService svc;
    Mem0 a(svc, "keys_a"), b(svc, "keys_b");
    auto ids = a.add({{"user_id", "u"}}, {"a secret of tenant a"});
    struct Case {
        const char* name;
        std::string method, path;
        std::string authorization;
        int status;
        const char* detail;
    };
    std::vector<Case> cases = {
        {"no header", "GET", "/v1/ping/", "", 401, "Authentication credentials were not provided."},
        {"bearer scheme", "POST", "/v3/memories/", "Bearer " + a.key, 401, "Authentication credentials were not provided."},
        {"unknown key", "GET", "/v1/memories/" + ids[0] + "/", "Token m0-unknown", 401, "Invalid API key."},
        {"unknown path needs a key too", "GET", "/v9/nothing/", "", 401, "Authentication credentials were not provided."},
        {"unknown path", "GET", "/v9/nothing/", "Token " + a.key, 404, "Not found"},
        {"unknown method", "PATCH", "/v1/memories/" + ids[0] + "/", "Token " + a.key, 404, "Not found"},
        {"another tenant's memory", "GET", "/v1/memories/" + ids[0] + "/", "Token " + b.key, 404, "Memory not found."},
        {"export needs a model", "POST", "/v1/exports/", "Token " + a.key, 501, "language model"},
        {"profile needs a model", "GET", "/v2/entities/user/u/profile/", "Token " + a.key, 501, "language model"},
    };
    for (auto& c : cases) {
        auto r = a.call(c.method, c.path, json::object(), c.authorization);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        EXPECT_NE(r.json().value("detail", "").find(c.detail), std::string::npos) << c.name << ": " << r.body;
    }
    EXPECT_EQ(b.texts(nullptr), std::vector<std::string>{}) << "tenant b sees none of a's memories";
    EXPECT_EQ(b.call("POST", "/v3/memories/search/", {{"query", "secret"}}).json()["results"].size(), 0u);

    auto ping = a.call("GET", "/v1/ping/").json();
    EXPECT_EQ(ping["status"], "ok");
    EXPECT_EQ(ping["project_id"], a.projectId);
    EXPECT_TRUE(ping["org_id"].is_string());
    EXPECT_TRUE(ping["user_email"].is_string());

    // A rotated key stops working at once; the new one sees the same memories.
    AppClient inner(svc, "keys_a");
    std::string fresh = inner.post("memory/rotateKey").json()["data"]["apiKey"];
    EXPECT_EQ(a.call("GET", "/v1/ping/").status, 401);
    EXPECT_EQ(a.call("POST", "/v3/memories/", json::object(), "Token " + fresh).json()["count"], 1);
}

TEST(DevServiceMem0, HistoryEventsAndEntitiesFollowChanges) {
    DevService svc;
    Mem0 m(svc, "history");
    auto add = m.call("POST", "/v3/memories/add/",
                      {{"messages", {{{"role", "system"}, {"content", "be brief"}},
                                     {{"role", "user"}, {"content", "I live in Hangzhou"}},
                                     {{"role", "assistant"}, {"content", "Hangzhou noted"}}}},
                       {"user_id", "zoe"}, {"agent_id", "main"}, {"infer", true}, {"metadata", {{"k", 1}}}});
    ASSERT_EQ(add.status, 200) << add.body;
    auto a = add.json();
    EXPECT_EQ(a["status"], "SUCCEEDED");
    ASSERT_EQ(a["results"].size(), 2u) << "the user and assistant messages, as given";
    std::string id = a["results"][0]["id"], other = a["results"][1]["id"];
    EXPECT_EQ(a["results"][0]["memory"], "I live in Hangzhou");
    EXPECT_EQ(a["results"][0]["event"], "ADD");

    auto one = m.call("GET", "/v1/memories/" + id).json();  // no trailing slash
    EXPECT_EQ(one["memory"], "I live in Hangzhou");
    EXPECT_EQ(one["categories"], json::array());
    EXPECT_EQ(one["metadata"], json({{"k", 1}}));
    for (const char* k : {"id", "memory", "user_id", "agent_id", "app_id", "run_id", "created_at", "updated_at"})
        EXPECT_TRUE(one.contains(k)) << k;

    auto put = m.call("PUT", "/v1/memories/" + id + "/", {{"text", "I live in Shanghai"}, {"metadata", {{"k", 2}}}});
    ASSERT_EQ(put.status, 200) << put.body;
    EXPECT_EQ(put.json()["memory"], "I live in Shanghai");
    EXPECT_EQ(put.json()["created_at"], one["created_at"]);
    EXPECT_EQ(m.call("PUT", "/v1/memories/" + id + "/", {{"metadata", nullptr}}).json()["metadata"], nullptr);
    EXPECT_EQ(m.call("DELETE", "/v1/memories/" + id + "/").status, 200);
    EXPECT_EQ(m.call("GET", "/v1/memories/" + id + "/").status, 404);
    EXPECT_EQ(m.call("DELETE", "/v1/memories/" + id + "/").status, 404);

    auto history = m.call("GET", "/v1/memories/" + id + "/history/").json();
    ASSERT_EQ(history.size(), 4u) << history.dump();
    std::vector<std::tuple<std::string, json, json>> want = {{"ADD", nullptr, "I live in Hangzhou"},
                                                             {"UPDATE", "I live in Hangzhou", "I live in Shanghai"},
                                                             {"UPDATE", "I live in Shanghai", "I live in Shanghai"},
                                                             {"DELETE", "I live in Shanghai", nullptr}};
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(history[i]["event"], std::get<0>(want[i])) << i;
        EXPECT_EQ(history[i]["old_memory"], std::get<1>(want[i])) << i;
        EXPECT_EQ(history[i]["new_memory"], std::get<2>(want[i])) << i;
        EXPECT_EQ(history[i]["memory_id"], id);
    }
    EXPECT_EQ(m.call("GET", "/v1/memories/no-such-id/history/").status, 404);

    struct Bad {
        const char* name;
        std::string method, path;
        json body;
    };
    std::vector<Bad> bad = {
        {"update without a change", "PUT", "/v1/memories/" + other + "/", json::object()},
        {"update of an unsupported field", "PUT", "/v1/memories/" + other + "/", {{"timestamp", 1}}},
        {"update text not text", "PUT", "/v1/memories/" + other + "/", {{"text", 3}}},
        {"add without an entity", "POST", "/v3/memories/add/", {{"messages", {{{"role", "user"}, {"content", "x"}}}}}},
        {"add without messages", "POST", "/v3/memories/add/", {{"user_id", "zoe"}}},
        {"add with metadata not an object", "POST", "/v3/memories/add/",
         {{"user_id", "zoe"}, {"messages", "x"}, {"metadata", "m"}}},
        {"delete all without a filter", "DELETE", "/v1/memories/", nullptr},
        {"delete all by an unknown parameter", "DELETE", "/v1/memories/?colour=red", nullptr},
        {"entity of an unknown type", "DELETE", "/v2/entities/team/x/", nullptr},
        {"body not JSON", "POST", "/v3/memories/", "{"},
    };
    for (auto& b : bad) {
        auto r = b.body.is_string() ? m.call(b.method, b.path, nullptr) : m.call(b.method, b.path, b.body);
        if (b.body.is_string()) {
            httplib::Client c(svc.root());
            r = toReply(c.Post(("/mem0" + b.path).c_str(), {{"Authorization", "Token " + m.key}}, "{",
                               "application/json"));
        }
        EXPECT_EQ(r.status, 400) << b.name << ": " << r.body;
        EXPECT_TRUE(r.json()["detail"].is_string()) << b.name << ": " << r.body;
    }

    // deduced_memories are stored as they are; a string message is the user's.
    m.add({{"user_id", "yan"}, {"agent_id", "main"}}, {"Yan cooks"});
    auto deduced = m.call("POST", "/v3/memories/add/",
                          {{"run_id", "r9"}, {"messages", "ignored"}, {"deduced_memories", {"fact one", "fact two"}}});
    ASSERT_EQ(deduced.json()["results"].size(), 2u) << deduced.body;
    EXPECT_EQ(asSet(m.texts({{"run_id", "r9"}})), (std::set<std::string>{"fact one", "fact two"}));

    auto entities = m.call("GET", "/v1/entities/").json();
    std::vector<std::string> names;
    for (auto& e : entities["results"])
        names.push_back(e["type"].get<std::string>() + ":" + e["name"].get<std::string>() + ":" +
                        std::to_string(e["total_memories"].get<int>()));
    EXPECT_EQ(names, (std::vector<std::string>{"agent:main:2", "run:r9:2", "user:yan:1", "user:zoe:1"}));

    EXPECT_EQ(m.call("DELETE", "/v2/entities/user/zoe/").status, 200);
    EXPECT_EQ(m.call("DELETE", "/v2/entities/user/zoe/").status, 404);
    EXPECT_EQ(m.call("GET", "/v1/memories/" + other + "/history/").json().back()["event"], "DELETE");
    EXPECT_EQ(m.call("DELETE", "/v1/memories/?run_id=r9").status, 200);
    EXPECT_EQ(asSet(m.texts(nullptr)), (std::set<std::string>{"Yan cooks"}));

    auto events = m.call("GET", "/v1/events/").json();
    ASSERT_EQ(events["count"], 3) << events.dump();
    EXPECT_EQ(events["results"][2]["id"], a["event_id"]) << "newest first";
    auto ev = m.call("GET", "/v1/event/" + a["event_id"].get<std::string>() + "/").json();
    EXPECT_EQ(ev["event_type"], "ADD");
    EXPECT_EQ(ev["results"].size(), 2u);
    EXPECT_EQ(ev["results"][0]["id"], id);
    EXPECT_EQ(m.call("GET", "/v1/event/nope/").status, 404);

    auto census = adminGet(svc, "memories/tenants")["tenants"]["history"];
    EXPECT_EQ(census["memories"], 1);
    EXPECT_EQ(census["users"]["yan"]["main"], 1) << census.dump();
    auto listed = adminGet(svc, "memories/tenants/history?user_id=yan&agent_id=main");
    ASSERT_EQ(listed["memories"].size(), 1u) << listed.dump();
    EXPECT_EQ(listed["memories"][0]["memory"], "Yan cooks");
    EXPECT_EQ(adminGet(svc, "memories/tenants/history?agent_id=other")["memories"].size(), 0u);
}

// What `memory migrate` uploads: exact bytes, found by list and search, kept
// across a restart.
TEST(DevServiceMem0, MigratedMemoriesAreListedAndSearchedAcrossARestart) {
    TempDir data;
    std::vector<std::string> args = {"--data-dir", data.join("d")};
    const std::string main = "周一：和产品讨论了 <Mem0> & \"迁移\" 方案\\n\n- 结论：先迁移 MEMORY.md\u2028第二行\n\t缩进";
    const std::string helper = "helper agent remembers the deploy key lives in vault";
    std::string key, firstEvent;
    {
        DevService svc(args);
        Mem0 m(svc, "migrated");
        key = m.key;
        MemoryWorkspace ws({DevService::accessKeyFor("migrated"), svc.secret()});
        ws.writeConfig(svc.root() + "/mem0", m.key);
        ws.writeMemory("workspace/MEMORY.md", "\n" + main + "\n\n");
        ws.writeMemory("agents/helper/MEMORY.md", helper);
        auto r = runCLI({"memory", "migrate"}, ws.options(svc.url()));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(m.texts({{"agent_id", "main"}}), std::vector<std::string>{main});
        auto uploads = adminGet(svc, "memories")["memories"];
        ASSERT_EQ(uploads.size(), 2u);
        firstEvent = uploads[0]["event_id"];
    }
    DevService svc(args);
    Mem0 m(svc, "migrated");
    ASSERT_EQ(m.key, key);
    EXPECT_EQ(m.texts({{"agent_id", "main"}}), std::vector<std::string>{main}) << "byte for byte";
    EXPECT_EQ(m.texts({{"agent_id", "helper"}}), std::vector<std::string>{helper});
    EXPECT_EQ(m.texts({{"user_id", "default"}}).size(), 2u);
    auto found = m.call("POST", "/v3/memories/search/", {{"query", "迁移方案"}, {"filters", {{"user_id", "default"}}}});
    ASSERT_EQ(found.json()["results"].size(), 1u) << found.body;
    EXPECT_EQ(found.json()["results"][0]["memory"], main);
    EXPECT_EQ(m.call("GET", "/v1/event/" + firstEvent + "/").status, 200);
}

// Ids of the memories a search finds.
std::vector<std::string> found(Mem0& m, const std::string& query) {
    auto r = m.call("POST", "/v3/memories/search/", {{"query", query}, {"top_k", 100}});
    std::vector<std::string> ids;
    json answer = r.json();
    for (auto& x : answer["results"]) ids.push_back(x["id"].get<std::string>());
    return ids;
}

// Polls a search until it finds want (long memories are indexed in the background).
bool eventuallyFound(Mem0& m, const std::string& query, const std::string& want) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        auto ids = found(m, query);
        if (std::find(ids.begin(), ids.end(), want) != ids.end()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// A memory file of several hundred KiB: stored at once, searchable once the
// background indexing reaches its end, also when the service restarts first;
// an update and a delete take all of its pieces out of the index.
TEST(DevServiceMem0, LongUploadsAreIndexedInTheBackground) {
    TempDir data;
    std::vector<std::string> args = {"--data-dir", data.join("d")};
    std::string text;
    for (int i = 0; text.size() < 400 * 1024; ++i)
        text += "第" + std::to_string(i) + "行：用户记录了一些日常事项 and some notes in English\n";
    text += "最后一行提到了珠穆朗玛峰 and the word zeppelin";
    json upload = {{"agent_id", "main"},   {"async_mode", true}, {"infer", true},
                   {"messages", {{{"content", text}, {"role", "user"}}}}, {"user_id", "default"}};
    std::string id;
    {
        DevService svc(args);
        Mem0 m(svc, "long");
        auto r = m.call("POST", "/v1/memories/", upload);
        ASSERT_EQ(r.status, 200) << r.body;
        auto listed = m.call("POST", "/v3/memories/", json::object()).json()["results"];
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_TRUE(listed[0]["memory"] == text) << "stored whole at once";
        id = listed[0]["id"];
    }  // stopped before the indexing could start
    DevService svc(args);
    Mem0 m(svc, "long");
    ASSERT_TRUE(eventuallyFound(m, "珠穆朗玛峰", id));
    EXPECT_EQ(found(m, "zeppelin"), std::vector<std::string>{id});
    EXPECT_EQ(found(m, "第1行"), std::vector<std::string>{id}) << "the first piece too";

    ASSERT_EQ(m.call("PUT", "/v1/memories/" + id + "/", {{"text", "只剩一句：骆驼"}}).status, 200);
    EXPECT_EQ(found(m, "zeppelin"), std::vector<std::string>{});
    EXPECT_EQ(found(m, "日常事项"), std::vector<std::string>{});
    EXPECT_EQ(found(m, "骆驼"), std::vector<std::string>{id});

    // A second long memory, deleted while (or after) it is indexed.
    upload["messages"][0]["content"] = text + " 以及 walrus";
    ASSERT_EQ(m.call("POST", "/v1/memories/", upload).status, 200);
    std::string second = m.call("POST", "/v3/memories/", {{"page_size", 1}}).json()["results"][0]["id"];
    ASSERT_TRUE(eventuallyFound(m, "walrus", second));
    ASSERT_EQ(m.call("DELETE", "/v1/memories/" + second + "/").status, 200);
    EXPECT_EQ(found(m, "walrus"), std::vector<std::string>{});
    EXPECT_EQ(found(m, "骆驼"), std::vector<std::string>{id}) << "the index still answers";
    auto history = m.call("GET", "/v1/memories/" + second + "/history/").json();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_TRUE(history[0]["new_memory"] == text + " 以及 walrus") << "the ADD row shows the text added";
}

}  // namespace mem0_api_test
