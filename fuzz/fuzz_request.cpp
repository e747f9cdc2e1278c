// The dev service's reading of a request: the head as it arrives in pieces,
// the Content-Length fields, and the JSON body of the inner-API calls.
// Properties: the head reads the same however its bytes are split; a head
// taken is whole and within the limits, a refusal names 414 or 431; a
// length taken is within the body limit; a body parsed once reads back the
// same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../tools/dev_service/json_body.h"
#include "../tools/dev_service/request_head.h"
#include "fuzz_common.h"

using namespace devsvc;

namespace {

// Small limits, so that the fuzzer reaches them.
constexpr HeadLimits kLimits{64, 48, 512};
constexpr std::size_t kMaxBody = 1000;

struct Outcome {
    HeadReader::State state;
    std::size_t size;
    int status;
};

// Feeds `text` to a reader in pieces of the given sizes (cycled), as a
// socket would hand them over.
Outcome readHead(std::string_view text, const std::vector<std::size_t>& pieces, HeadReader& reader) {
    std::size_t have = 0;
    for (std::size_t i = 0; have < text.size(); ++i) {
        have = std::min(text.size(), have + pieces[i % pieces.size()]);
        if (reader.scan(text.substr(0, have)) != HeadReader::State::NeedMore) break;
    }
    return {reader.scan(text.substr(0, have)), reader.size(), reader.refusal().status};
}

void checkHead(std::string_view text, const HeadReader& reader, const Outcome& o) {
    if (o.state == HeadReader::State::Refused) {
        fuzzcheck::check(o.status == 414 || o.status == 431, "refused with another status");
        fuzzcheck::check(!reader.refusal().message.empty(), "refused without a reason");
        return;
    }
    std::string_view head = text.substr(0, o.state == HeadReader::State::Complete ? o.size : text.size());
    fuzzcheck::check(head.size() <= kLimits.head, "head over its limit taken");
    bool first = true;
    for (std::size_t at = 0; at < head.size();) {
        auto nl = head.find('\n', at);
        std::size_t line = (nl == std::string_view::npos ? head.size() : nl + 1) - at;
        fuzzcheck::check(line <= (first ? kLimits.requestLine : kLimits.headerLine), "line over its limit taken",
                         head.substr(at, line));
        first = false;
        at += line;
    }
    if (o.state == HeadReader::State::Complete) {
        fuzzcheck::check(head.size() >= 3 && head.substr(head.size() - 3) == "\n\r\n", "head taken before its end");
        fuzzcheck::check(head.find("\n\r\n") == head.size() - 3, "head taken past its end");
    }
}

std::vector<std::string> contentLengths(std::string_view head) {
    std::vector<std::string> out;
    for (std::size_t at = head.find('\n'); at != std::string_view::npos && at + 1 < head.size();) {
        auto nl = head.find('\n', at + 1);
        std::string_view line = head.substr(at + 1, (nl == std::string_view::npos ? head.size() : nl) - at - 1);
        if (line.size() > 15 && line.substr(0, 15) == "Content-Length:") out.emplace_back(line.substr(15));
        at = nl;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // First byte: how the head arrives; the rest: the bytes on the connection.
    std::vector<std::size_t> pieces = {1u + data[0] % 7u, 1u + data[0] / 7u % 13u, 1};
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    HeadReader whole(kLimits), split(kLimits);
    Outcome once = readHead(text, {text.size() + 1}, whole);
    Outcome inPieces = readHead(text, pieces, split);
    fuzzcheck::check(once.state == inPieces.state && once.size == inPieces.size && once.status == inPieces.status,
                     "the head reads differently in pieces", text);
    checkHead(text, whole, once);
    (void)whole.method();
    (void)whole.target();
    if (once.state != HeadReader::State::Complete) return 0;

    auto length = contentLength(contentLengths(text.substr(0, once.size)), kMaxBody);
    if (length.refusal) {
        int s = length.refusal->status;
        fuzzcheck::check(s == 400 || (s == 413 && length.value > kMaxBody), "length refused for no reason");
    } else {
        fuzzcheck::check(length.value <= kMaxBody, "length over the limit taken");
    }

    std::string body(text.substr(once.size));
    std::string err;
    if (auto j = parseBody(body, err)) {
        auto again = parseBody(j->dump(), err);
        fuzzcheck::check(again && *again == *j, "a parsed body does not read back", body);
        if (j->is_object()) (void)member(*j, "sql");
    } else {
        fuzzcheck::check(!err.empty(), "a body refused without a reason");
    }
    return 0;
}
