/*
 * Points a run at the inner API and passes the identity in through environment variables. The two
 * file names are merely joined under `dir`; nothing here creates the files.
 */
#include "testlib/access_key.h"

namespace pindra::testing {

ProcessOptions accessKeyOptions(const TempDir& dir, const std::string& innerAPI, const AccessKey& id,
                                int timeoutSeconds) {
    ProcessOptions o;
    o.env["FORCE_AUTHN_INNERAPI_DOMAIN"] = innerAPI;
    o.env["FORCE_TOKEN_FILE_PATH"] = dir.join("no-token-file");
    o.env["FORCE_SECRETS_FILE_PATH"] = dir.join("no-secrets-file");
    o.env["FORCE_AUTHN_ACCESS_KEY"] = id.key;
    o.env["FORCE_AUTHN_ACCESS_SECRET"] = id.secret;
    o.timeoutSeconds = timeoutSeconds;
    return o;
}

}  // namespace pindra::testing
