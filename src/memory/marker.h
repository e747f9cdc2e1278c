#pragma once
// The migration marker: root/.openclaw/.mem0-migrated; only its existence counts.
#include <ctime>
#include <string>

#include "util/error.h"

namespace pindra::memory {

std::string markerPath(const std::string& root);

bool markerExists(const std::string& root);
// Writes the local time (RFC 3339, whole seconds) and a line feed.
// Directory failure: "创建 marker 目录失败: %w"; a write failure as is.
Result<> writeMarker(const std::string& root);

// RFC 3339 in local time: 2026-12-15T19:04:05+08:00, or ...Z at offset zero.
std::string formatRFC3339Local(std::time_t t);

}  // namespace pindra::memory
