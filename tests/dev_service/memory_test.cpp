// Memory provisioning, key rotation, Mem0 uploads and execution reports.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "dev_service/client.h"
#include "testlib/tempdir.h"

using namespace pindra::testing;
using json = nlohmann::json;

namespace {

// What a provisioning or rotation answer hands out. The host is a URL and the key goes after
// "Token " in the Authorization header of an upload.
struct Creds {
    std::string host, key;
};

// Both memory/provision and memory/rotateKey answer with the same envelope, so one helper reads
// either. It returns a value, which rules out ASSERT_*: a wrong status is recorded and reading
// goes on, and a host or apiKey that is no string then makes get throw, which also fails the test.
Creds provision(AppClient& app, const std::string& endpoint = "memory/provision") {
    auto r = app.post(endpoint);
    EXPECT_EQ(r.status, 200) << r.body;
    auto env = r.json();
    EXPECT_EQ(env["status_code"], "0") << r.body;
    auto d = env["data"];
    EXPECT_TRUE(d["projectID"].is_string());
    return {d["host"].get<std::string>(), d["apiKey"].get<std::string>()};
}

// Each element of the outer list is a pair that starts with a string, so nlohmann::json builds an
// object from it. json::array states that messages is a list, here with a single object in it.
json uploadBody(const std::string& agent, const std::string& content) {
    return {{"agent_id", agent},
            {"async_mode", true},
            {"infer", true},
            {"messages", json::array({{{"content", content}, {"role", "user"}}})},
            {"user_id", "default"}};
}

// Sends the authorization text exactly as given, so that callers can try wrong schemes and old
// keys.
Reply upload(const Creds& c, const std::string& body, const std::string& authorization) {
    // The host is a URL with a path (…/mem0); the upload goes below it.
    auto slash = c.host.find('/', 7);
    httplib::Client cli(c.host.substr(0, slash));
    httplib::Headers h;
    // An empty text leaves the header out altogether rather than sending it blank.
    if (!authorization.empty()) h.emplace("Authorization", authorization);
    return toReply(cli.Post((c.host.substr(slash) + "/v1/memories/").c_str(), h, body, "application/json"));
}

TEST(DevServiceMemory, ProvisionIsStablePerAppAndRotationReplacesTheKey) {
    DevService svc;
    AppClient a(svc, "mema"), b(svc, "memb");
    Creds first = provision(a);
    Creds again = provision(a);
    EXPECT_EQ(first.key, again.key);
    EXPECT_EQ(first.host, again.host);
    EXPECT_EQ(first.host, svc.root() + "/mem0");
    // A second app on the same service gets a key of its own.
    EXPECT_NE(provision(b).key, first.key);

    Creds rotated = provision(a, "memory/rotateKey");
    Creds rotated2 = provision(a, "memory/rotateKey");
    EXPECT_NE(rotated.key, first.key);
    EXPECT_NE(rotated2.key, rotated.key);
    EXPECT_EQ(provision(a).key, rotated2.key) << "provision answers the current key";

    std::string body = uploadBody("main", "remember this").dump();
    // Both superseded keys are tried, the provisioned one and the one from the first rotation, so
    // a service that remembered just its latest predecessor as invalid would fail here.
    EXPECT_EQ(upload(rotated2, body, "Token " + first.key).status, 401);
    EXPECT_EQ(upload(rotated2, body, "Token " + rotated.key).status, 401);
    auto ok = upload(rotated2, body, "Token " + rotated2.key);
    // Asserted, not expected, because the next line parses this body.
    ASSERT_EQ(ok.status, 200) << ok.body;
    auto ev = ok.json()["results"][0]["event_id"];
    ASSERT_TRUE(ev.is_string());
    EXPECT_FALSE(ev.get<std::string>().empty());

    auto mems = adminGet(svc, "memories")["memories"];
    // A count of one also shows that the two refused uploads above stored nothing.
    ASSERT_EQ(mems.size(), 1u);
    EXPECT_EQ(mems[0]["app_id"], "mema");
    EXPECT_EQ(mems[0]["agent_id"], "main");
    EXPECT_EQ(mems[0]["messages"][0]["content"], "remember this");
    EXPECT_EQ(mems[0]["event_id"], ev);
}

TEST(DevServiceMemory, UploadsAreCheckedForCredentialsAndShape) {
    DevService svc;
    AppClient a(svc, "shape");
    Creds c = provision(a);
    std::string good = uploadBody("x", "y").dump();
    struct Case {
        const char* name;
        std::string body;
        std::string auth;
        int status;
    };
    // The first three rows vary the credentials around a good body, the next five vary the body
    // under a valid key, so each refusal has one cause. The last row joins both good halves and
    // proves that they are accepted.
    std::vector<Case> cases = {
        {"no auth", good, "", 401},
        {"bearer instead of token", good, "Bearer " + c.key, 401},
        {"unknown key", good, "Token m0-nope", 401},
        {"not json", "{nope", "Token " + c.key, 400},
        {"no messages", json{{"agent_id", "x"}}.dump(), "Token " + c.key, 400},
        {"empty messages", json{{"messages", json::array()}}.dump(), "Token " + c.key, 400},
        {"message without content", json{{"messages", json::array({{{"role", "user"}}})}}.dump(), "Token " + c.key, 400},
        {"agent id not text", json{{"agent_id", 3}, {"messages", json::array({{{"role", "user"}, {"content", "c"}}})}}.dump(),
         "Token " + c.key, 400},
        {"accepted", good, "Token " + c.key, 200},
    };
    for (auto& k : cases) EXPECT_EQ(upload(c, k.body, k.auth).status, k.status) << k.name;
    // Of the nine uploads only the accepted one may leave a memory.
    EXPECT_EQ(adminGet(svc, "memories")["memories"].size(), 1u);
}

TEST(DevServiceMemory, ConcurrentUploadsAreAllStored) {
    DevService svc;
    AppClient a(svc, "many");
    Creds c = provision(a);
    constexpr int kUploads = 40;
    // Atomic because the upload threads increment it at the same time.
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    // The index is captured by value since the loop changes it while threads run. Everything else
    // is captured by reference, which holds because all threads are joined before those locals go
    // away.
    for (int i = 0; i < kUploads; ++i)
        threads.emplace_back([&, i] {
            // Each body is 10000 copies of one letter, chosen by i % 26, so upload 27 sends "b"
            // again but under agent27.
            if (upload(c, uploadBody("agent" + std::to_string(i), std::string(10000, 'a' + i % 26)).dump(),
                       "Token " + c.key)
                    .status == 200)
                ++ok;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), kUploads);
    auto mems = adminGet(svc, "memories")["memories"];
    ASSERT_EQ(mems.size(), static_cast<std::size_t>(kUploads));
    // A set drops duplicates, so its size reaches 40 only if no two uploads were given the same
    // event id.
    std::set<std::string> ids;
    for (auto& m : mems) ids.insert(m["event_id"].get<std::string>());
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kUploads));
}

TEST(DevServiceMemory, QuotaAnswersTheBusinessCode) {
    DevService svc({"--mem0-quota", "1"});
    AppClient a(svc, "q1"), b(svc, "q2");
    // This takes the one place the quota allows. The expectations inside provision check that it
    // succeeded.
    provision(a);
    auto r = b.post("memory/provision");
    // The refusal travels as HTTP 200, with the reason in status_code.
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["status_code"], "k_sv_2000006");
    // Rotation is no way round the quota for an app that has no key yet.
    EXPECT_EQ(b.post("memory/rotateKey").json()["status_code"], "k_sv_2000006");
    provision(a);  // the provisioned app keeps working
}

TEST(DevServiceMemory, MemHostCanBeOverridden) {
    DevService svc({"--mem0-host", "https://mem0.example.invalid/"});
    AppClient a(svc, "h");
    // The configured host comes back character for character, trailing slash included. Nothing is
    // uploaded, as names under .invalid never resolve.
    EXPECT_EQ(provision(a).host, "https://mem0.example.invalid/");
}

TEST(DevServiceMemory, ReportsAreStored) {
    DevService svc;
    AppClient a(svc, "rep");
    json report = {{"appID", "rep"}, {"cliName", "pindra-data-cli"}, {"command", "memory setup"}, {"status", "success"}};
    auto r = a.post("execution/report", report.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["status_code"], "0");
    // Valid JSON, but an array where an object is needed; the next line is no JSON at all.
    EXPECT_EQ(a.post("execution/report", "[1,2]").status, 400);
    EXPECT_EQ(a.post("execution/report", "{oops").status, 400);
    auto reports = adminGet(svc, "reports")["reports"];
    // The two refused reports must leave no entry.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["path_app"], "rep");
    // The stored report equals the one sent, so what the service adds, such as path_app, sits
    // beside it and not within it.
    EXPECT_EQ(reports[0]["report"], report);
}

// A port free a moment ago, for services that must come back on the same one.
int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still zero from the initialiser, so the kernel picks the port. getsockname then
    // writes it back into addr in network byte order, hence the ntohs at the end.
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

TEST(DevServiceMemory, KeysMemoriesAndReportsSurviveARestart) {
    TempDir tmp;
    // The port is fixed because it is part of the Mem0 host: with a new port for each start, the
    // comparison of hosts after the restart could not hold. Its value sits at args[3], which is
    // replaced further down.
    std::vector<std::string> args = {"--data-dir", tmp.join("data"), "--port", std::to_string(freePort())};
    Creds before;
    {
        // The block ends this service before the next one starts on the same port and data
        // directory.
        DevService svc(args);
        AppClient a(svc, "lasting");
        before = provision(a);
        ASSERT_EQ(upload(before, uploadBody("main", "first").dump(), "Token " + before.key).status, 200);
        ASSERT_EQ(a.post("execution/report", R"({"command":"memory setup"})").status, 200);
    }
    {
        DevService svc(args);
        AppClient a(svc, "lasting");
        Creds after = provision(a);
        EXPECT_EQ(after.key, before.key);
        EXPECT_EQ(after.host, before.host);
        // Uses the credentials from before the restart on purpose, as a client that never
        // provisions again would.
        EXPECT_EQ(upload(before, uploadBody("main", "second").dump(), "Token " + before.key).status, 200)
            << "the key openclaw.json holds still works";
        auto mems = adminGet(svc, "memories")["memories"];
        ASSERT_EQ(mems.size(), 2u);
        EXPECT_EQ(mems[0]["messages"][0]["content"], "first");
        EXPECT_EQ(adminGet(svc, "reports")["reports"].size(), 1u);
        // The first run stored one report, so this one is number 2; a counter that began afresh
        // would give 1.
        auto id = a.post("execution/report", "{}").json()["data"]["reportID"];
        EXPECT_EQ(id, 2) << "numbering goes on";
        // With the port unchanged there is no move to report. The text is a part of the warning
        // expected below.
        EXPECT_EQ(svc.log().find("Mem0 host was"), std::string::npos) << svc.log();
    }
    // On another port the host changes: the key stays, and the log says what to refresh.
    args[3] = "0";
    DevService svc(args);
    AppClient a(svc, "lasting");
    Creds moved = provision(a);
    EXPECT_EQ(moved.key, before.key);
    EXPECT_EQ(moved.host, svc.root() + "/mem0");
    EXPECT_NE(svc.log().find("warning: the Mem0 host was " + before.host + " and is now " + moved.host),
              std::string::npos)
        << svc.log();
}

}  // namespace
