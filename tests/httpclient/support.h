#pragma once
// Pieces the HTTP client tests share: a fake platform that answers 200 {}
// wherever no route says otherwise, and the token checks (base64url, HMAC).
#include <string>

#include "testlib/fake_platform.h"

namespace pindra::httptest {

class OkPlatform : public testing::FakePlatform {
public:
    OkPlatform() { otherwise(testing::Answer::json("{}")); }
};

std::string base64URLDecode(const std::string& s);
std::string hmacSHA256(const std::string& key, const std::string& data);

}  // namespace pindra::httptest
