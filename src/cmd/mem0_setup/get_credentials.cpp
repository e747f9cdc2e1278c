/*
 * Asks the memory service to provision credentials for the app and prints them as JSON on standard
 * output. The handler sends a raw request and passes the status and body on; the mapping function
 * has them interpreted as one kind of answer, then either prints or returns an error. The handler
 * raises that error, so nothing is printed as a result on failure.
 */
#include "cmd/mem0_setup/get_credentials.h"

#include <cerrno>
#include <unistd.h>

#include "cmd/client.h"
#include "cmd/handlers.h"
#include "config/exit.h"
#include "httpclient/api.h"
#include "json/record.h"
#include "memory/credentials.h"
#include "types/endpoints.h"
#include "types/mem0.h"
#include "log/log.h"

namespace pindra::cmd {

namespace mem0_setup {

std::string formatResult(const std::string& host, const std::string& apiKey) {
    return json::write(types::GetCredentialsResult{host, apiKey}, true) + "\n";
}

void outputResult(const std::string& host, const std::string& apiKey) {
    log::writeStdout(formatResult(host, apiKey));
}

// Printing happens in here on the granted path, so an empty success means the result has already
// been written.
Result<> handleProvisionResponse(const config::Config&, int status, std::string_view body) {
    using Kind = memory::ProvisionAnswer::Kind;
    using config::CommandFailure;
    memory::ProvisionAnswer a = memory::readProvisionAnswer(status, body);
    switch (a.kind) {
        case Kind::Granted: outputResult(a.creds.host, a.creds.apiKey); return {};
        // The quota answer is shown as the service worded it.
        case Kind::QuotaExceeded: return CommandFailure::cli(1, a.quotaMessage, true).toError();
        case Kind::NoKey: return CommandFailure::cli(1, std::string(memory::kNoKeyMessage), false).toError();
        case Kind::AuthFailed: return CommandFailure::cli(1, std::string(memory::kAuthFailedMessage), true).toError();
        case Kind::Unavailable: return CommandFailure::cli(1, std::string(memory::kUnavailableMessage), true).toError();
        case Kind::Unexpected: break;
    }
    // Reached only through Unexpected; the raw body goes along with the error because no more
    // specific text fits.
    return CommandFailure::cli(1, memory::unexpectedStatusMessage(status), false, std::string(body)).toError();
}

}  // namespace mem0_setup

void runGetCredentials(const cli::Command& cmd, const std::vector<std::string>&) {
    CommandContext ctx = openCommand(cmd);
    httpclient::APIRequestConfig req;
    req.method = "POST";
    req.path = types::memoryProvisionPath(ctx.cfg.appId);
    httpclient::Outcome out = ctx.client->doRawRequest(req);
    // An HttpError for a status >= 400 is set aside: the status decides. A
    // read failure is ignored: whatever arrived is the answer.
    httpclient::ResponsePtr resp = httpclient::responseOf(out);
    // Without a response there is no status to judge, so this must end the command before resp is
    // dereferenced below.
    if (!resp) config::raise(config::CommandFailure::cli(1, "请求 memory-service 失败: " + out.error().text(), true));
    config::orRaise(mem0_setup::handleProvisionResponse(ctx.cfg, resp->statusCode, resp->receivedBody()));
}

}  // namespace pindra::cmd
