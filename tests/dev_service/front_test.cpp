// The HTTP front under bad and slow clients: requests refused by their head,
// clients that stall, several requests on one connection, and the stop.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

#include "dev_service/client.h"
#include "dev_service/raw_http.h"

using namespace pindra::testing;
using json = nlohmann::json;

namespace {

// The access-log lines of a service that contain `part`.
std::vector<std::string> logLinesWith(const DevService& svc, const std::string& part) {
    // The whole log file is read again on each call, so the result is a snapshot: lines the
    // service writes later are not in it. The lines come back without their newline.
    std::vector<std::string> out;
    std::istringstream in(svc.log());
    for (std::string l; std::getline(in, l);)
        if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
}

// Each case sends raw bytes on a connection of its own and checks status, envelope, headers and
// whether the server closes. The access log is compared in a second pass, after the service has
// stopped.
TEST(DevServiceFront, MalformedRequestsAreAnsweredAtOnceWithTheirStatus) {
    // The time-outs are long: an answer that waited for the body or the rest
    // of the head would not come within the raw client's quiet time.
    DevService svc({"--max-body", "1000", "--header-timeout", "60", "--body-timeout", "60"});
    const std::string host = "Host: 127.0.0.1\r\n";
    struct Case {
        const char* name;
        std::string request;  // sent whole; bodies announced here are never sent unless written
        int status;
        bool closes;                // the server closes the connection after the answer
        std::string logged;         // the access-log line has this after its time stamp
        std::string message;        // part of the envelope's error_msg
        std::string allow = "";     // the Allow header, for 405
    };
    // Cases that close are those where the server cannot tell, or will not read up to, the point
    // where the next request would start; 404 and 405 leave the connection usable. In the chunked
    // case the size 7d0 is hexadecimal for 2000, twice the limit of 1000, and no Content-Length
    // gives it away beforehand.
    std::vector<Case> cases = {
        {"length over the limit", "POST /v1/app/a/stravik/sql HTTP/1.1\r\n" + host + "Content-Length: 33554433\r\n\r\n",
         413, true, "POST /v1/app/a/stravik/sql app=a status=413", "too large (limit 1000 bytes)"},
        {"length over the limit, 100-continue",
         "POST /mem0/v1/memories/ HTTP/1.1\r\n" + host + "Content-Length: 5000\r\nExpect: 100-continue\r\n\r\n", 413,
         true, "POST /mem0/v1/memories/ app=- status=413", "too large"},
        {"negative length", "POST /neg HTTP/1.1\r\n" + host + "Content-Length: -5\r\n\r\n", 400, true,
         "POST /neg app=- status=400", "invalid Content-Length: -5"},
        {"length not a number", "POST /nan HTTP/1.1\r\n" + host + "Content-Length: 12abc\r\n\r\n", 400, true,
         "POST /nan app=- status=400", "invalid Content-Length"},
        {"length overflows", "PUT /overflow HTTP/1.1\r\n" + host + "Content-Length: 99999999999999999999999\r\n\r\n",
         400, true, "PUT /overflow app=- status=400", "invalid Content-Length"},
        {"two lengths differ", "POST /two HTTP/1.1\r\n" + host + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello",
         400, true, "POST /two app=- status=400", "the values differ"},
        {"a list that differs", "POST /list HTTP/1.1\r\n" + host + "Content-Length: 5, 6\r\n\r\nhello", 400, true,
         "POST /list app=- status=400", "the values differ"},
        {"chunked over the limit",
         "POST /__admin/faults HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n7d0\r\n" +
             std::string(2000, ' ') + "\r\n0\r\n\r\n",
         413, true, "POST /__admin/faults app=- status=413", "too large"},
        {"GET with a chunked body", "GET /__admin/health HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n",
         400, true, "GET /__admin/health app=- status=400", "a GET request carries no body"},
        {"GET with a length", "GET /__admin/apps HTTP/1.1\r\n" + host + "Content-Length: 10\r\n\r\n", 400, true,
         "GET /__admin/apps app=- status=400", "a GET request carries no body"},
        {"URL too long", "GET /" + std::string(100 * 1024, 'u') + " HTTP/1.1\r\n" + host + "\r\n", 414, true,
         "GET /uuuu", "URL too long: the request line is limited to 8192 bytes"},
        {"one header too large", "GET /__admin/health HTTP/1.1\r\n" + host + "X-Big: " + std::string(200 * 1024, 'h') +
                                     "\r\n\r\n",
         431, true, "GET /__admin/health app=- status=431", "request header fields too large"},
        {"headers too large in all", [&] {
             std::string r = "GET /__admin/health HTTP/1.1\r\n" + host;
             // A hundred headers of about 1009 bytes each come to some 100,900 bytes: every one is
             // small, but the sum passes the 65536 named in the expected message.
             for (int i = 0; i < 100; ++i) r += "X-H" + std::to_string(i) + ": " + std::string(1000, 'h') + "\r\n";
             return r + "\r\n";
         }(),
         431, true, "GET /__admin/health app=- status=431", "65536 in all"},
        {"GET on a POST route", "GET /v1/app/a/stravik/sql HTTP/1.1\r\n" + host + "\r\n", 405, false,
         "GET /v1/app/a/stravik/sql app=a status=405", "method GET not allowed here (allowed: POST)", "POST"},
        {"POST on a GET route", "POST /__admin/health HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\n{}", 405, false,
         "POST /__admin/health app=- status=405", "not allowed", "GET, HEAD"},
        {"unknown path", "GET /nowhere HTTP/1.1\r\n" + host + "\r\n", 404, false, "GET /nowhere app=- status=404",
         "no such endpoint"},
        {"no request line", "HELLO\r\n" + host + "\r\n", 400, true, "status=400", "bad request"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection conn(svc.port());
        ASSERT_TRUE(conn.ok());
        conn.send(c.request);
        // Two seconds is far below the 60 second time-outs, so an answer that arrives here was
        // made without waiting for more input.
        std::string text = conn.receive(std::chrono::seconds(2));
        auto answer = RawAnswer::parse(text);
        ASSERT_EQ(answer.status, c.status) << text.substr(0, 300);
        // With exceptions turned off, a body that is not JSON yields a discarded value. The next
        // assertion then fails and shows the text, where a throw would end the whole test.
        auto env = json::parse(answer.body, nullptr, false);
        ASSERT_TRUE(env.is_object()) << text;
        // The code is the fixed prefix followed by the status, so 413 gives k_gw_000413.
        EXPECT_EQ(env["status_code"], "k_gw_000" + std::to_string(c.status));
        EXPECT_NE(env["error_msg"].get<std::string>().find(c.message), std::string::npos) << env["error_msg"];
        // The header and the real state of the connection are checked separately, because a client
        // relies on the two agreeing.
        EXPECT_EQ(answer.header("connection") == "close", c.closes);
        EXPECT_EQ(conn.closed(), c.closes) << "closed by the server";
        // The parsed answer must account for every byte received. Were the "hello" left over from
        // a refused POST taken for a new request, its answer would make the text longer than the
        // first one.
        EXPECT_EQ(answer.size, text.size()) << "one answer, nothing before or after it";
        EXPECT_EQ(answer.header("allow"), c.allow);
    }
    AppClient app(svc, "still");
    EXPECT_EQ(app.init().status, 200) << "still serving";
    // Stopping waits for the process to end, so the log is complete before it is searched. The
    // file itself stays until svc is destroyed.
    svc.stop();
    for (auto& c : cases) {
        // Several cases share a status, 400 above all, so the code alone does not identify a line;
        // one of the lines with that code must also contain the case's own method and path.
        auto lines = logLinesWith(svc, " code=k_gw_000" + std::to_string(c.status) + " ");
        bool found = false;
        for (auto& l : lines) found = found || l.find(c.logged) != std::string::npos;
        EXPECT_TRUE(found) << c.name << ": no line with '" << c.logged << "' and its code in\n" << svc.log();
    }
}

// Several requests on one connection, sent in one go: each answered in turn,
// bodies and heads taken apart where they end.
TEST(DevServiceFront, RequestsSentTogetherOnOneConnectionAreAnsweredInTurn) {
    DevService svc;
    AppClient app(svc, "pipe");
    ASSERT_EQ(app.init().status, 200);
    // One token and one set of headers serve both SQL requests; the health requests between them
    // go without.
    std::string auth = "Authorization: Bearer " + svc.tokenFor("pipe") + "\r\nx-api-key: " +
                       DevService::accessKeyFor("pipe") + "\r\nHost: 127.0.0.1\r\n";
    auto sql = [&](const std::string& text) {
        // The length is counted from the serialized body, since the next request follows directly
        // after it. One byte too many or too few would shift where the server looks for the next
        // head.
        std::string body = json{{"sql", text}}.dump();
        return "POST /v1/app/pipe/stravik/sql HTTP/1.1\r\n" + auth + "Content-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    };
    RawConnection conn(svc.port());
    ASSERT_TRUE(conn.ok());
    // The two queries return different values and alternate with health requests, so answers that
    // were swapped or lost would show. Only the last request asks to close, which also lets the
    // receive end.
    conn.send(sql("SELECT 1 AS a") + "GET /__admin/health HTTP/1.1\r\nHost: x\r\n\r\n" + sql("SELECT 2 AS a") +
              "GET /__admin/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    std::string text = conn.receive();
    EXPECT_TRUE(conn.closed()) << "the last request asked for it";
    std::vector<RawAnswer> answers;
    // Each answer is parsed from where the one before it ended. A size of zero would leave the
    // position unchanged and loop forever, so the assertion stops the test first.
    for (std::size_t at = 0; at < text.size();) {
        answers.push_back(RawAnswer::parse(text.substr(at)));
        ASSERT_GT(answers.back().size, 0u) << text.substr(at);
        at += answers.back().size;
    }
    ASSERT_EQ(answers.size(), 4u) << text;
    // The rows are JSON text inside the JSON envelope, so they need a second parse before the
    // first row's column can be read.
    EXPECT_EQ(json::parse(json::parse(answers[0].body)["data"]["results"][0]["data"].get<std::string>())[0]["a"], 1);
    EXPECT_EQ(json::parse(answers[1].body)["status"], "ok");
    EXPECT_EQ(json::parse(json::parse(answers[2].body)["data"]["results"][0]["data"].get<std::string>())[0]["a"], 2);
    EXPECT_EQ(answers[3].status, 200);
}

// Clients that stall in the middle of their request hold only their own
// connection: the others are answered while they wait, and the stalled ones
// are answered 408 and closed once their time is up.
TEST(DevServiceFront, StalledClientsDelayNoOneAndAreClosedAfterTheirTimeOut) {
    // Four seconds have to be long enough for the 80 connections to be opened and the two normal
    // requests answered before the first stalled client runs out of time.
    DevService svc({"--header-timeout", "4", "--body-timeout", "4"});
    AppClient app(svc, "busy");
    ASSERT_EQ(app.init().status, 200);
    ASSERT_EQ(app.sql("CREATE TABLE t (id INTEGER, name TEXT)").status, 200);
    ASSERT_EQ(app.sql("INSERT INTO t VALUES (42, 'answer')").status, 200);
    // There is no Host line here because the requests below write their own.
    std::string auth = "Authorization: Bearer " + svc.tokenFor("busy") + "\r\nx-api-key: " +
                       DevService::accessKeyFor("busy") + "\r\n";

    constexpr int kMidBody = 64, kMidHead = 16;
    std::vector<std::unique_ptr<RawConnection>> stalled;
    for (int i = 0; i < kMidBody + kMidHead; ++i) {
        stalled.push_back(std::make_unique<RawConnection>(svc.port()));
        ASSERT_TRUE(stalled.back()->ok());
        // The mid-body clients announce 100 bytes but send 12, so the server is left waiting for
        // 88 more. The mid-head clients stop inside a header line, before the blank line that
        // would end the head.
        bool sent = i < kMidBody ? stalled.back()->send("POST /v1/app/busy/stravik/sql HTTP/1.1\r\nHost: x\r\n" + auth +
                                                        "Content-Length: 100\r\n\r\n{\"sql\": \"SEL")
                                 : stalled.back()->send("POST /v1/app/busy/stravik/sql HTTP/1.1\r\nHost: x\r\nX-Partial: ");
        ASSERT_TRUE(sent);
    }

    // One request needs no database and the other queries the same app that the stalled requests
    // name, so a lock held on that app during a stalled body would show as well.
    auto health = adminGet(svc, "health");
    auto row = app.sql("SELECT name FROM t WHERE id = 42");
    EXPECT_EQ(health["status"], "ok");
    ASSERT_EQ(row.status, 200) << row.body;
    EXPECT_EQ(rowsOf(row), json::parse(R"([{"name": "answer"}])"));
    int letGo = 0;
    // This has to run after both answers are in and before anything is received from the stalled
    // clients. A count of zero then proves that the answers did not depend on any of them being
    // let go.
    for (auto& c : stalled) letGo += c->heardFrom();
    EXPECT_EQ(letGo, 0) << "the others were answered while every stalled client still waited";

    for (int i = 0; i < kMidBody + kMidHead; ++i) {
        SCOPED_TRACE(i < kMidBody ? "mid-body" : "mid-head");
        // The wait of 30 seconds leaves ample room beyond the 4 second limit. Clients late in the
        // loop have usually been answered already, so their text is just read out.
        std::string text = stalled[i]->receive(std::chrono::seconds(30));
        auto answer = RawAnswer::parse(text);
        EXPECT_EQ(answer.status, 408) << text;
        EXPECT_EQ(answer.header("connection"), "close");
        // The two limits are worded differently: the body message speaks of a silence of 4 s, the
        // head message of the time allowed for the entire head.
        EXPECT_NE(answer.body.find(i < kMidBody ? "request body not received in time: nothing arrived for 4 s"
                                                : "request head not received within 4 s"),
                  std::string::npos)
            << answer.body;
        EXPECT_TRUE(stalled[i]->closed());
    }
    auto lines = logLinesWith(svc, " status=408 ");
    // Exactly 80 lines are expected, one for each stalled connection, so a time-out logged twice
    // or not at all fails here.
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(kMidBody + kMidHead));
    for (auto& l : lines) EXPECT_NE(l.find(" code=k_gw_000408 reason="), std::string::npos) << l;
}

// --max-connections bounds the threads: a connection beyond it waits until
// one of those served ends, here by its time-out.
TEST(DevServiceFront, ConnectionsBeyondTheBoundWaitForAThread) {
    // The bound of 4 equals the number of stalled clients opened below, so they use it up; the 2
    // second head time-out is what frees a place again.
    DevService svc({"--max-connections", "4", "--threads", "1", "--header-timeout", "2"});
    std::vector<std::unique_ptr<RawConnection>> stalled;
    for (int i = 0; i < 4; ++i) {
        stalled.push_back(std::make_unique<RawConnection>(svc.port()));
        // The blank line that ends the head is missing, so the request stays incomplete and holds
        // its thread.
        ASSERT_TRUE(stalled.back()->send("GET /__admin/health HTTP/1.1\r\nHost: x\r\n"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // all four have their thread
    RawConnection late(svc.port());
    // This request is complete and could be answered immediately, so any delay comes from waiting
    // for a thread.
    ASSERT_TRUE(late.send("GET /__admin/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    auto answer = RawAnswer::parse(late.receive(std::chrono::seconds(20)));
    EXPECT_EQ(answer.status, 200);
    // The check comes before the 408 answers are read and after the late answer has arrived. A
    // stalled client that had heard nothing by then would fail it.
    for (auto& c : stalled) EXPECT_TRUE(c->heardFrom()) << "answered only once the stalled ones were let go";
    for (auto& c : stalled) EXPECT_EQ(RawAnswer::parse(c->receive()).status, 408);
}

// A clean stop closes the state store and the databases, leaving no journal
// files beside them, and says so on its last line.
TEST(DevServiceFront, ACleanStopClosesTheStoresAndSaysSo) {
    struct Case {
        const char* how;
        std::string lastLine;
    };
    // Every way of stopping gets a fresh service and data directory, so files left by one round
    // cannot affect the next.
    for (const Case& c : {Case{"SIGTERM", "pindra-dev-service: stopped (SIGTERM)"},
                          Case{"SIGINT", "pindra-dev-service: stopped (SIGINT)"},
                          Case{"stdin", "pindra-dev-service: stopped (standard input closed)"}}) {
        SCOPED_TRACE(c.how);
        DevService svc;
        AppClient app(svc, "stop");
        ASSERT_EQ(app.init().status, 200);
        // The table and the memory provisioning make the service write to its stores, so that
        // there is something open to close at the stop.
        ASSERT_EQ(app.sql("CREATE TABLE kept (v INTEGER); INSERT INTO kept VALUES (7)").status, 200);
        ASSERT_EQ(app.post("memory/provision").status, 200);
        auto journals = [&] {
            std::vector<std::string> found;
            // The directory is walked anew at each call, so the same check serves before and after
            // the stop. SQLite keeps -wal and -shm files beside a database in write-ahead mode and
            // removes them when the last connection closes properly.
            for (auto& e : std::filesystem::recursive_directory_iterator(svc.dataDir())) {
                std::string name = e.path().filename();
                if (name.ends_with("-wal") || name.ends_with("-shm")) found.push_back(name);
            }
            return found;
        };
        // Without this check the later one could pass simply because no journal file had ever
        // existed.
        ASSERT_FALSE(journals().empty()) << "the stores are open while the service runs";
        std::string how = c.how;
        // Both calls wait for the process and return its exit status, or -1 if a signal killed it.
        // Zero therefore means that the service handled the signal and exited by itself.
        int status = how == "stdin" ? svc.closeInput() : svc.end(how == "SIGINT" ? SIGINT : SIGTERM);
        EXPECT_EQ(status, 0);
        // The message is only evaluated when the check fails, so the first element is never taken
        // from an empty list.
        EXPECT_TRUE(journals().empty()) << journals()[0];
        std::string log = svc.log();
        // The stop line has to be the very end of the log, newline included; anything written
        // after it, even during shutdown, fails the test.
        ASSERT_TRUE(log.ends_with(c.lastLine + "\n")) << log;
    }
}

}  // namespace
