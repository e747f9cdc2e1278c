/*
 * Joins and shortens paths purely as text: cleanPath splits at "/" and keeps a stack of elements,
 * from which ".." removes the last. The file system is not consulted, so ".." after a symbolic
 * link drops the link's name.
 */
#include "memory/paths.h"

#include <vector>

namespace pindra::memory {

std::string cleanPath(std::string_view path) {
    if (path.empty()) return ".";
    const bool rooted = path.front() == '/';
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view elem = path.substr(i, j - i);
        if (elem.empty() || elem == ".") {
            // nothing
        } else if (elem == "..") {
            // A ".." with nothing left to remove stays in a relative path and vanishes at the
            // root: "a/../../b" gives "../b", "/../b" gives "/b".
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back(elem);
            }
        } else {
            parts.push_back(elem);
        }
        i = j + 1;
    }
    std::string out;
    if (rooted) out.push_back('/');
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) out.push_back('/');
        out.append(parts[k]);
    }
    if (out.empty()) return ".";
    return out;
}

std::string joinPath(std::initializer_list<std::string_view> elems) {
    std::string joined;
    bool any = false;
    for (std::string_view e : elems) {
        if (e.empty()) continue;
        if (any) joined.push_back('/');
        joined.append(e);
        any = true;
    }
    if (!any) return "";
    return cleanPath(joined);
}

}  // namespace pindra::memory
