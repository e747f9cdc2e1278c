#include "memory/migrate.h"

#include <sys/stat.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "httpclient/http_client.h"
#include "text/goformat.h"
#include "text/strings.h"
#include "fs/fs.h"
#include "log/log.h"
#include "util/shared_text.h"

namespace pindra::memory {

namespace {

struct UploadTask {
    std::string agentID;
    SharedText content;  // keeps the agent's merged text alive
    int64_t files = 0;
    size_t chunkIdx = 0;
    size_t chunkCnt = 0;
};

std::string statusLine(const char* format, int status, std::string_view body) {
    std::string out = format;
    out += std::to_string(status);
    out += ": ";
    out += body;
    return out;
}

}  // namespace

std::vector<std::string_view> splitByLines(std::string_view text, size_t limit) {
    // Every chunk is a contiguous piece of the text: the lines between two
    // cuts, with their line feeds.
    std::vector<std::string_view> chunks;
    size_t curStart = 0;
    size_t curLen = 0;
    size_t lineStart = 0;
    for (;;) {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = text.size();
        size_t lineLen = lineEnd - lineStart;
        if (curLen > 0 && curLen + lineLen + 1 > limit) {
            chunks.push_back(text.substr(curStart, curLen));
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
    if (curLen > 0) chunks.push_back(text.substr(curStart, curLen));
    return chunks;
}

MergedText readAndMergeFiles(const std::vector<std::string>& paths, size_t expectedSize) {
    // Each file is read onto the end of the text and trimmed where it lies:
    // leading white space by moving the rest down, trailing by cutting the
    // end. Room for the separators and the reader's end-of-file byte is
    // made up front, so only a file that grew since it was measured makes
    // the text grow.
    auto text = std::make_shared<ByteBuffer>();
    if (!paths.empty()) text->reserve(expectedSize + (paths.size() - 1) * kFileSeparator.size() + 1);
    for (const auto& path : paths) {
        const size_t mark = text->size();
        if (mark > 0) text->append(kFileSeparator);  // something is kept already
        const size_t start = text->size();
        if (Result<> err = fs::appendFile(path, *text); err.failed()) {
            log::line("[Warning] 读取文件 " + path + " 失败: " + err.error().text());
            text->truncate(mark);
            continue;
        }
        const std::string_view content = text::trimSpace(text->view().substr(start));
        if (content.empty()) {
            text->truncate(mark);
            continue;
        }
        if (content.data() != text->data() + start) std::memmove(text->data() + start, content.data(), content.size());
        text->truncate(start + content.size());
    }
    MergedText merged{text, {}};
    if (text->size() > kChunkThreshold) {
        log::line("[migrate] 合并内容超过 10MB（" + std::to_string(text->size()) + " bytes），按 5MB 分块上传");
        merged.chunks = splitByLines(text->view(), kMaxChunkSize);
    } else {
        merged.chunks.push_back(text->view());
    }
    return merged;
}

std::string mem0MemoriesURL(const std::string& host) {
    // The scheme stays as the service gave it: the request carries the API
    // key, so an https host must not be downgraded.
    std::string base = host;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/v1/memories/";
}

namespace {

// What a Mem0 upload answers.
struct Mem0Event {
    std::string eventId;

    static constexpr auto jsonTable() {
        return json::table<Mem0Event>("mem0Event", "memory.mem0Event", json::field("event_id", &Mem0Event::eventId));
    }
};

struct Mem0Answer {
    std::vector<Mem0Event> results;

    static constexpr auto jsonTable() {
        return json::table<Mem0Answer>("mem0Answer", "memory.mem0Answer", json::field("results", &Mem0Answer::results));
    }
};

}  // namespace

std::string extractEventID(std::string_view body) {
    Mem0Answer answer;
    // A misfit anywhere makes the answer unusable as a whole.
    if (json::read(body, answer).failed() || answer.results.empty()) return "";
    return answer.results[0].eventId;
}


namespace {

// Logs the files with the sizes their status gives, then reads them into a
// buffer of those sizes.
MergedText logAndReadFiles(const std::vector<std::string>& files) {
    size_t expectedSize = 0;
    for (const auto& f : files) {
        struct stat st {};
        long long size = ::stat(f.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
        log::line("[migrate]   " + f + " (" + std::to_string(size) + " bytes)");
        expectedSize += static_cast<size_t>(size);
    }
    return readAndMergeFiles(files, expectedSize);
}

}  // namespace

// Its body is escaped anew while each attempt sends it.
Result<std::string> uploadMemory(const std::string& host, const std::string& apiKey, const std::string& agentID,
                                 std::string_view content, bool debug, const UploadSettings& settings) {
    const std::string url = mem0MemoriesURL(host);
    httpclient::RequestConfig request;
    request.url = url;
    request.method = "POST";
    request.headers = httpclient::HeaderMap{{"Content-Type", "application/json"}, {"Authorization", "Token " + apiKey}};
    request.body = mem0StreamedBody(agentID, content);
    request.timeout = settings.attemptTimeout;

    Error lastErr("no attempt made");
    for (int attempt = 1; attempt <= kUploadAttempts; ++attempt) {
        if (debug) {
            log::line("[Debug] POST " + url + " (agent=" + agentID + ", attempt=" + std::to_string(attempt) + "/" +
                      std::to_string(kUploadAttempts) + ")");
        }
        // A fresh client per attempt: nothing is shared between attempts or workers.
        auto client = httpclient::newHttpClient(httpclient::HttpClientConfig{});
        httpclient::Outcome out = client->send(request);
        httpclient::ResponsePtr resp = httpclient::responseOf(out);
        if (!resp) {
            const Error& err = out.error();
            const auto* httpErr = err.find<httpclient::HttpError>();
            if (httpErr == nullptr) {
                // The request itself could not be built: no attempt can do better.
                Error cause = err.cause() ? *err.cause() : err;
                return Error::wrap("创建请求失败: ", cause);
            }
            Error transport(httpErr->message.empty() ? err.text() : httpErr->message);
            lastErr = Error::wrap("HTTP 请求失败: ", transport);
            continue;
        }
        // A read failure is ignored: whatever arrived is the answer.
        const std::string_view respBody = resp->receivedBody();
        const int status = resp->statusCode;
        if (debug) log::line(statusLine("[Debug] Response ", status, respBody));
        if (status == 200 || status == 201) return extractEventID(respBody);
        lastErr = Error(statusLine("Mem0 API 返回 HTTP ", status, respBody));
        if (status >= 400 && status <= 499 && status != 429) {
            return Error(statusLine("Mem0 API 客户端错误 HTTP ", status, respBody));
        }
        if (status == 429 && attempt < kUploadAttempts) std::this_thread::sleep_for(settings.tooManyRequestsWait * attempt);
    }
    return Error::wrap("重试 " + std::to_string(kUploadAttempts) + " 次后仍失败: ", lastErr);
}


namespace {

// Holds the workers' result lines until the line that announces the uploads
// is out, so that uploads can start while later agents are still being read.
class LogGate {
public:
    void open() {
        {
            std::lock_guard lock(mu_);
            open_ = true;
        }
        opened_.notify_all();
    }
    void line(const std::string& text) {
        std::unique_lock lock(mu_);
        opened_.wait(lock, [this] { return open_; });
        lock.unlock();
        log::line(text);
    }

private:
    std::mutex mu_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Runs each upload on a thread of its own as soon as it is handed over;
// with debug output on, the uploads write as they go, so they all wait for
// start() instead.
class Uploads {
public:
    Uploads(std::string host, const std::string& apiKey, bool debug, const UploadSettings& settings)
        : host_(std::move(host)), apiKey_(apiKey), debug_(debug), settings_(settings) {}
    ~Uploads() { finish(); }

    void add(UploadTask task) {
        slots_.emplace_back();
        pending_.push_back({std::move(task), &slots_.back()});
        if (!debug_) launch();
    }
    size_t count() const { return slots_.size(); }
    // The announcement is out: results may be logged, held uploads start.
    void start() {
        gate_.open();
        launch();
    }
    // Waits for every upload; the results in the order they were added.
    std::deque<AgentMigrationResult> finish() {
        for (auto& job : pending_) run(job);  // out of threads: run here
        pending_.clear();
        for (auto& t : workers_) t.join();
        workers_.clear();
        return std::move(slots_);
    }

private:
    struct Job {
        UploadTask task;
        AgentMigrationResult* slot;
    };

    void launch() {
        while (!pending_.empty()) {
            try {
                workers_.emplace_back([this, job = pending_.front()]() mutable { run(job); });
            } catch (const std::system_error&) {
                return;  // out of threads: finish() runs the rest
            }
            pending_.pop_front();
        }
    }

    void run(Job& job) {
        UploadTask& task = job.task;
        std::string label = task.agentID;
        if (task.chunkCnt >= 2) {
            label += "[chunk " + std::to_string(task.chunkIdx + 1) + "/" + std::to_string(task.chunkCnt) + "]";
        }
        Result<std::string> up = uploadMemory(host_, apiKey_, task.agentID, task.content.view(), debug_, settings_);
        AgentMigrationResult& slot = *job.slot;
        slot.agentId = task.agentID;
        slot.filesFound = task.files;
        if (!up) {
            slot.error = up.error().text();
            gate_.line("[migrate] " + label + " 上传失败: " + slot.error);
        } else {
            slot.eventId = *up;
            gate_.line("[migrate] " + label + " 上传成功, event_id=" + *up);
        }
    }

    const std::string host_;
    const std::string& apiKey_;
    const bool debug_;
    const UploadSettings& settings_;
    LogGate gate_;
    std::deque<AgentMigrationResult> slots_;  // stable addresses while more are added
    std::deque<Job> pending_;
    std::vector<std::thread> workers_;
};

}  // namespace

MigrationResult migrateAll(const std::vector<AgentMemoryFiles>& agents, const std::string& host,
                           const std::string& apiKey, bool debug, const UploadSettings& settings) {
    MigrationResult result;
    log::line("[migrate] 共发现 " + std::to_string(agents.size()) + " 个 agent 的记忆文件");
    Uploads uploads(host, apiKey, debug, settings);

    for (const auto& agent : agents) {
        const std::string qid = text::quote(agent.agentId);
        const auto fileCount = static_cast<int64_t>(agent.files.size());
        log::line("[migrate] agent=" + qid + ", 文件数=" + std::to_string(fileCount));
        MergedText merged = logAndReadFiles(agent.files);
        std::vector<std::string_view> kept;
        size_t total = 0;
        for (std::string_view chunk : merged.chunks) {
            if (text::trimSpace(chunk).empty()) continue;
            total += chunk.size();
            kept.push_back(chunk);
        }
        if (!kept.empty()) {
            log::line("[migrate] agent=" + qid + " 合并后内容大小=" + std::to_string(total) +
                      " bytes, chunk 数=" + std::to_string(kept.size()));
            for (size_t i = 0; i < kept.size(); ++i) {
                uploads.add({agent.agentId, SharedText(merged.text, kept[i]), fileCount, i, kept.size()});
            }
        } else {
            log::line("[migrate] agent=" + qid + " 所有文件内容为空，跳过");
            result.agents.push_back({agent.agentId, fileCount, "", ""});
        }
        result.totalFiles += fileCount;
    }

    if (uploads.count() == 0) {
        log::line("[migrate] 无需上传");
        return result;
    }

    log::line("[migrate] 开始并发上传 " + std::to_string(uploads.count()) + " 个任务");
    uploads.start();
    for (auto& s : uploads.finish()) result.agents.push_back(std::move(s));
    log::line("[migrate] 迁移完成, 总文件数=" + std::to_string(result.totalFiles));
    return result;
}

}  // namespace pindra::memory
