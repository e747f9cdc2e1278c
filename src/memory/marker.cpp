/*
 * Records a migration by leaving a small timestamp file under the root, and tests for it with
 * stat. Writer and test both take the path from markerPath, so they cannot drift apart.
 */
#include "memory/marker.h"

#include <cstdio>
#include <sys/stat.h>

#include "memory/paths.h"
#include "fs/fs.h"

namespace pindra::memory {

std::string markerPath(const std::string& root) { return joinPath({root, ".openclaw", ".mem0-migrated"}); }

bool markerExists(const std::string& root) {
    struct stat st {};
    return ::stat(markerPath(root).c_str(), &st) == 0;
}

std::string formatRFC3339Local(std::time_t t) {
    struct tm local {};
    ::localtime_r(&t, &local);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
    std::string out = buf;
    long off = local.tm_gmtoff;
    if (off == 0) return out + "Z";
    // The sign is split off first so that both divisions work on a positive number: -12600 seconds
    // becomes '-' and 12600, printed as -03:30.
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, (off / 60) % 60);
    return out + buf;
}

Result<> writeMarker(const std::string& root) {
    std::string dir = joinPath({root, ".openclaw"});
    if (Result<> made = fs::mkdirAll(dir, 0755); made.failed()) return Error::wrap("创建 marker 目录失败: ", made.error());
    return fs::writeFile(markerPath(root), formatRFC3339Local(std::time(nullptr)) + "\n", 0644);
}

}  // namespace pindra::memory
