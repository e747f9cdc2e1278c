#pragma once
// Moving the agents' Markdown memories into Mem0: merge each agent's files,
// cut texts above 10 MB at line boundaries, upload every chunk concurrently
// (one worker thread per chunk) with up to three attempts each.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "memory/discovery.h"
#include "memory/upload_body.h"
#include "util/byte_buffer.h"
#include "util/error.h"

namespace pindra::memory {

struct AgentMigrationResult {
    std::string agentId;  // no chunk label
    int64_t filesFound = 0;
    std::string eventId;
    std::string error;

    static constexpr auto jsonTable() {
        return json::table<AgentMigrationResult>(
            "AgentMigrationResult", "memory.AgentMigrationResult", json::field("agent_id", &AgentMigrationResult::agentId),
            json::field("files_found", &AgentMigrationResult::filesFound),
            json::field("event_id", &AgentMigrationResult::eventId, json::Omit::WhenEmpty),
            json::field("error", &AgentMigrationResult::error, json::Omit::WhenEmpty));
    }
};

struct MigrationResult {
    std::vector<AgentMigrationResult> agents;
    int64_t totalFiles = 0;

    static constexpr auto jsonTable() {
        return json::table<MigrationResult>("MigrationResult", "memory.MigrationResult",
                                            json::field("agents", &MigrationResult::agents),
                                            json::field("total_files", &MigrationResult::totalFiles));
    }
};

inline constexpr std::string_view kFileSeparator = "\n\n---\n\n";
inline constexpr size_t kChunkThreshold = 10 * 1024 * 1024;  // chunk strictly above this
inline constexpr size_t kMaxChunkSize = 5 * 1024 * 1024;
inline constexpr int kUploadAttempts = 3;
inline constexpr std::chrono::seconds kUploadAttemptTimeout{15};
// After the n-th answer 429 an upload waits n times this.
inline constexpr std::chrono::seconds kTooManyRequestsWait{1};

// Tuning the tests need; production uses the defaults.
struct UploadSettings {
    std::chrono::milliseconds attemptTimeout = kUploadAttemptTimeout;
    std::chrono::milliseconds tooManyRequestsWait = kTooManyRequestsWait;
};

// Uploads every agent's memories; never fails as a whole. Entries of agents
// with nothing to upload come first, then one entry per chunk in task order.
MigrationResult migrateAll(const std::vector<AgentMemoryFiles>& agents, const std::string& host,
                           const std::string& apiKey, bool debug, const UploadSettings& settings = {});

// An agent's memory files trimmed and joined into one text, and the chunks
// to upload: views into that text, which lives on the heap so that moving
// this record (or sharing `text`) keeps them valid.
struct MergedText {
    std::shared_ptr<const ByteBuffer> text;
    std::vector<std::string_view> chunks;
};

// Reads, trims and joins the files straight into one buffer, sized from
// `expectedSize`, the sum of the file sizes a status query gave (a file that
// changed since still reads whole). Above 10 MB the result is split into
// chunks of at most 5 MB. Unreadable files are logged and left out.
MergedText readAndMergeFiles(const std::vector<std::string>& paths, size_t expectedSize = 0);

// Cuts text at line feeds into chunks of at most `limit` bytes (a single
// longer line forms a chunk of its own). The cut line feed is dropped.
// The chunks are views into `text`.
std::vector<std::string_view> splitByLines(std::string_view text, size_t limit);

// The Mem0 endpoint for a host: trailing "/" removed, scheme kept as given.
std::string mem0MemoriesURL(const std::string& host);

// One chunk, uploaded; its event id ("" when the answer names none). Three
// attempts; waits of 1 s and 2 s after 429 only; other 4xx
// end at once; every other failure retries at once.
Result<std::string> uploadMemory(const std::string& host, const std::string& apiKey, const std::string& agentID,
                                 std::string_view content, bool debug, const UploadSettings& settings = {});

// event_id of the first element of "results"; empty when absent or unparsable.
std::string extractEventID(std::string_view body);

}  // namespace pindra::memory
