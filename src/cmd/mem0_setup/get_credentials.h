#pragma once
// `mem0-setup get-credentials`: provisions the app's Mem0 credentials and
// prints them; every failure ends the command with an error record.
#include <string>
#include <string_view>

#include "config/config.h"

namespace pindra::cmd::mem0_setup {

// Maps the provision answer: prints the result, or returns the error record.
Result<> handleProvisionResponse(const config::Config& cfg, int status, std::string_view body);
// Writes {"host", "api_key"} indented by two spaces, and a line feed.
void outputResult(const std::string& host, const std::string& apiKey);
// The text outputResult writes.
std::string formatResult(const std::string& host, const std::string& apiKey);

}  // namespace pindra::cmd::mem0_setup
