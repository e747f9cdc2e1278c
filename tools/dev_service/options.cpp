/*
 * Turns argv into an Options or EnvOptions value and supplies the two usage texts. A small cursor
 * steps through the arguments one flag at a time, and the branch that recognises a flag asks the
 * cursor for its value before the next step. The first error ends the parse with std::nullopt and
 * a message in err, while help and version end it early with a result. A single-valued flag given
 * twice keeps its last value; repeatable ones are collected in order. Checks that need more than
 * one flag run after the loop, so --engine may stand before or after the connection string.
 */
#include "options.h"

#include <libpq-fe.h>

#include <charconv>
#include <fstream>
#include <sstream>

namespace devsvc {

namespace {

// The whole string has to be the number: from_chars takes no leading blank or plus sign, and p ==
// e turns down trailing text such as "80x". A number outside lo..hi is refused after out was
// written ("70000" for a port leaves 70000 there), so out counts only when the result is true.
bool parseInt(const std::string& s, long long lo, long long hi, long long& out) {
    const char* b = s.data();
    const char* e = s.data() + s.size();
    auto [p, ec] = std::from_chars(b, e, out);
    return ec == std::errc() && p == e && !s.empty() && out >= lo && out <= hi;
}

// Only the end is trimmed, and only of line feeds, carriage returns and spaces: "abc \r\n" becomes
// "abc", while leading blanks and tabs stay part of the value.
std::string trimNewlines(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

// A file that cannot be opened gives std::nullopt, an empty one an empty string, so callers can
// word the two errors differently.
std::optional<std::string> readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Whether a connection string is valid and carries a password; err set when invalid.
bool dsnHasPassword(const std::string& dsn, std::string& err) {
    // libpq allocates this message and the option array below; both go back through libpq's own
    // functions, on whichever path they were made.
    char* msg = nullptr;
    PQconninfoOption* opts = PQconninfoParse(dsn.c_str(), &msg);
    if (!opts) {
        // The caller recognises an invalid string by err being non-empty, so a text is put there
        // even when libpq gives none.
        err = msg ? trimNewlines(msg) : "cannot parse it";
        PQfreemem(msg);
        return false;
    }
    bool has = false;
    // The array ends at an entry without a keyword. PQconninfoParse fills in only what the string
    // itself says, so a password from PGPASSWORD does not count here, and "password=" with nothing
    // after it does not either.
    for (auto* o = opts; o->keyword; ++o)
        if (std::string(o->keyword) == "password" && o->val && *o->val) has = true;
    PQconninfoFree(opts);
    return has;
}

// Walks argv: "--flag value" and "--flag=value".
class Args {
public:
    // Starts one before the first argument because next() advances before it reads: first = 1
    // skips the program name, first = 2 the subcommand as well.
    Args(int argc, char** argv, int first) : argc_(argc), argv_(argv), i_(first - 1) {}
    bool next() {
        if (++i_ >= argc_) return false;
        flag_ = argv_[i_];
        inline_.reset();
        // Split at the first '=' only: "--pg-dsn=host=db" gives the flag "--pg-dsn" and the value
        // "host=db". Arguments without the two dashes, such as "-h", stay whole.
        if (flag_.rfind("--", 0) == 0) {
            auto eq = flag_.find('=');
            if (eq != std::string::npos) {
                inline_ = flag_.substr(eq + 1);
                flag_.resize(eq);
            }
        }
        return true;
    }
    const std::string& flag() const { return flag_; }
    // A value after '=' comes first, even an empty one; otherwise the next argument is consumed as
    // it stands, so a value may begin with a dash. Call it at most once per flag: a second call
    // without '=' would swallow one more argument.
    bool value(std::string& dst, std::string& err) {
        if (inline_) {
            dst = *inline_;
            return true;
        }
        if (i_ + 1 >= argc_) {
            err = "missing value for " + flag_;
            return false;
        }
        dst = argv_[++i_];
        return true;
    }

private:
    int argc_;
    char** argv_;
    int i_;
    std::string flag_;
    // Optional, so that "--flag=" (an empty value) differs from "--flag" (the value follows).
    std::optional<std::string> inline_;
};

}  // namespace

std::string usage() {
    // Only the port is taken from its constant. The other defaults are written out in the text and
    // have to follow Options by hand, for example 33554432 for maxBody's 32u << 20.
    return "usage: pindra-dev-service [options]\n"
           "       pindra-dev-service env [--data-dir D] [--app ID]   (shell exports for pindra-data-cli)\n"
           "  --port N                 port on 127.0.0.1 (default " + std::to_string(kDefaultPort) +
           "; 0 = chosen by the OS)\n"
           "  --base-path P            prefix of the inner API, e.g. /force_innerapi\n"
           "  --data-dir D             what lasts between runs (default /var/lib/pindra-dev-service as root,\n"
           "                           else $XDG_STATE_HOME or ~/.local/state, /pindra-dev-service)\n"
           "  --engine E               auto (default): a private PostgreSQL cluster in the data directory when\n"
           "                           PostgreSQL is installed, else SQLite; postgresql; sqlite\n"
           "  --pg-dsn DSN             an external PostgreSQL server instead (libpq connection string without\n"
           "                           password: use PGPASSWORD, ~/.pgpass or --pg-dsn-file); the PG*\n"
           "                           variables (PGHOST, PGSERVICE, ...) select one as well\n"
           "  --pg-dsn-file F          read that connection string from a file (it may hold a password)\n"
           "  --pg-bin DIR             directory of initdb and postgres (default: the newest installed)\n"
           "  --access-secret S        secret the signed tokens are verified with\n"
           "  --access-secret-file F   read that secret from a file instead (default: DATA/access-secret,\n"
           "                           made on first start)\n"
           "  --accept-unverified-tokens  accept well-formed tokens without checking signatures\n"
           "  --api-key K              also accept this x-api-key (repeatable)\n"
           "  --max-body BYTES         largest request body accepted, chunked or not (default 33554432)\n"
           "  --mem0-host URL          host handed out by memory/provision (default: this service)\n"
           "  --mem0-quota N           number of apps that may be provisioned\n"
           "  --fault JSON             install a fault rule at start-up (repeatable)\n"
           "  --threads N              connection threads started up front (default 32; the PostgreSQL\n"
           "                           pool has as many connections, at most 64)\n"
           "  --max-connections N      connections served at once, a thread each (default 256);\n"
           "                           more wait for one to end\n"
           "  --header-timeout S       seconds a request head may take to arrive (default 10)\n"
           "  --body-timeout S         longest pause in seconds while a request body is read (default 10)\n"
           "  --send-log-id            answer inner-API calls with X-Qv-Logid and X-Request-Id\n"
           "  --quiet                  no access log on standard error\n"
           "  --verbose                access log lines show the start of each request body\n"
           "  --exit-on-stdin-eof      stop when standard input is closed\n"
           "  --version                print the version and exit\n";
}

// On --help or --version the rest of argv is not looked at, and the checks after the loop are
// skipped.
std::optional<Options> parseOptions(int argc, char** argv, std::string& err, bool& help) {
    Options o;
    help = false;
    Args args(argc, argv, 1);
    bool dsnOnCommandLine = false;
    while (args.next()) {
        const std::string& a = args.flag();
        std::string v;
        long long n = 0;
        // Every flag with a value goes through this; on false err is already set and the parse
        // ends.
        auto need = [&](std::string& dst) { return args.value(dst, err); };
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
            // The prefix ends up with a leading slash and no trailing one: "api/" becomes "/api",
            // and "/" becomes "", which serves at the root.
            if (!v.empty() && v.front() != '/') v = "/" + v;
            o.basePath = v;
        } else if (a == "--data-dir") {
            if (!need(o.dataDir)) return std::nullopt;
            // An empty dataDir stands for the default directory, so an empty argument is refused
            // instead of quietly selecting it.
            if (o.dataDir.empty()) { err = "--data-dir must not be empty"; return std::nullopt; }
        } else if (a == "--engine") {
            if (!need(o.engine)) return std::nullopt;
            if (o.engine != "auto" && o.engine != "postgresql" && o.engine != "sqlite") {
                err = "invalid --engine: " + o.engine + " (auto, postgresql or sqlite)";
                return std::nullopt;
            }
        } else if (a == "--access-secret") {
            if (!need(o.accessSecret)) return std::nullopt;
        } else if (a == "--access-secret-file") {
            if (!need(v)) return std::nullopt;
            auto text = readWholeFile(v);
            if (!text) { err = "cannot read --access-secret-file " + v; return std::nullopt; }
            // Editors and echo end a file with a line feed, which would otherwise become part of
            // the key.
            o.accessSecret = trimNewlines(*text);
            // An empty accessSecret means the secret kept in the data directory, so an empty file
            // must not pass for a chosen one.
            if (o.accessSecret.empty()) { err = "--access-secret-file " + v + " is empty"; return std::nullopt; }
        } else if (a == "--accept-unverified-tokens") {
            o.acceptUnverifiedTokens = true;
        } else if (a == "--api-key") {
            if (!need(v)) return std::nullopt;
            o.extraApiKeys.push_back(v);
        } else if (a == "--pg-dsn") {
            if (!need(o.pgDsn)) return std::nullopt;
            // dsnOnCommandLine follows the connection string in force, not whether the flag was
            // ever seen: a later --pg-dsn-file replaces the string and clears it.
            o.pgDsnGiven = dsnOnCommandLine = true;
        } else if (a == "--pg-dsn-file") {
            if (!need(v)) return std::nullopt;
            auto text = readWholeFile(v);
            if (!text) { err = "cannot read --pg-dsn-file " + v; return std::nullopt; }
            o.pgDsn = trimNewlines(*text);
            o.pgDsnGiven = true;
            dsnOnCommandLine = false;
        } else if (a == "--pg-bin") {
            if (!need(o.pgBin)) return std::nullopt;
        } else if (a == "--max-body") {
            if (!need(v)) return std::nullopt;
            // The upper limit is 2^40 bytes (1 TiB); the LL is needed because shifting an int that
            // far is undefined.
            if (!parseInt(v, 1, 1LL << 40, n)) { err = "invalid --max-body: " + v; return std::nullopt; }
            o.maxBody = static_cast<std::size_t>(n);
        } else if (a == "--mem0-host") {
            if (!need(o.mem0Host)) return std::nullopt;
        } else if (a == "--mem0-quota") {
            if (!need(v)) return std::nullopt;
            // 0 is a real quota that lets no new app be provisioned; leaving the flag out keeps
            // the optional empty, which means no limit.
            if (!parseInt(v, 0, 1 << 30, n)) { err = "invalid --mem0-quota: " + v; return std::nullopt; }
            o.mem0Quota = static_cast<int>(n);
        } else if (a == "--fault") {
            if (!need(v)) return std::nullopt;
            o.faults.push_back(v);
        } else if (a == "--threads") {
            if (!need(v)) return std::nullopt;
            if (!parseInt(v, 1, 1024, n)) { err = "invalid --threads: " + v; return std::nullopt; }
            o.threads = static_cast<int>(n);
        } else if (a == "--max-connections" || a == "--header-timeout" || a == "--body-timeout") {
            if (!need(v)) return std::nullopt;
            // These three share one branch: connections go up to 4096, the two timeouts up to 3600
            // seconds. The conditional below yields a reference to the field to set.
            if (!parseInt(v, 1, a == "--max-connections" ? 4096 : 3600, n)) { err = "invalid " + a + ": " + v; return std::nullopt; }
            (a == "--max-connections" ? o.maxConnections : a == "--header-timeout" ? o.headerTimeout : o.bodyTimeout) =
                static_cast<int>(n);
        } else if (a == "--send-log-id") {
            o.sendLogId = true;
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (a == "--exit-on-stdin-eof") {
            o.exitOnStdinEof = true;
        } else {
            err = "unknown argument: " + a;
            return std::nullopt;
        }
    }
    if (o.pgDsnGiven) {
        std::string bad;
        // The result means something only while bad is empty, so bad is looked at first.
        bool password = dsnHasPassword(o.pgDsn, bad);
        if (!bad.empty()) { err = "invalid PostgreSQL connection string: " + bad; return std::nullopt; }
        // Command lines are readable by every local user (ps, /proc).
        if (password && dsnOnCommandLine) {
            err = "--pg-dsn must not carry a password (command lines are visible to other users): "
                  "use --pg-dsn-file, PGPASSWORD or ~/.pgpass";
            return std::nullopt;
        }
        // "auto" and "postgresql" both go with an external server; only an explicit sqlite
        // contradicts it.
        if (o.engine == "sqlite") { err = "--engine sqlite does not take a PostgreSQL server"; return std::nullopt; }
    }
    return o;
}

std::string envUsage() {
    return "usage: pindra-dev-service env [--data-dir D] [--app ID]\n"
           "Prints the shell exports that let pindra-data-cli talk to the service running on the data\n"
           "directory D, as app ID (default dev_app):  eval \"$(pindra-dev-service env)\"\n";
}

// Works like parseOptions, but an empty --data-dir is let through here and means the default
// directory.
std::optional<EnvOptions> parseEnvOptions(int argc, char** argv, std::string& err, bool& help) {
    EnvOptions o;
    help = false;
    // Starts at 2, as argv[1] is the word "env".
    Args args(argc, argv, 2);
    while (args.next()) {
        const std::string& a = args.flag();
        if (a == "--help" || a == "-h") {
            help = true;
            return o;
        } else if (a == "--data-dir") {
            if (!args.value(o.dataDir, err)) return std::nullopt;
        } else if (a == "--app") {
            if (!args.value(o.app, err)) return std::nullopt;
            // Besides blanks this keeps out the characters that have a meaning of their own in a
            // URL.
            if (o.app.empty() || o.app.find_first_of("/?#% \t\n") != std::string::npos) {
                err = "invalid --app: an app ID is a non-empty word without / ? # % or spaces";
                return std::nullopt;
            }
        } else {
            err = "unknown argument: " + a;
            return std::nullopt;
        }
    }
    return o;
}

}  // namespace devsvc
