/*
 * Reads environment variables into strings of their own, treating an unset variable and an empty
 * one alike.
 */
#include "util/env.h"

#include <cstdlib>

namespace pindra {

std::string envValue(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::string(v) : std::string();
}

std::string envValueOr(const char* name, const std::string& fallback) {
    std::string v = envValue(name);
    return v.empty() ? fallback : v;
}

}  // namespace pindra
