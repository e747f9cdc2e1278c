#pragma once
// The envelope of a successful SQL call, written as it is sent: an answer of
// 100k rows carries megabytes of "data" text, which a JSON tree would copy
// and walk again, and which even one more buffer would copy once more.
#include <vector>

#include <httplib.h>

#include "sql_engine.h"

namespace devsvc {

// 200 with {"status_code":"0","error_msg":"","data":{"results":[...]}},
// byte for byte as the envelope of ok() would write it. Each result's data
// must be UTF-8 (the engines write it so).
void sendSqlAnswer(httplib::Response& res, std::vector<StatementResult> results);

}  // namespace devsvc
