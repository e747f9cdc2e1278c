#pragma once
// Command-line settings of the dev service.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace devsvc {

struct Options {
    std::string host = "127.0.0.1";
    int port = 0;                      // 0: the OS picks a free port
    std::string basePath;              // e.g. "/force_innerapi"; "" serves at the root
    std::string dataDir;               // SQLite files; "" = a temporary directory
    std::string accessSecret;          // HS256 key the signed tokens are checked with
    std::string pgDsn;                 // non-empty: PostgreSQL instead of SQLite
    std::size_t maxBody = 32u << 20;   // larger request bodies answer 413
    bool acceptUnverifiedTokens = false;  // accept well-formed tokens without checking the signature
    std::vector<std::string> extraApiKeys;  // x-api-key values accepted besides the token's access_key
    std::string mem0Host;              // host handed out by provision; "" = this service's /mem0
    std::optional<int> mem0Quota;      // number of apps that may be provisioned
    std::vector<std::string> faults;   // JSON fault rules installed at start-up
    int threads = 32;
    bool verbose = false;              // one stderr line per request
    bool sendLogId = false;            // add X-Qv-Logid / X-Request-Id to inner-API answers
    bool exitOnStdinEof = false;       // stop when standard input closes (parent died)
    bool printVersion = false;         // print the version and exit
};

// Parses argv. On a usage error returns std::nullopt and sets err; "--help" sets help;
// "--version" returns options with printVersion set.
std::optional<Options> parseOptions(int argc, char** argv, std::string& err, bool& help);
std::string usage();

}  // namespace devsvc
