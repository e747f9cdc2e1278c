#pragma once
// The body of a Mem0 upload: {"agent_id":..,"async_mode":true,"infer":true,
// "messages":[{"content":..,"role":"user"}],"user_id":"default"}, members in
// sorted order, texts escaped by the JSON writer's rules.
#include <string>
#include <string_view>

#include "httpclient/message.h"

namespace pindra::memory {

// The whole body, in one exactly sized buffer.
std::string mem0RequestBody(const std::string& agentID, std::string_view content);

// The same bytes, escaped while they are sent: a chunk's body is up to six
// times the chunk, and is never held. `content` must outlive the body.
httpclient::RequestBody mem0StreamedBody(const std::string& agentID, std::string_view content);

}  // namespace pindra::memory
