#include "options.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace devsvc {

namespace {

bool parseInt(const std::string& s, long long lo, long long hi, long long& out) {
    const char* b = s.data();
    const char* e = s.data() + s.size();
    auto [p, ec] = std::from_chars(b, e, out);
    return ec == std::errc() && p == e && !s.empty() && out >= lo && out <= hi;
}

std::string trimNewlines(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

}  // namespace

std::string usage() {
    return "usage: pindra-dev-service [options]\n"
           "  --port N                 port on 127.0.0.1 (0 = chosen by the OS, default)\n"
           "  --base-path P            prefix of the inner API, e.g. /force_innerapi\n"
           "  --data-dir D             directory of the SQLite databases (default: a temporary one)\n"
           "  --access-secret S        secret the signed tokens are verified with\n"
           "  --access-secret-file F   read that secret from a file instead\n"
           "  --accept-unverified-tokens  accept well-formed tokens without checking signatures\n"
           "  --api-key K              also accept this x-api-key (repeatable)\n"
           "  --pg-dsn DSN             use PostgreSQL (libpq connection string) instead of SQLite\n"
           "  --max-body BYTES         largest request body accepted (default 33554432)\n"
           "  --mem0-host URL          host handed out by memory/provision (default: this service)\n"
           "  --mem0-quota N           number of apps that may be provisioned\n"
           "  --fault JSON             install a fault rule at start-up (repeatable)\n"
           "  --threads N              worker threads (default 32)\n"
           "  --send-log-id            answer inner-API calls with X-Qv-Logid and X-Request-Id\n"
           "  --verbose                log every request on standard error\n"
           "  --exit-on-stdin-eof      stop when standard input is closed\n"
           "  --version                print the version and exit\n";
}

std::optional<Options> parseOptions(int argc, char** argv, std::string& err, bool& help) {
    Options o;
    help = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        std::string val;
        bool hasInline = false;
        if (a.rfind("--", 0) == 0) {
            auto eq = a.find('=');
            if (eq != std::string::npos) {
                val = a.substr(eq + 1);
                a.resize(eq);
                hasInline = true;
            }
        }
        auto need = [&](std::string& dst) -> bool {
            if (hasInline) { dst = val; return true; }
            if (i + 1 >= argc) { err = "missing value for " + a; return false; }
            dst = argv[++i];
            return true;
        };
        std::string v;
        long long n = 0;
        if (a == "--help" || a == "-h") {
            help = true;
            return o;
        } else if (a == "--version") {
            o.printVersion = true;
            return o;
        } else if (a == "--port") {
            if (!need(v)) return std::nullopt;
            if (!parseInt(v, 0, 65535, n)) { err = "invalid --port: " + v; return std::nullopt; }
            o.port = static_cast<int>(n);
        } else if (a == "--base-path") {
            if (!need(v)) return std::nullopt;
            while (!v.empty() && v.back() == '/') v.pop_back();
            if (!v.empty() && v.front() != '/') v = "/" + v;
            o.basePath = v;
        } else if (a == "--data-dir") {
            if (!need(o.dataDir)) return std::nullopt;
        } else if (a == "--access-secret") {
            if (!need(o.accessSecret)) return std::nullopt;
        } else if (a == "--access-secret-file") {
            if (!need(v)) return std::nullopt;
            std::ifstream in(v, std::ios::binary);
            if (!in) { err = "cannot read --access-secret-file " + v; return std::nullopt; }
            std::ostringstream ss;
            ss << in.rdbuf();
            o.accessSecret = trimNewlines(ss.str());
        } else if (a == "--accept-unverified-tokens") {
            o.acceptUnverifiedTokens = true;
        } else if (a == "--api-key") {
            if (!need(v)) return std::nullopt;
            o.extraApiKeys.push_back(v);
        } else if (a == "--pg-dsn") {
            if (!need(o.pgDsn)) return std::nullopt;
        } else if (a == "--max-body") {
            if (!need(v)) return std::nullopt;
            if (!parseInt(v, 1, 1LL << 40, n)) { err = "invalid --max-body: " + v; return std::nullopt; }
            o.maxBody = static_cast<std::size_t>(n);
        } else if (a == "--mem0-host") {
            if (!need(o.mem0Host)) return std::nullopt;
        } else if (a == "--mem0-quota") {
            if (!need(v)) return std::nullopt;
            if (!parseInt(v, 0, 1 << 30, n)) { err = "invalid --mem0-quota: " + v; return std::nullopt; }
            o.mem0Quota = static_cast<int>(n);
        } else if (a == "--fault") {
            if (!need(v)) return std::nullopt;
            o.faults.push_back(v);
        } else if (a == "--threads") {
            if (!need(v)) return std::nullopt;
            if (!parseInt(v, 1, 1024, n)) { err = "invalid --threads: " + v; return std::nullopt; }
            o.threads = static_cast<int>(n);
        } else if (a == "--send-log-id") {
            o.sendLogId = true;
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (a == "--exit-on-stdin-eof") {
            o.exitOnStdinEof = true;
        } else {
            err = "unknown argument: " + a;
            return std::nullopt;
        }
    }
    if (o.accessSecret.empty() && !o.acceptUnverifiedTokens) {
        err = "an access secret is required (--access-secret or --access-secret-file), "
              "or --accept-unverified-tokens";
        return std::nullopt;
    }
    return o;
}

}  // namespace devsvc
