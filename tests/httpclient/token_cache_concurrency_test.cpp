// Shared state under contention, meant for the ThreadSanitizer build too:
// the signed-token cache handing out tokens to many threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "httpclient/platform.h"

namespace pindra::httpclient {
namespace {

TEST(ConcurrentTokenCache, ManyThreadsGetOneTokenPerClaimSet) {
    JWTConfig cfg{"AK", "secret", std::chrono::minutes(30)};
    JWTTokenManager manager(cfg, std::chrono::minutes(5));
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    std::vector<CustomClaims> claimSets;
    for (int i = 0; i < 4; ++i) {
        CustomClaims c;
        c.accessKey = "AK";
        c.tenantId = i;
        c.appId = "app" + std::to_string(i);
        claimSets.push_back(c);
    }
    std::mutex mu;
    std::map<std::string, std::set<std::string>> seen;  // cache key -> tokens handed out
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                const CustomClaims& c = claimSets[(t + r) % claimSets.size()];
                auto token = manager.getToken(c);
                if (!token) {
                    ++failures;
                    continue;
                }
                std::lock_guard<std::mutex> lock(mu);
                seen[JWTTokenManager::cacheKey(c)].insert(*token);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    ASSERT_EQ(seen.size(), claimSets.size());
    for (const auto& [key, tokens] : seen) {
        // Threads that missed the cache together may each sign one; after
        // that everybody gets the cached token, so few distinct tokens exist.
        EXPECT_GE(tokens.size(), 1u) << key;
        EXPECT_LE(tokens.size(), static_cast<size_t>(kThreads)) << key;
    }
    // Once warm, every caller gets the same token.
    for (const auto& c : claimSets) {
        auto a = manager.getToken(c);
        auto b = manager.getToken(c);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(*a, *b);
    }
}

}  // namespace
}  // namespace pindra::httpclient
