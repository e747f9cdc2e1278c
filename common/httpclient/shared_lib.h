#pragma once
// libcurl and libcrypto are opened on first use instead of being linked:
// together with their dependencies they are some 35 shared libraries, whose
// loading and relocation would otherwise dominate every run, even one that
// only prints help or fails before reaching the network. A libcurl or
// libcrypto function that new code calls is added to the tables here.
#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <string>

namespace pindra::httpclient::lib {

// The libcurl functions the transport calls. <curl/curl.h> still provides
// the types and constants.
struct Curl {
    decltype(&::curl_global_init) globalInit;
    decltype(&::curl_easy_init) easyInit;
    decltype(&::curl_easy_setopt) easySetopt;
    decltype(&::curl_easy_perform) easyPerform;
    decltype(&::curl_easy_getinfo) easyGetinfo;
    decltype(&::curl_easy_strerror) easyStrerror;
    decltype(&::curl_easy_cleanup) easyCleanup;
    decltype(&::curl_slist_append) slistAppend;
    decltype(&::curl_slist_free_all) slistFreeAll;
};

// The libcrypto functions the signed-token code calls.
struct Crypto {
    decltype(&::HMAC) hmac;
    decltype(&::EVP_sha256) evpSha256;
    decltype(&::RAND_bytes) randBytes;
};

// Loads libcurl (and runs its global set-up) once per process; later calls
// return the same table. On failure returns nullptr and sets `error` to a
// text such as "cannot load libcurl.so.4: <reason>"; the load is not
// retried, later calls report the same failure.
const Curl* curl(std::string& error);

// Loads libcrypto once per process, as curl() does.
const Crypto* crypto(std::string& error);

}  // namespace pindra::httpclient::lib
