#pragma once
// The frame shared by the memory commands: opening sequence, step log and
// durations, stage list, the fatal exit that reports first, and the
// completion sequence with its JSON summary.
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "cli/command.h"
#include "cmd/memory/format.h"
#include "config/config.h"
#include "httpclient/api.h"
#include "json/value.h"
#include "memory/credentials.h"
#include "memory/migrate.h"
#include "memory/report.h"

namespace pindra::cmd::memcmd {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

// Whole milliseconds since start, truncated toward zero.
int64_t ms(TimePoint start);

// One stderr line "[tag] " + format, filled printf-style, in one write.
void logMsg(std::string_view tag, std::string_view format, std::initializer_list<LogArg> args = {});

// The user's home directory ($HOME); when that is empty, WORKSPACE_DIR as it is.
std::string homeDir();

struct WorkspacePaths {
    std::string workspaceDir;  // as given in the environment
    std::string agentRoot;     // workspaceDir/agent, cleaned
};
// The user-facing error record when WORKSPACE_DIR is unset or empty.
Result<WorkspacePaths> resolveWorkspacePaths();

struct ExistingCredentials {
    std::string host;
    std::string apiKey;
};
// Host and API key already in openclaw.json; empty texts when unreadable.
ExistingCredentials readExistingCredentials(std::string_view tag, const std::string& configPath);

// Sends the report (result ignored), then raises the error record.
[[noreturn]] void submitReportAndRaise(std::string_view tag, httpclient::APIClient& client, const config::Config& cfg,
                                       const std::vector<memory::Stage>& stages, const std::string& message,
                                       TimePoint commandStart);

// "success" unless some entry of the migration carries an error.
std::string migrationStatus(const memory::MigrationResult& result);

// Fixed texts of one memory command.
struct CommandProfile {
    std::string tag;         // log tag, e.g. "memory-auth"
    std::string reportName;  // report command, e.g. "memory auth"
    bool usesHomeDir = false;
};

// A step's own clock: started when the header is logged, restartable.
class Step {
public:
    explicit Step(TimePoint start) : start_(start) {}
    void restart() { start_ = Clock::now(); }
    int64_t ms() const { return memcmd::ms(start_); }

private:
    TimePoint start_;
};

// State of one run of a memory command.
class Run {
public:
    // The opening sequence up to (not including) the identity lines, which
    // differ per command.
    Run(const cli::Command& cmd, CommandProfile profile);

    const cli::Command& command() const { return cmd_; }
    const CommandProfile& profile() const { return profile_; }
    const config::Config& cfg() const { return cfg_; }
    httpclient::APIClient& client() { return *client_; }
    const std::string& workspaceDir() const { return paths_.workspaceDir; }
    const std::string& agentRoot() const { return paths_.agentRoot; }
    const std::string& home() const { return homeDir_; }
    std::string configPath() const;
    std::string pluginDir() const;
    const std::vector<memory::Stage>& stages() const { return stages_; }

    void log(std::string_view format, std::initializer_list<LogArg> args = {}) const {
        logMsg(profile_.tag, format, args);
    }
    // Logs the step header and starts the step clock.
    Step step(std::string_view header) const;
    void addStage(std::string name, std::string status, std::string detail, int64_t durationMs,
                  std::optional<memory::MigrationResult> migration = std::nullopt);
    // Appends the failed stage, then the fatal exit with message.
    [[noreturn]] void failStage(std::string name, const std::string& detail, int64_t durationMs,
                                const std::string& message);
    [[noreturn]] void fail(const std::string& message);

    // Completion: report, end banner, summary on stdout. summary holds the
    // command's own members; duration_ms and status are added here.
    // beforeSubmit runs after the report is built and before it is sent.
    void complete(json::Value::Object summary,
                  const std::function<void(const memory::ExecutionReport&, int64_t)>& beforeSubmit = {});

private:
    const cli::Command& cmd_;
    CommandProfile profile_;
    TimePoint start_;
    // Every memory command that gets past its opening ends with a report,
    // most go to the network sooner: the HTTP library loads beside the first
    // steps.
    std::jthread transportLoad_;
    config::Config cfg_;
    std::unique_ptr<httpclient::APIClient> client_;
    std::string homeDir_;
    WorkspacePaths paths_;
    std::vector<memory::Stage> stages_;
};

}  // namespace pindra::cmd::memcmd
