#include "memory/upload_body.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "json/escape.h"

namespace pindra::memory {

namespace {

// The body around its two texts, the agent ID and the content.
constexpr std::string_view kOpen = "{\"agent_id\":";
constexpr std::string_view kBeforeContent = ",\"async_mode\":true,\"infer\":true,\"messages\":[{\"content\":";
// After the content: its closing quote, then the rest of the object.
constexpr std::string_view kTail = "\",\"role\":\"user\"}],\"user_id\":\"default\"}";

// Everything before the content's escaped text, its opening quote included.
std::string bodyHead(const std::string& agentID) {
    std::string head;
    head.reserve(kOpen.size() + json::quotedSize(agentID) + kBeforeContent.size() + 1);
    head.append(kOpen);
    json::appendString(head, agentID);
    head.append(kBeforeContent);
    head.push_back('"');
    return head;
}

// Writes head, escaped content and tail in turn, as much as each buffer holds.
class StreamedBodyReader {
public:
    StreamedBodyReader(std::shared_ptr<const std::string> head, std::string_view content,
                       const json::StringShape& shape)
        : head_(std::move(head)), rest_(*head_), content_(content, shape) {}

    size_t operator()(char* dst, size_t room) {
        size_t written = 0;
        if (!inTail_) {
            written = copy(rest_, dst, room);
            if (!rest_.empty()) return written;  // the head goes on in the next buffer
            written += content_.write(dst + written, room - written);
            if (written == room) return written;
            inTail_ = true;  // the content is complete
            rest_ = kTail;
        }
        return written + copy(rest_, dst + written, room - written);
    }

private:
    static size_t copy(std::string_view& from, char* dst, size_t room) {
        const size_t n = std::min(room, from.size());
        std::memcpy(dst, from.data(), n);
        from.remove_prefix(n);
        return n;
    }

    std::shared_ptr<const std::string> head_;
    std::string_view rest_;  // unsent part of the head, then of the tail
    json::EscapeWriter content_;
    bool inTail_ = false;
};

}  // namespace

std::string mem0RequestBody(const std::string& agentID, std::string_view content) {
    const httpclient::RequestBody streamed = mem0StreamedBody(agentID, content);
    std::string body(streamed.size(), '\0');
    const size_t written = streamed.open()(body.data(), body.size());
    body.resize(written);
    return body;
}

httpclient::RequestBody mem0StreamedBody(const std::string& agentID, std::string_view content) {
    auto head = std::make_shared<const std::string>(bodyHead(agentID));
    // One pass over the content finds its size and how it must be escaped.
    const json::StringShape shape = json::shapeOf(content);
    const uint64_t size = head->size() + (shape.quotedSize - 2) + kTail.size();
    return httpclient::RequestBody::streamed(size, [head, content, shape]() -> httpclient::BodyReader {
        return StreamedBodyReader(head, content, shape);
    });
}

}  // namespace pindra::memory
