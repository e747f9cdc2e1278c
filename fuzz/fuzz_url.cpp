// Request URLs: base URL + path joining with query parameters, and the
// form-style query encoding. Properties: escaping round-trips; encoded
// parameters read back unchanged from the built URL.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_common.h"
#include "httpclient/http_client.h"
#include "httpclient/url.h"

using namespace pindra;
namespace url = pindra::httpclient::url;

namespace {

// Input layout: base \0 path \0 name \0 value [\0 name \0 value ...]
std::vector<std::string> fields(std::string_view s) {
    // The result has at least one element, so f[0] is valid even for empty input. Each NUL closes
    // a field: "a\0b" gives two fields, and "a\0" gives "a" plus an empty one.
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t z = s.find('\0', start);
        if (z == std::string_view::npos) {
            out.emplace_back(s.substr(start));
            return out;
        }
        out.emplace_back(s.substr(start, z - start));
        start = z + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto f = fields(text);

    for (const auto& s : f) {
        auto back = url::queryUnescape(url::queryEscape(s));
        fuzzcheck::check(back.has_value() && *back == s, "QueryEscape does not round-trip", s);
        if (auto u = url::parse(s)) (void)u->string();
        (void)url::parseQuery(s);
    }

    httpclient::HttpClientConfig cfg;
    cfg.baseUrl = f[0];
    auto client = httpclient::newHttpClient(cfg);
    std::optional<httpclient::HeaderMap> params;
    // Four fields are the least that hold one name and value pair. A last name without a value is
    // dropped: with five fields the loop takes 2 and 3 and stops at 4.
    if (f.size() >= 4) {
        params.emplace();
        for (size_t i = 2; i + 1 < f.size(); i += 2) (*params)[f[i]] = f[i + 1];
    }
    auto built = client->buildURL(f.size() > 1 ? f[1] : std::string(), params);
    // A refused base or path is an accepted outcome, so only a built URL with parameters is
    // checked further.
    if (!built.ok() || !params || params->empty()) return 0;
    auto parsed = url::parse(*built);
    fuzzcheck::check(parsed.ok(), "built URL does not parse", *built);
    url::Values q = url::parseQuery(parsed->rawQuery);
    for (const auto& [k, v] : *params) {
        // Base and path are arbitrary input and can bring a query of their own with the same name,
        // so only the last value is compared.
        auto it = q.find(k);
        fuzzcheck::check(it != q.end() && !it->second.empty() && it->second.back() == v,
                         "query parameter lost", *built);
    }
    return 0;
}
