#pragma once
// A temporary directory removed (with its contents) when it goes out of scope.
#include <string>

namespace pindra::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path()/rel
    std::string join(const std::string& rel) const { return path_ + "/" + rel; }
    // Writes a file (creating parent directories); returns its full path.
    std::string write(const std::string& rel, const std::string& content, int mode = 0644) const;

private:
    std::string path_;
};

std::string readFile(const std::string& path);

}  // namespace pindra::testing
