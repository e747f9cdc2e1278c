#pragma once
// Command-line settings of the dev service and of its `env` subcommand.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace devsvc {

// A fixed port, so that the Mem0 host handed out (and kept in openclaw.json)
// stays the same from one start to the next.
inline constexpr int kDefaultPort = 8790;

struct Options {
    std::string host = "127.0.0.1";
    int port = kDefaultPort;           // 0: the OS picks a free port
    std::string basePath;              // e.g. "/force_innerapi"; "" serves at the root
    std::string dataDir;               // "" = defaultDataDir()
    std::string engine = "auto";       // auto, postgresql or sqlite
    std::string accessSecret;          // HS256 key the signed tokens are checked with; "" = DATA/access-secret
    std::string pgDsn;                 // an external PostgreSQL server (libpq connection string)
    bool pgDsnGiven = false;           // --pg-dsn or --pg-dsn-file
    std::string pgBin;                 // directory of initdb and postgres; "" = found
    std::size_t maxBody = 32u << 20;   // larger request bodies answer 413
    bool acceptUnverifiedTokens = false;  // accept well-formed tokens without checking the signature
    std::vector<std::string> extraApiKeys;  // x-api-key values accepted besides the token's access_key
    std::string mem0Host;              // host handed out by provision; "" = this service's /mem0
    std::optional<int> mem0Quota;      // number of apps that may be provisioned
    std::vector<std::string> faults;   // JSON fault rules installed at start-up
    int threads = 32;                  // connection threads started up front
    int maxConnections = 256;          // connections served at once; more wait for a thread
    int headerTimeout = 10;            // seconds a request head may take to arrive
    int bodyTimeout = 10;              // longest pause, in seconds, while a body is read
    bool quiet = false;                // no access log
    bool verbose = false;              // access log lines show the start of each request body
    bool sendLogId = false;            // add X-Qv-Logid / X-Request-Id to inner-API answers
    bool exitOnStdinEof = false;       // stop when standard input closes (parent died)
    bool printVersion = false;         // print the version and exit
};

// Parses argv. On a usage error returns std::nullopt and sets err; "--help" sets help;
// "--version" returns options with printVersion set.
std::optional<Options> parseOptions(int argc, char** argv, std::string& err, bool& help);
std::string usage();

struct EnvOptions {
    std::string dataDir;           // "" = defaultDataDir()
    std::string app = "dev_app";
};
// `pindra-dev-service env [--data-dir D] [--app ID]`; argv[1] is "env".
std::optional<EnvOptions> parseEnvOptions(int argc, char** argv, std::string& err, bool& help);
std::string envUsage();

}  // namespace devsvc
