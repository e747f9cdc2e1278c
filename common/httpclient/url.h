#pragma once
// URL parsing, text form and query encoding with the rules our callers
// expect: schemes are lower-cased, a path is kept as written when it is a
// valid encoding, form-style query encoding with sorted pairs. How a URL is
// written goes here; which URL a request goes to, to http_client.cpp.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace pindra::httpclient::url {

struct URL {
    std::string Scheme;    // lower case
    std::string Opaque;    // "mailto:x" style remainder
    std::optional<std::string> User;  // raw user info (before "@")
    std::string Host;      // host[:port] as written (brackets kept)
    std::string RawPath;   // path as it goes on the wire (escaped form)
    bool ForceQuery = false;
    std::string RawQuery;
    std::string RawFragment;  // escaped form, without "#"

    // Host without port and brackets.
    std::string Hostname() const;
    // Decoded path (RawPath with %XX resolved).
    std::string Path() const;
    // Port text, "" when none.
    std::string Port() const;
    std::string String() const;
    // As String, with a password in the user info shown as "***": the form
    // for error texts, which end up in logs.
    std::string StringWithoutPassword() const;
    // Text without the fragment (what goes to the transport).
    std::string StringWithoutFragment() const;
};

// Errors read like: parse "http://a b": invalid character " " in host name
Result<URL> Parse(std::string_view raw);

// Form-style escaping: space as "+", unreserved kept, the rest %XX.
std::string QueryEscape(std::string_view s);
// Percent-decoding with "+" as space; nullopt on a bad escape.
std::optional<std::string> QueryUnescape(std::string_view s);

using Values = std::map<std::string, std::vector<std::string>>;
// Pairs that fail to decode are skipped.
Values ParseQuery(std::string_view rawQuery);
// Pairs sorted by name, joined with "&".
std::string Encode(const Values& v);

}  // namespace pindra::httpclient::url
