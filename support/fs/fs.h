#pragma once
// File-system access with error texts in the conventional form
// "<op> <path>: <reason>", reason in lower case
// ("open /a/b: no such file or directory", "read /a: is a directory").
#include <string>
#include <sys/stat.h>

#include "util/byte_buffer.h"
#include "util/error.h"

namespace pindra::fs {

// errno as its conventional lower-case text ("permission denied").
std::string errnoText(int err);
// "<op> <path>: <errnoText(err)>"
Error pathError(const std::string& op, const std::string& path, int err);

Result<std::string> readFile(const std::string& path);
// Reads the whole file onto the end of `out`, straight into its storage.
// Room for the size the file has when opened (and one byte to see the end)
// is made at once, so a caller that reserved it gets no regrowth; a file
// that grows meanwhile is still read to its end. On failure `out` is as it
// was; error texts as readFile's.
Result<> appendFile(const std::string& path, ByteBuffer& out);
// Creates or truncates; mode applies to a new file.
Result<> writeFile(const std::string& path, const std::string& data, mode_t mode = 0644);
// Like `mkdir -p`; error texts as "mkdir /a/.openclaw: not a directory".
Result<> mkdirAll(const std::string& path, mode_t mode = 0755);
// stat() (following links) / lstat().
Result<struct stat> statPath(const std::string& path);
Result<struct stat> lstatPath(const std::string& path);

}  // namespace pindra::fs
