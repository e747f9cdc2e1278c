/*
 * Creates the service's directory and manages its lock, key files and runtime info.
 * prepareDataDir() must come first, since the other functions open files in the directory without
 * creating it. Most functions return an error text, with nullopt for success; in readRuntimeInfo()
 * nullopt means there is nothing usable. Runtime info is replaced by renaming, while a key file is
 * created once and then only read.
 */
#include "data_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "crypto.h"

namespace devsvc {

namespace {

std::string errnoText() { return std::strerror(errno); }

// A file that cannot be opened reads as "", the same as an empty one, and each caller handles that
// case.
std::string readSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Written whole under a temporary name, then renamed: readers never see half a file.
std::optional<std::string> writePrivateFile(const std::string& path, const std::string& text) {
    // The temporary file sits beside the target, so the rename stays within one file system and
    // replaces the old file in one step.
    std::string tmp = path + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return "cannot write " + tmp + ": " + errnoText();
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close() stands first so that it runs even after a failed write; some file systems report
    // write errors only there.
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        std::string e = "cannot write " + path + ": " + errnoText();
        unlink(tmp.c_str());
        return e;
    }
    return std::nullopt;
}

}  // namespace

std::string defaultDataDir() {
    if (geteuid() == 0) return "/var/lib/pindra-dev-service";
    const char* state = std::getenv("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is ignored. Without HOME either, the path falls under /tmp.
    if (state && *state == '/') return std::string(state) + "/pindra-dev-service";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.local/state/pindra-dev-service";
}

std::optional<std::string> prepareDataDir(const std::string& dir) {
    std::error_code ec;
    // An existing directory is taken as it is, its mode unchanged.
    if (std::filesystem::is_directory(dir, ec)) return std::nullopt;
    auto parent = std::filesystem::path(dir).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    if (ec) return "cannot create " + parent.string() + ": " + ec.message();
    // The last level is made separately to give it its own mode; missing parents get the default
    // one.
    if (mkdir(dir.c_str(), geteuid() == 0 ? 0711 : 0700) != 0 && errno != EEXIST)
        return "cannot create " + dir + ": " + errnoText();
    // mkdir's mode passes through the umask; the server's account needs the search bit.
    if (geteuid() == 0 && chmod(dir.c_str(), 0711) != 0) return "cannot set the mode of " + dir + ": " + errnoText();
    return std::nullopt;
}

std::optional<std::string> lockDataDir(const std::string& dir) {
    std::string path = dir + "/service.lock";
    // Opened without O_TRUNC: the lock is not held yet, and truncating would erase the pid of the
    // service that holds it.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return "cannot open " + path + ": " + errnoText();
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved because close() may change errno.
        int why = errno;
        close(fd);
        if (why != EWOULDBLOCK) return "cannot lock " + path + ": " + std::strerror(why);
        std::string other = readSmallFile(path);
        return "the data directory " + dir + " is in use by another pindra-dev-service" +
               (other.empty() ? std::string() : " (pid " + other + ")");
    }
    std::string pid = std::to_string(getpid());
    // Emptied first, or a shorter pid would leave old digits behind: 99 written over 12345 would
    // read 99345.
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
        return "cannot write " + path + ": " + errnoText();
    return std::nullopt;  // the descriptor stays open: the lock lasts until the process ends
}

std::optional<std::string> loadOrCreateSecret(const std::string& dir, std::string& secret) {
    return loadOrCreateKeyFile(dir + "/access-secret", secret);
}

std::optional<std::string> loadOrCreateKeyFile(const std::string& path, std::string& secret) {
    // O_EXCL creates the file only when it is missing, so an existing key is never overwritten;
    // EEXIST simply leads on to reading it.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // 32 random bytes become 64 hex characters; the newline is stripped again after reading.
        std::string fresh = randomHex(32) + "\n";
        bool ok = write(fd, fresh.data(), fresh.size()) == static_cast<ssize_t>(fresh.size());
        ok = close(fd) == 0 && ok;
        if (!ok) {
            unlink(path.c_str());
            return "cannot write " + path + ": " + errnoText();
        }
    } else if (errno != EEXIST) {
        return "cannot create " + path + ": " + errnoText();
    }
    secret = readSmallFile(path);
    while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
    // A file holding nothing but line ends is an error, so the service never runs on an empty key.
    if (secret.empty()) return path + " is empty";
    return std::nullopt;
}

std::optional<std::string> writeRuntimeInfo(const std::string& dir, const nlohmann::json& info) {
    return writePrivateFile(dir + "/service.json", info.dump(2) + "\n");
}

// A missing file, broken JSON and a non-object all give nullopt. A file left by a process that
// ended without removeRuntimeInfo() still reads normally, so a result does not prove that a
// service is running.
std::optional<nlohmann::json> readRuntimeInfo(const std::string& dir) {
    auto j = nlohmann::json::parse(readSmallFile(dir + "/service.json"), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    return j;
}

void removeRuntimeInfo(const std::string& dir) { unlink((dir + "/service.json").c_str()); }

}  // namespace devsvc
