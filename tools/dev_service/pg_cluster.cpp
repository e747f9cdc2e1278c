/*
 * Runs a private PostgreSQL server as a child process on a cluster inside the data directory.
 * Starting goes in a fixed order: check the paths, pick programs matching the cluster's version,
 * create the cluster if there is none, stop a leftover server, boot, wait for an answer, then
 * restrict the database. From supervise() on, a watcher thread reaps the server when it dies and
 * boots it again after growing pauses, until stop() is called. The process ID, the stopping flag
 * and the outage text are written under mu_. An exit status can be collected only once, so the
 * starting thread waits for the child before supervision and the watcher after it.
 */
#include "pg_cluster.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app_roles.h"
#include "pg_util.h"
#include "log/log.h"

namespace devsvc {

namespace {

namespace fs = std::filesystem;

// The server derives this file name from its port, so it has to agree with port=5432 in boot() and
// conninfo().
constexpr const char* kSocketName = "/.s.PGSQL.5432";
// Milliseconds: five minutes to create a cluster, two to become ready, one for an orderly stop
// before harder signals follow.
constexpr int kInitdbTimeoutMs = 300000;
constexpr int kReadyTimeoutMs = 120000;
constexpr int kStopTimeoutMs = 60000;
// A server that ran this long before dying is restarted after the first back-off again.
constexpr auto kStableRun = std::chrono::seconds(60);

// access() judges by the service's own real user, not by the account the server will run as.
bool isExecutable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }
bool hasServerPrograms(const std::string& dir) {
    return isExecutable(dir + "/initdb") && isExecutable(dir + "/postgres");
}

// A missing or unreadable file gives an empty string, which the callers take as "not there": no
// cluster, no lock file, no such process.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string firstLine(const std::string& text) {
    auto nl = text.find('\n');
    return nl == std::string::npos ? text : text.substr(0, nl);
}

// The last lines of a log, on one line, for an error message.
std::string logTail(const std::string& path) {
    std::string text = readText(path);
    // Cutting by bytes may leave the first line shown incomplete. Empty lines are dropped below,
    // so "a\n\nb\n" comes out as "a | b" followed by the path.
    if (text.size() > 800) text = text.substr(text.size() - 800);
    std::string out;
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);)
        if (!l.empty()) out += (out.empty() ? "" : " | ") + l;
    return out.empty() ? "(no output)" : out + " (see " + path + ")";
}

// Alive and not a zombie.
bool processAlive(pid_t pid) {
    std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    // The stat file reads like "812 (postgres) S 1 ...". The name may itself hold blanks and
    // parentheses, so the last ')' is looked for; the state letter stands two characters after it.
    auto paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// Polls every 50 ms, because a process started by an earlier service is not a child of this one
// and cannot be waited for. The check after the loop covers the last sleep.
bool waitGone(pid_t pid, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 50) {
        if (!processAlive(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return !processAlive(pid);
}

// Major version of the server programs ("15"), from `postgres --version`.
std::string programsVersion(const std::string& binDir, const Account& account) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return "";
    ChildPlan plan{binDir + "/postgres", {"--version"}, fds[1], false, 0};
    std::string err;
    pid_t pid = spawnChild(plan, account, err);
    // The parent's copy of the write end must be closed before reading: while it is open, read()
    // would never report the end of the output.
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while (pid > 0 && (n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    if (pid > 0) waitChild(pid, -1);
    // "postgres (PostgreSQL) 15.18 (Debian 15.18-0+deb12u1)"
    auto at = out.find(") ");
    if (at == std::string::npos) return "";
    std::string version = out.substr(at + 2);
    // Cuts at the first character that is no digit: "15.18 (Debian ..." becomes "15", the form
    // PG_VERSION has and start() compares with.
    return version.substr(0, version.find_first_not_of("0123456789"));
}

// An existing directory is accepted and brought to the same owner and mode. The chmod is needed
// because mkdir leaves the mode of an existing directory alone. std::nullopt means success.
std::optional<std::string> makeOwnedDir(const std::string& dir, const Account& account) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return "cannot create " + dir + ": " + std::strerror(errno);
    if (account.switchTo && chown(dir.c_str(), account.uid, account.gid) != 0)
        return "cannot hand " + dir + " to " + account.name + ": " + std::strerror(errno);
    if (chmod(dir.c_str(), 0700) != 0) return "cannot restrict " + dir + ": " + std::strerror(errno);
    return std::nullopt;
}

// A server still running on the cluster from an earlier service (killed in
// a way that did not take the server with it) is stopped; a stale lock
// file whose process is something else is removed.
void stopLeftover(const std::string& pgData) {
    std::string pidFile = pgData + "/postmaster.pid";
    std::string line = firstLine(readText(pidFile));
    // The first line of postmaster.pid is the server's process ID. A missing file and anything but
    // plain digits end here, which also keeps stol from throwing on text.
    if (line.empty() || line.find_first_not_of("0123456789") != std::string::npos) return;
    pid_t pid = static_cast<pid_t>(std::stol(line));
    // kill() with 0 would signal the service's own process group.
    if (pid <= 0) return;
    // The number may since have been given to an unrelated process, so the name is checked before
    // anything is signalled.
    std::string comm = firstLine(readText("/proc/" + std::to_string(pid) + "/comm"));
    if (!processAlive(pid) || comm.rfind("postgres", 0) != 0) {
        unlink(pidFile.c_str());
        return;
    }
    pindra::log::line("pindra-dev-service: stopping the PostgreSQL server (pid " + std::to_string(pid) +
                      ") left running by an earlier service");
    // SIGINT asks PostgreSQL for a fast but orderly shutdown, SIGQUIT for an immediate one that
    // needs recovery at the next start; SIGKILL is the last resort. The waits are 60, 10 and 10
    // seconds.
    kill(pid, SIGINT);
    if (waitGone(pid, kStopTimeoutMs)) return;
    kill(pid, SIGQUIT);
    if (!waitGone(pid, 10000)) kill(pid, SIGKILL);
    waitGone(pid, 10000);
}

}  // namespace

std::string PgCluster::findServerPrograms(const std::string& dir) {
    // A directory that was given is the only one tried: without both programs the answer is "",
    // with no search elsewhere.
    if (!dir.empty()) return hasServerPrograms(dir) ? dir : "";
    std::string best;
    int bestVersion = -1;
    std::error_code ec;
    // With the error_code form a missing directory gives an empty loop instead of an exception,
    // and the search goes on to PATH.
    for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec)) {
        std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string bin = e.path().string() + "/bin";
        // Compared as numbers, so that 15 beats 9; as text "9" would win.
        if (hasServerPrograms(bin) && std::stoi(name) > bestVersion) {
            bestVersion = std::stoi(name);
            best = bin;
        }
    }
    if (!best.empty()) return best;
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string d; std::getline(dirs, d, ':');)
        if (!d.empty() && hasServerPrograms(d)) return d;
    return "";
}

std::unique_ptr<PgCluster> PgCluster::start(const std::string& binDir, const std::string& dataDir, int maxConnections,
                                            std::string& err) {
    std::unique_ptr<PgCluster> c(new PgCluster);
    c->dataDir_ = dataDir;
    c->pgData_ = dataDir + "/postgres";
    c->runDir_ = dataDir + "/run";
    c->logPath_ = dataDir + "/postgres.log";
    auto account = serverAccount(err);
    if (!account) return nullptr;
    c->account_ = *account;

    // sun_path also needs room for the closing null, hence >=. Where it holds 108 bytes, the 14 of
    // the socket name leave 93 for the run directory: 93 + 14 = 107 passes, 94 + 14 = 108 does
    // not.
    if ((c->runDir_ + kSocketName).size() >= sizeof(sockaddr_un::sun_path)) {
        err = "the data directory's path is too long for the server's socket (" + c->runDir_ + kSocketName +
              "); choose a shorter --data-dir";
        return nullptr;
    }
    if (c->runDir_.find(',') != std::string::npos) {
        err = "the data directory's path must not contain a comma (the server reads its socket directory as a list)";
        return nullptr;
    }
    if (!accountCanUse(c->account_, dataDir, false)) {
        err = "the PostgreSQL server runs as " + c->account_.name + ", which cannot enter " + dataDir +
              " (every parent directory must be searchable by it): choose another --data-dir, such as the "
              "default one, or --engine sqlite";
        return nullptr;
    }

    // Empty when there is no cluster yet; that decides below between creating one and checking
    // versions.
    std::string made = firstLine(readText(c->pgData_ + "/PG_VERSION"));
    c->binDir_ = findServerPrograms(binDir);
    std::string madeBy = "/usr/lib/postgresql/" + made + "/bin";
    // An existing cluster prefers the version that made it to the newest installed: one made by 15
    // stays on 15 after 17 is added, since data directories do not carry over between major
    // versions. An explicit directory is not overridden.
    if (binDir.empty() && !made.empty() && hasServerPrograms(madeBy)) c->binDir_ = madeBy;
    if (c->binDir_.empty()) {
        err = "PostgreSQL server programs (initdb, postgres) not found" + (binDir.empty() ? "" : " in " + binDir);
        return nullptr;
    }
    c->version_ = programsVersion(c->binDir_, c->account_);
    if (!made.empty() && c->version_ != made) {
        err = "the cluster in " + c->pgData_ + " was made by PostgreSQL " + made + ", the server programs in " +
              c->binDir_ + " are version " + (c->version_.empty() ? "unknown" : c->version_) +
              ": install PostgreSQL " + made + " or move the data directory aside";
        return nullptr;
    }
    if (made.empty()) {
        if (auto e = c->initdb()) {
            err = *e;
            return nullptr;
        }
    }
    // Has to come before boot(): a second server refuses to start on a data directory that another
    // one still holds.
    stopLeftover(c->pgData_);
    if (auto e = makeOwnedDir(c->runDir_, c->account_)) {
        err = *e;
        return nullptr;
    }
    c->maxConnections_ = maxConnections;
    if (auto e = c->boot(true)) {
        err = *e;
        return nullptr;
    }
    // closeToPublic() connects to the server, so it runs only once the server answers. If either
    // step fails, the server is already running and is stopped before returning.
    if (auto e = c->waitUntilReady(); e || (e = c->closeToPublic())) {
        c->stop();
        err = *e;
        return nullptr;
    }
    return c;
}

std::optional<std::string> PgCluster::initdb() {
    // Made under another name and renamed when complete: an interrupted
    // first start leaves no half-made cluster behind.
    std::string staging = pgData_ + ".initdb";
    std::error_code ec;
    // Clears what an interrupted attempt left behind; the staging directory never counts as a
    // cluster.
    fs::remove_all(staging, ec);
    if (fs::exists(pgData_, ec))
        return pgData_ + " exists but holds no PostgreSQL cluster (no PG_VERSION); move it aside";
    if (auto e = makeOwnedDir(staging, account_)) return e;
    std::string logPath = dataDir_ + "/initdb.log";
    int logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Local connections need no password: the socket's directory is open to
    // the server's account only.
    ChildPlan plan{binDir_ + "/initdb",
                   {"-D", staging, "-U", kAdminRole, "--auth-local=trust", "--auth-host=reject", "-E", "UTF8",
                    "--locale=C.UTF-8"},
                   logFd,
                   true,
                   SIGKILL};
    std::string err;
    pid_t pid = spawnChild(plan, account_, err);
    if (logFd >= 0) close(logFd);
    if (pid < 0) return "cannot run initdb: " + err;
    // An empty result means the time ran out with initdb still running; it is then killed and
    // waited for, so that no zombie stays.
    auto status = waitChild(pid, kInitdbTimeoutMs);
    if (!status) {
        kill(pid, SIGKILL);
        waitChild(pid, -1);
        return "initdb did not finish within " + std::to_string(kInitdbTimeoutMs / 1000) + " s: " + logTail(logPath);
    }
    if (*status != 0) return "initdb " + exitText(*status) + ": " + logTail(logPath);
    // This is the step that makes the cluster exist for later starts. Both names lie in the same
    // directory, so the rename happens as a whole or not at all.
    if (rename(staging.c_str(), pgData_.c_str()) != 0)
        return "cannot rename " + staging + " to " + pgData_ + ": " + std::strerror(errno);
    pindra::log::line("pindra-dev-service: created a PostgreSQL " + version_ + " cluster in " + pgData_);
    return std::nullopt;
}

// Only launches the server; waitUntilReady() tells whether it works. With freshLog the previous
// log is kept under ".1" (a failed rename, as on the first run, does not matter); a restart leaves
// that copy alone and begins the current log anew.
std::optional<std::string> PgCluster::boot(bool freshLog) {
    if (freshLog) rename(logPath_.c_str(), (logPath_ + ".1").c_str());
    int logFd = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    // No TCP at all; the socket directory is the only way in. The server
    // keeps its own process group, so a Ctrl-C at the terminal reaches the
    // service, which then stops the server in order.
    ChildPlan plan{binDir_ + "/postgres",
                   {"-D", pgData_, "-c", "listen_addresses=", "-c", "unix_socket_directories=" + runDir_, "-c",
                    "unix_socket_permissions=0700", "-c", "port=5432", "-c",
                    "max_connections=" + std::to_string(maxConnections_)},
                   logFd,
                   true,
                   SIGINT};
    std::string err;
    {
        // The flag is tested and the process ID stored under one lock, so stop() either prevents
        // the launch or finds a process to signal.
        std::lock_guard<std::mutex> lock(mu_);
        if (!stopping_) pid_ = spawnChild(plan, account_, err);
        else err = "the service is stopping";
    }
    if (logFd >= 0) close(logFd);
    if (pid_ < 0) return "cannot start the PostgreSQL server: " + err;
    return std::nullopt;
}

std::optional<std::string> PgCluster::waitUntilReady() {
    std::string admin = conninfo(kAdminRole);
    for (int waited = 0; waited < kReadyTimeoutMs; waited += 50) {
        // A zero timeout only asks whether the server has exited. Without this a server that fails
        // at once would be reported only after the full two minutes.
        if (auto status = waitChild(pid_, 0)) {
            forget();
            return "the PostgreSQL server " + exitText(*status) + " while starting: " + logTail(logPath_);
        }
        if (PQping(admin.c_str()) == PQPING_OK) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The server may still be running at this point; ending it is left to the caller.
    return "the PostgreSQL server did not accept connections within " + std::to_string(kReadyTimeoutMs / 1000) +
           " s: " + logTail(logPath_);
}

std::optional<std::string> PgCluster::closeToPublic() {
    // PQconnectdb returns an object on failure too, and it carries the error text, so the status
    // decides.
    PgConn c(PQconnectdb(conninfo(kAdminRole).c_str()));
    if (PQstatus(c.get()) != CONNECTION_OK) return "cannot connect to the PostgreSQL server: " + pgError(c.get());
    return closeDatabaseToPublic(c.get(), kLegacyAppRole);
}

std::string PgCluster::deathText(pid_t pid, int status) {
    return "the PostgreSQL server (pid " + std::to_string(pid) + ") " + exitText(status);
}

// Call once, after start() succeeded. The callback is stored before the thread exists, because the
// watcher reads it without a lock.
void PgCluster::supervise(std::function<void()> lost) {
    lost_ = std::move(lost);
    watcher_ = std::thread([this] { watch(); });
}

std::optional<std::string> PgCluster::outage() const {
    std::lock_guard<std::mutex> lock(mu_);
    return outage_;
}

// Called as soon as the child has been reaped: from then on the number may belong to another
// process and must not be signalled. The notification wakes a stop() waiting for the server to be
// gone.
void PgCluster::forget() {
    std::lock_guard<std::mutex> lock(mu_);
    pid_ = -1;
    changed_.notify_all();
}

// True after the full time, false as soon as stopping begins. The predicate keeps the wait going
// when forget() signals the same condition.
bool PgCluster::pause(int ms) {
    std::unique_lock<std::mutex> lock(mu_);
    return !changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void PgCluster::watch() {
    int backoffMs = kFirstBackoffMs;
    for (;;) {
        auto since = std::chrono::steady_clock::now();
        pid_t pid = pid_;  // written by this thread only, from now on
        int status = waitChild(pid, -1).value_or(-1);
        // Comes before the look at stopping_, since stop() waits for the ID to be cleared before
        // it joins this thread.
        forget();
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (stopping_) return;
        }
        // A run of 60 seconds or more starts the pauses over; after a shorter one they keep the
        // length they had grown to, so a server that keeps crashing is started less and less
        // often.
        if (std::chrono::steady_clock::now() - since >= kStableRun) backoffMs = kFirstBackoffMs;
        if (lost_) lost_();
        if (!restart(deathText(pid, status), backoffMs)) return;
    }
}

// Tries until the server answers (true) or the service stops (false). backoffMs is a reference so
// that its growth outlasts the call, and why is replaced by the latest failure.
bool PgCluster::restart(std::string why, int& backoffMs) {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            outage_ = why + "; starting it again";
        }
        pindra::log::line("pindra-dev-service: " + why + "; starting it again in " +
                          std::to_string(backoffMs / 1000) + " s");
        if (!pause(backoffMs)) return false;
        // Doubled before the outcome is known: a server that comes up but dies soon after also
        // waits longer next time.
        backoffMs = std::min(backoffMs * 2, kMaxBackoffMs);
        auto e = boot(false);
        if (!e) e = waitUntilReady();
        if (!e) break;
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (stopping_) return false;
        }
        if (pid_ > 0) {  // up but not answering: start afresh
            kill(pid_, SIGKILL);
            waitChild(pid_, -1);
            forget();
        }
        why = "the PostgreSQL server did not start again (" + *e + ")";
    }
    {
        // The outage text is removed only now that the server accepts connections, not when its
        // process starts.
        std::lock_guard<std::mutex> lock(mu_);
        outage_.reset();
    }
    pindra::log::line("pindra-dev-service: the PostgreSQL server runs again (pid " + std::to_string(pid_) + ")");
    return true;
}

PgCluster::~PgCluster() { stop(); }

// May be called again: the second time there is neither a watcher to join nor a process to signal.
// It must not run on the watcher thread, which it joins.
void PgCluster::stop() {
    std::unique_lock<std::mutex> lock(mu_);
    stopping_ = true;
    changed_.notify_all();
    if (pid_ > 0) kill(pid_, SIGINT);
    if (watcher_.joinable()) {
        // The watcher reaps the server; this only hurries it along.
        auto gone = [this] { return pid_ <= 0; };
        // Waiting releases mu_, which lets the watcher's forget() clear the process ID.
        if (!changed_.wait_for(lock, std::chrono::milliseconds(kStopTimeoutMs), gone)) {
            kill(pid_, SIGQUIT);
            if (!changed_.wait_for(lock, std::chrono::seconds(10), gone)) {
                kill(pid_, SIGKILL);
                changed_.wait(lock, gone);
            }
        }
        // The watcher takes mu_ once more to read stopping_ after clearing the ID; joining with
        // the lock held would block both threads.
        lock.unlock();
        watcher_.join();
        return;
    }
    // Without a watcher, as when start() fails halfway, nobody else reaps the server, so this
    // thread waits for it itself with the same escalation.
    if (pid_ <= 0) return;
    if (!waitChild(pid_, kStopTimeoutMs)) {
        kill(pid_, SIGQUIT);
        if (!waitChild(pid_, 10000)) {
            kill(pid_, SIGKILL);
            waitChild(pid_, -1);
        }
    }
    pid_ = -1;
}

// The path goes through conninfoValue() as it may hold blanks or quotes; role is inserted as it is
// and has to be a plain word. A host that begins with a slash makes libpq use the socket in that
// directory.
std::string PgCluster::conninfo(const char* role) const {
    return "host=" + conninfoValue(runDir_) + " port=5432 dbname=postgres user=" + role +
           " connect_timeout=10 application_name=pindra-dev-service";
}

std::string PgCluster::describe() const {
    return "PostgreSQL " + version_ + " in " + pgData_ + " (socket only; server runs as " + account_.name + ")";
}

}  // namespace devsvc
