#include "memory/migrate.h"

#include <sys/stat.h>
#include <system_error>
#include <thread>

#include "httpclient/http_client.h"
#include "json/escape.h"
#include "text/goformat.h"
#include "text/strings.h"
#include "util/fs.h"
#include "util/log.h"

namespace pindra::memory {

namespace {

struct UploadTask {
    std::string agentID;
    std::string content;
    int64_t files = 0;
    size_t chunkIdx = 0;
    size_t chunkCnt = 0;
};

std::string statusLine(const char* format, int status, const std::string& body) {
    std::string out = format;
    out += std::to_string(status);
    out += ": ";
    out += body;
    return out;
}

}  // namespace


std::vector<std::string> splitByLines(std::string_view text, size_t limit) {
    // Every chunk is a contiguous piece of the text (the lines between two
    // cuts, with their line feeds), so it is copied exactly once.
    std::vector<std::string> chunks;
    size_t curStart = 0;
    size_t curLen = 0;
    size_t lineStart = 0;
    for (;;) {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = text.size();
        size_t lineLen = lineEnd - lineStart;
        if (curLen > 0 && curLen + lineLen + 1 > limit) {
            chunks.emplace_back(text.substr(curStart, curLen));
            curLen = 0;
        }
        if (curLen > 0) {
            curLen += 1 + lineLen;
        } else {
            // An empty line on an empty chunk leaves it empty.
            curStart = lineStart;
            curLen = lineLen;
        }
        if (lineEnd == text.size()) break;
        lineStart = lineEnd + 1;
    }
    if (curLen > 0) chunks.emplace_back(text.substr(curStart, curLen));
    return chunks;
}

std::vector<std::string> readAndMergeFiles(const std::vector<std::string>& paths) {
    std::string merged;
    bool any = false;
    for (const auto& path : paths) {
        auto data = fs::readFile(path);
        if (!data) {
            log::line("[Warning] 读取文件 " + path + " 失败: " + data.error().text());
            continue;
        }
        std::string_view content = text::trimSpace(*data);
        if (content.empty()) continue;
        if (any) merged.append(kFileSeparator);
        merged.append(content);
        any = true;
    }
    if (merged.size() > kChunkThreshold) {
        log::line("[migrate] 合并内容超过 10MB（" + std::to_string(merged.size()) + " bytes），按 5MB 分块上传");
        return splitByLines(merged, kMaxChunkSize);
    }
    std::vector<std::string> out;
    out.push_back(std::move(merged));
    return out;
}

std::string mem0MemoriesURL(const std::string& host) {
    // The scheme stays as the service gave it: the request carries the API
    // key, so an https host must not be downgraded.
    std::string base = host;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/v1/memories/";
}

std::string mem0RequestBody(const std::string& agentID, std::string_view content) {
    std::string body;
    body.reserve(content.size() + content.size() / 16 + agentID.size() + 128);
    body.append("{\"agent_id\":");
    json::appendString(body, agentID);
    body.append(",\"async_mode\":true,\"infer\":true,\"messages\":[{\"content\":");
    json::appendString(body, content);
    body.append(",\"role\":\"user\"}],\"user_id\":\"default\"}");
    return body;
}

namespace {

// What a Mem0 upload answers.
struct Mem0Event {
    std::string EventID;

    static constexpr auto jsonTable() {
        return json::table<Mem0Event>("mem0Event", "memory.mem0Event", json::field("event_id", &Mem0Event::EventID));
    }
};

struct Mem0Answer {
    std::vector<Mem0Event> Results;

    static constexpr auto jsonTable() {
        return json::table<Mem0Answer>("mem0Answer", "memory.mem0Answer", json::field("results", &Mem0Answer::Results));
    }
};

}  // namespace

std::string extractEventID(std::string_view body) {
    Mem0Answer answer;
    // A misfit anywhere makes the answer unusable as a whole.
    if (json::read(body, answer) || answer.Results.empty()) return "";
    return answer.Results[0].EventID;
}

namespace {

// One chunk whose request body is already built: the request owns the only
// copy of it, and each attempt's transfer borrows those bytes.
UploadOutcome uploadBody(const std::string& url, const std::string& apiKey, const std::string& agentID,
                         std::string body, bool debug, const UploadSettings& settings) {
    httpclient::RequestConfig request;
    request.URL = url;
    request.Method = "POST";
    request.Headers = httpclient::HeaderMap{{"Content-Type", "application/json"}, {"Authorization", "Token " + apiKey}};
    request.Body = httpclient::RequestBody{std::move(body), true};
    request.Timeout = settings.attemptTimeout;

    Error lastErr("no attempt made");
    for (int attempt = 1; attempt <= kUploadAttempts; ++attempt) {
        if (debug) {
            log::line("[Debug] POST " + url + " (agent=" + agentID + ", attempt=" + std::to_string(attempt) + "/" +
                      std::to_string(kUploadAttempts) + ")");
        }
        // A fresh client per attempt: nothing is shared between attempts or workers.
        auto client = httpclient::NewHttpClient(httpclient::HttpClientConfig{});
        httpclient::Outcome out = client->Do(httpclient::Context{}, &request);
        if (!out.response) {
            Error err = out.error ? *out.error : Error("no response");
            const auto* httpErr = err.find<httpclient::HttpError>();
            if (httpErr == nullptr) {
                // The request itself could not be built: no attempt can do better.
                Error cause = err.cause() ? *err.cause() : err;
                return {"", Error::wrap("创建请求失败: ", cause)};
            }
            Error transport(httpErr->Message.empty() ? err.text() : httpErr->Message);
            lastErr = Error::wrap("HTTP 请求失败: ", transport);
            continue;
        }
        // A read failure is ignored: whatever arrived is the answer.
        const std::string respBody(out.response->ReceivedBody());
        out.response->CloseBody();
        const int status = out.response->StatusCode;
        if (debug) log::line("[Debug] Response " + std::to_string(status) + ": " + respBody);
        if (status == 200 || status == 201) return {extractEventID(respBody), std::nullopt};
        lastErr = Error(statusLine("Mem0 API 返回 HTTP ", status, respBody));
        if (status >= 400 && status <= 499 && status != 429) {
            return {"", Error(statusLine("Mem0 API 客户端错误 HTTP ", status, respBody))};
        }
        if (status == 429 && attempt < kUploadAttempts) std::this_thread::sleep_for(std::chrono::seconds(attempt));
    }
    return {"", Error::wrap("重试 " + std::to_string(kUploadAttempts) + " 次后仍失败: ", lastErr)};
}

}  // namespace

UploadOutcome uploadMemory(const std::string& host, const std::string& apiKey, const std::string& agentID,
                           std::string_view content, bool debug, const UploadSettings& settings) {
    return uploadBody(mem0MemoriesURL(host), apiKey, agentID, mem0RequestBody(agentID, content), debug, settings);
}

MigrationResult MigrateAll(const std::vector<AgentMemoryFiles>& agents, const std::string& host,
                           const std::string& apiKey, bool debug, const UploadSettings& settings) {
    MigrationResult result;
    std::vector<UploadTask> tasks;
    log::line("[migrate] 共发现 " + std::to_string(agents.size()) + " 个 agent 的记忆文件");

    for (const auto& agent : agents) {
        const std::string qid = text::quote(agent.AgentID);
        const auto fileCount = static_cast<int64_t>(agent.Files.size());
        log::line("[migrate] agent=" + qid + ", 文件数=" + std::to_string(fileCount));
        for (const auto& f : agent.Files) {
            struct stat st {};
            long long size = ::stat(f.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
            log::line("[migrate]   " + f + " (" + std::to_string(size) + " bytes)");
        }
        std::vector<std::string> kept;
        size_t total = 0;
        for (auto& chunk : readAndMergeFiles(agent.Files)) {
            if (text::trimSpace(chunk).empty()) continue;
            total += chunk.size();
            kept.push_back(std::move(chunk));
        }
        if (!kept.empty()) {
            log::line("[migrate] agent=" + qid + " 合并后内容大小=" + std::to_string(total) +
                      " bytes, chunk 数=" + std::to_string(kept.size()));
            for (size_t i = 0; i < kept.size(); ++i) {
                tasks.push_back({agent.AgentID, std::move(kept[i]), fileCount, i, kept.size()});
            }
        } else {
            log::line("[migrate] agent=" + qid + " 所有文件内容为空，跳过");
            result.Agents.push_back({agent.AgentID, fileCount, "", ""});
        }
        result.TotalFiles += fileCount;
    }

    if (tasks.empty()) {
        log::line("[migrate] 无需上传");
        return result;
    }

    log::line("[migrate] 开始并发上传 " + std::to_string(tasks.size()) + " 个任务");
    std::vector<AgentMigrationResult> slots(tasks.size());
    const std::string url = mem0MemoriesURL(host);
    auto work = [&](size_t i) {
        UploadTask task = std::move(tasks[i]);
        std::string label = task.agentID;
        if (task.chunkCnt >= 2) {
            label += "[chunk " + std::to_string(task.chunkIdx + 1) + "/" + std::to_string(task.chunkCnt) + "]";
        }
        // Once the body is built the chunk itself is no longer needed.
        std::string body = mem0RequestBody(task.agentID, task.content);
        std::string().swap(task.content);
        UploadOutcome up = uploadBody(url, apiKey, task.agentID, std::move(body), debug, settings);
        AgentMigrationResult& slot = slots[i];
        slot.AgentID = task.agentID;
        slot.FilesFound = task.files;
        if (up.err) {
            slot.Error = up.err->text();
            log::line("[migrate] " + label + " 上传失败: " + slot.Error);
        } else {
            slot.EventID = up.eventID;
            log::line("[migrate] " + label + " 上传成功, event_id=" + up.eventID);
        }
    };
    std::vector<std::thread> workers;
    std::vector<size_t> inline_;
    workers.reserve(tasks.size());
    for (size_t i = 0; i < tasks.size(); ++i) {
        try {
            workers.emplace_back(work, i);
        } catch (const std::system_error&) {
            // Out of threads: this task still runs, just not in parallel.
            inline_.push_back(i);
        }
    }
    for (size_t i : inline_) work(i);
    for (auto& t : workers) t.join();

    for (auto& s : slots) result.Agents.push_back(std::move(s));
    log::line("[migrate] 迁移完成, 总文件数=" + std::to_string(result.TotalFiles));
    return result;
}

}  // namespace pindra::memory
