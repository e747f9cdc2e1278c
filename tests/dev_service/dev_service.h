#pragma once
// Starts the built pindra-dev-service on a free port for a test and stops it
// at the end. Usable from any test folder: #include "dev_service/dev_service.h"
// (the test binary must link httplib for the admin helpers).
//
// Unless the arguments say otherwise, the service gets a fresh data directory
// and the SQLite engine (no PostgreSQL cluster to make for tests that do not
// look at SQL); {"--engine", "auto"} asks for the default engine. Its
// standard error goes to a file, read with log().
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/hmac.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testlib/tempdir.h"

namespace pindra::testing {

class DevService {
public:
    // args: extra command-line flags, e.g. {"--base-path", "/force_innerapi"};
    // env: variables set for the service (PG* variables are removed otherwise,
    // so that the tests do not reach a PostgreSQL server by accident).
    explicit DevService(std::vector<std::string> args = {}, std::string accessSecret = "test-secret",
                        std::map<std::string, std::string> env = {})
        : secret_(std::move(accessSecret)) {
#ifndef PINDRA_DEV_SERVICE_PATH
        throw std::runtime_error("pindra-dev-service is not built");
#else
        // PINDRA_DEV_SERVICE_BIN runs the tests against another build (a sanitizer one, say).
        const char* over = std::getenv("PINDRA_DEV_SERVICE_BIN");
        std::string bin = over && *over ? over : PINDRA_DEV_SERVICE_PATH;
        std::vector<std::string> argv = {bin, "--port", "0", "--exit-on-stdin-eof"};
        if (!secret_.empty()) {
            argv.push_back("--access-secret");
            argv.push_back(secret_);
        }
        auto has = [&](const char* flag) { return std::find(args.begin(), args.end(), flag) != args.end(); };
        // The PostgreSQL server's account must be able to enter it (mkdtemp makes it 0700).
        chmod(scratch_.path().c_str(), 0711);
        dataDir_ = scratch_.join("data");
        if (!has("--data-dir")) argv.insert(argv.end(), {"--data-dir", dataDir_});
        if (!has("--engine") && !has("--pg-dsn") && !has("--pg-dsn-file")) argv.insert(argv.end(), {"--engine", "sqlite"});
        for (std::size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == "--data-dir") dataDir_ = args[i + 1];
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        // The environment is built before fork: the child may only exec.
        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("PG", 0) != 0) envText.push_back(*e);
        for (auto& [k, v] : env) envText.push_back(k + "=" + v);
        std::vector<char*> cenv;
        for (auto& e : envText) cenv.push_back(e.data());
        cenv.push_back(nullptr);
        logPath_ = scratch_.join("service.log");
        int in[2], out[2];
        // Close-on-exec, so that other services started by the same test do not
        // inherit this one's standard input and keep it alive.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        int logFd = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(logFd, 2);
            close(in[0]); close(in[1]); close(out[0]); close(out[1]);
            execve(cargv[0], cargv.data(), cenv.data());
            _exit(127);
        }
        close(logFd);
        close(in[0]);
        close(out[1]);
        stdinFd_ = in[1];  // closing it (or dying) stops the service
        stdoutFd_ = out[0];
        // A first start of the default engine makes a PostgreSQL cluster: seconds, more under load.
        url_ = readLine(stdoutFd_, 180000);
        if (url_.rfind("http://", 0) != 0) {
            stop();
            throw std::runtime_error("dev service did not start (first line: '" + url_ + "'): " + log());
        }
        auto slash = url_.find('/', 7);
        root_ = slash == std::string::npos ? url_ : url_.substr(0, slash);
        port_ = std::stoi(root_.substr(root_.rfind(':') + 1));
#endif
    }
    ~DevService() { stop(); }
    DevService(const DevService&) = delete;
    DevService& operator=(const DevService&) = delete;

    // Base URL of the inner API as printed (with the base path).
    const std::string& url() const { return url_; }
    // http://127.0.0.1:PORT
    const std::string& root() const { return root_; }
    int port() const { return port_; }
    const std::string& secret() const { return secret_; }
    const std::string& dataDir() const { return dataDir_; }
    pid_t pid() const { return pid_; }
    // What the service wrote on standard error so far.
    std::string log() const { return readFile(logPath_); }

    // Exit status after stop(): 0 for a clean shutdown.
    int stop() { return end(SIGTERM); }
    // Ends the service as a crash would: no chance to clean up.
    int kill9() { return end(SIGKILL); }

    // Closes the service's standard input (it runs with --exit-on-stdin-eof)
    // and waits for it to stop; its exit status.
    int closeInput() {
        if (stdinFd_ >= 0) close(stdinFd_), stdinFd_ = -1;
        return reap();
    }

    int end(int signal) {
        if (pid_ > 0) kill(pid_, signal);
        return reap();
    }

    // A signed token as the tool makes it: HS256 over the claims below.
    static std::string signToken(const std::string& secret, const nlohmann::ordered_json& claims,
                                 const std::string& header = R"({"alg":"HS256","typ":"JWT"})") {
        std::string input = b64url(header) + "." + b64url(claims.dump());
        unsigned char mac[32];
        unsigned int len = 0;
        HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
             reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &len);
        return input + "." + b64url(std::string(reinterpret_cast<char*>(mac), len));
    }
    static nlohmann::ordered_json claimsFor(const std::string& accessKey, const std::string& appId,
                                            long lifetimeSeconds = 1800) {
        long now = static_cast<long>(std::time(nullptr));
        nlohmann::ordered_json c;
        c["access_key"] = accessKey;
        c["tenant_id"] = 1;
        c["app_id"] = appId;
        c["iss"] = accessKey;
        c["iat"] = now;
        c["nbf"] = now;
        c["exp"] = now + lifetimeSeconds;
        c["jti"] = "00000000-0000-4000-8000-000000000000";
        return c;
    }
    // Token for the access key "1_<app>_dev", signed with this service's secret.
    std::string tokenFor(const std::string& appId) const {
        return signToken(secret_, claimsFor(accessKeyFor(appId), appId));
    }
    static std::string accessKeyFor(const std::string& appId) { return "1_" + appId + "_dev"; }

    static std::string b64url(const std::string& in) {
        static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
        std::string out;
        std::size_t i = 0;
        for (; i + 2 < in.size(); i += 3) {
            unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
            out += a[v >> 18 & 63]; out += a[v >> 12 & 63]; out += a[v >> 6 & 63]; out += a[v & 63];
        }
        if (in.size() - i == 1) {
            unsigned v = (unsigned char)in[i] << 16;
            out += a[v >> 18 & 63]; out += a[v >> 12 & 63];
        } else if (in.size() - i == 2) {
            unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
            out += a[v >> 18 & 63]; out += a[v >> 12 & 63]; out += a[v >> 6 & 63];
        }
        return out;
    }

private:
    int reap() {
        if (pid_ > 0) {
            int st = 0;
            waitpid(pid_, &st, 0);
            exitStatus_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            pid_ = -1;
        }
        if (stdinFd_ >= 0) close(stdinFd_), stdinFd_ = -1;
        if (stdoutFd_ >= 0) close(stdoutFd_), stdoutFd_ = -1;
        return exitStatus_;
    }

    static std::string readLine(int fd, int timeoutMs) {
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (true) {
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now())
                                            .count());
            if (left <= 0) return line;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) return line;
            char c;
            if (read(fd, &c, 1) != 1) return line;
            if (c == '\n') return line;
            line += c;
        }
    }

    std::string secret_;
    TempDir scratch_;
    std::string dataDir_, logPath_;
    pid_t pid_ = -1;
    int stdinFd_ = -1, stdoutFd_ = -1;
    int exitStatus_ = -1;
    std::string url_, root_;
    int port_ = 0;
};

}  // namespace pindra::testing
