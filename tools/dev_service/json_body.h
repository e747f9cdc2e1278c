#pragma once
// The JSON bodies of requests, as the endpoints read them.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace devsvc {

// A JSON request body; nullopt and err set when it is not JSON or nested too deeply.
std::optional<nlohmann::json> parseBody(const std::string& body, std::string& err);
// Case-insensitive member lookup, exact name first.
const nlohmann::json* member(const nlohmann::json& obj, const std::string& name);

}  // namespace devsvc
