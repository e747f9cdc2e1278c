/*
 * Finds the agents' Markdown memory files by listing directories under the agent root.
 * scanMemoryFiles tries three places in turn and hands each candidate directory to scanAgentDir; a
 * candidate without files is dropped. The set of taken IDs links the passes, so their order
 * decides which directory wins when two give the same ID. A directory that cannot be listed counts
 * as empty, and the caller sees no error.
 */
#include "memory/discovery.h"

#include <algorithm>
#include <dirent.h>
#include <set>
#include <sys/stat.h>

#include "memory/paths.h"
#include "text/goformat.h"
#include "log/log.h"

namespace pindra::memory {

namespace {

struct DirEntry {
    std::string name;
    bool isDir = false;  // as the listing reports it: a link to a directory is not one
};

// Sorted listing; false when the directory cannot be listed.
bool listDir(const std::string& dir, std::vector<DirEntry>& out) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return false;
    while (struct dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        bool isDir = false;
        if (e->d_type == DT_DIR) {
            isDir = true;
        } else if (e->d_type == DT_UNKNOWN) {
            // Some file systems leave the type unknown. lstat does not follow links, so a link to
            // a directory is still reported as no directory.
            struct stat st {};
            isDir = ::lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        out.push_back({std::move(name), isDir});
    }
    ::closedir(d);
    // readdir promises no order; sorting keeps the order of files and agents the same from run to
    // run.
    std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return true;
}

bool endsWith(std::string_view s, std::string_view suffix) {
    // The size test must come first, or the subtraction would wrap for a short name.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> scanAgentDir(const std::string& dir) {
    std::vector<std::string> files;
    std::string memoryMd = joinPath({dir, "MEMORY.md"});
    if (fileExists(memoryMd)) files.push_back(memoryMd);
    std::string memDir = joinPath({dir, "memory"});
    struct stat st {};
    std::vector<DirEntry> entries;
    // stat follows links, so the memory directory may itself be a link, unlike the agent
    // directories picked through isDir.
    if (::stat(memDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && listDir(memDir, entries)) {
        for (const auto& e : entries) {
            // "*.md": any name (a leading dot too) ending in ".md", any kind of entry.
            if (endsWith(e.name, ".md")) files.push_back(joinPath({memDir, e.name}));
        }
    }
    return files;
}

std::vector<AgentMemoryFiles> scanMemoryFiles(const std::string& agentRoot) {
    std::vector<AgentMemoryFiles> result;
    std::set<std::string> taken;

    std::string mainDir = joinPath({agentRoot, "workspace"});
    log::line("[migrate] main agent 扫描路径: " + mainDir);
    if (auto files = scanAgentDir(mainDir); !files.empty()) {
        // Counted before the move below empties files; the log line needs it.
        size_t n = files.size();
        result.push_back({"main", std::move(files)});
        taken.insert("main");
        log::line("[migrate] 发现 agent: main (" + std::to_string(n) + " 个文件)");
    }

    std::vector<DirEntry> entries;
    if (listDir(joinPath({agentRoot, "agents"}), entries)) {
        for (const auto& e : entries) {
            // agents/main is passed over even when the workspace directory had no files.
            if (!e.isDir || e.name == "main" || taken.count(e.name) > 0) continue;
            auto files = scanAgentDir(joinPath({agentRoot, "agents", e.name}));
            // The ID stays free here, so a workspace-<ID> directory can still supply this agent.
            if (files.empty()) continue;
            size_t n = files.size();
            result.push_back({e.name, std::move(files)});
            taken.insert(e.name);
            log::line("[migrate] 发现 agent: " + e.name + " (" + std::to_string(n) + " 个文件, 来源: agents/)");
        }
    }

    // listDir appends to its output, so the agents/ entries must go first.
    entries.clear();
    if (listDir(agentRoot, entries)) {
        const std::string prefix = "workspace-";
        for (const auto& e : entries) {
            if (!e.isDir || e.name.compare(0, prefix.size(), prefix) != 0) continue;
            std::string id = e.name.substr(prefix.size());
            // "workspace-dev" gives "dev", while a bare "workspace-" gives an empty ID and is
            // skipped. "workspace-main" can supply main if that ID is still free.
            if (id.empty() || taken.count(id) > 0) continue;
            auto files = scanAgentDir(joinPath({agentRoot, e.name}));
            if (files.empty()) continue;
            size_t n = files.size();
            result.push_back({id, std::move(files)});
            taken.insert(id);
            log::line("[migrate] 发现 agent: " + id + " (" + std::to_string(n) + " 个文件, 来源: workspace-*)");
        }
    }

    std::vector<std::string> ids;
    ids.reserve(result.size());
    for (const auto& a : result) ids.push_back(a.agentId);
    log::line("[migrate] 扫描完成, 共 " + std::to_string(result.size()) + " 个 agent: " + text::listV(ids));
    return result;
}

}  // namespace pindra::memory
