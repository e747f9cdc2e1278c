#pragma once
// Shared pieces of the memory library tests: an inner-API client for the
// fake platform, answers given in turn, and a fake `openclaw` program to put
// first on PATH.
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "httpclient/api.h"
#include "testlib/fake_platform.h"

namespace pindra::memtest {

// tests/e2e/mem0 still names the closed port through this header.
using testing::closedPort;

// Answers the n-th call with answers[n], and every call after the last with
// the last one.
inline testing::FakePlatform::Handler inTurn(std::vector<testing::Answer> answers) {
    return [answers = std::move(answers), next = std::make_shared<std::atomic<size_t>>(0)](const testing::Request&) {
        return answers[std::min(next->fetch_add(1), answers.size() - 1)];
    };
}

// An inner-API client against the fake platform, signing its own tokens.
inline std::unique_ptr<httpclient::APIClient> apiClientFor(const std::string& baseURL) {
    httpclient::APIClientConfig c;
    c.baseUrl = baseURL;
    c.accessKey = "12_app-1_online";
    c.secretKey = "test-secret";
    c.appId = "app-1";
    c.tenantId = 12;
    return httpclient::newApiClient(c);
}

// The fake openclaw: records its arguments (NUL-separated), working
// directory and standard input next to $FAKE_OPENCLAW_LOG, then behaves as
// $FAKE_OPENCLAW_MODE says: ok (prints and exits 0), fail (prints, exits 2),
// hang (sleeps with a child holding stdout), detach (exits 0 at once, leaving
// a child that holds stdout open), signal-N (kills itself with signal N).
inline constexpr const char* kFakeOpenclaw = R"(#!/bin/sh
log="${FAKE_OPENCLAW_LOG:-/dev/null}"
: > "$log"
for a in "$@"; do printf '%s\0' "$a" >> "$log"; done
pwd > "$log.cwd"
cat > "$log.stdin"
case "$FAKE_OPENCLAW_MODE" in
  fail) echo "config is invalid"; echo "openclaw: bad value" >&2; exit 2 ;;
  hang) sleep 60 & echo $! > "$log.child"; echo "starting"; wait ;;
  detach) sleep 60 & echo $! > "$log.child"; echo "done"; exit 0 ;;
  signal-*) kill -"${FAKE_OPENCLAW_MODE#signal-}" $$ ;;
  *) echo "updated"; exit 0 ;;
esac
)";

}  // namespace pindra::memtest
