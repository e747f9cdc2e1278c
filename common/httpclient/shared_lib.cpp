/*
 * Opens libcurl and libcrypto at run time and hands out tables of typed function pointers. curl()
 * and crypto() work alike: a once-only block calls load() to fill an array by name, then casts
 * each entry into a static table. The `loaded` pointer is set only when that block has fully
 * succeeded; otherwise the stored `failure` text is copied to every caller.
 */
#include "httpclient/shared_lib.h"

#include <dlfcn.h>

#include <iterator>
#include <mutex>
#include <string>

namespace pindra::httpclient::lib {
namespace {

// Two steps are needed: PINDRA_STR expands its argument before PINDRA_STR2 quotes it. With one
// step the library name would end in the macro's own name instead of its value.
#define PINDRA_STR2(x) #x
#define PINDRA_STR(x) PINDRA_STR2(x)
// The run-time names of the libraries the headers belong to.
constexpr const char* kCurlName = "libcurl.so.4";
// Follows the OpenSSL headers used for the build: a version of 3 gives "libcrypto.so.3".
constexpr const char* kCryptoName = "libcrypto.so." PINDRA_STR(OPENSSL_SHLIB_VERSION);

std::string dlText() {
    // dlerror() clears its text when read, so it is read just once per failure.
    const char* e = ::dlerror();
    return e ? std::string(e) : std::string("unknown error");
}

// Opens `name` and resolves every entry of `names` into `slots`; the handle
// is never closed (the functions stay in use until the process ends).
template <size_t N>
bool load(const char* name, const char* const (&names)[N], void* (&slots)[N], std::string& error) {
    // RTLD_NOW makes unresolved dependencies fail here, where they can be reported, and not at
    // some later call.
    void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        error = std::string("cannot load ") + name + ": " + dlText();
        return false;
    }
    for (size_t i = 0; i < N; ++i) {
        ::dlerror();
        slots[i] = ::dlsym(handle, names[i]);
        // Slots before the missing name stay filled, so a caller must not use the array after
        // false.
        if (slots[i] == nullptr) {
            error = std::string("cannot load ") + name + ": missing " + names[i] + ": " + dlText();
            return false;
        }
    }
    return true;
}

template <class F>
F as(void* p) {
    return reinterpret_cast<F>(p);
}

}  // namespace

const Curl* curl(std::string& error) {
    static Curl table;
    static const Curl* loaded = nullptr;
    static std::string failure;
    static std::once_flag once;
    std::call_once(once, [] {
        // The order fixes the indices of `s` below; a new name needs its own assignment there.
        static const char* const names[] = {"curl_global_init", "curl_easy_init",     "curl_easy_setopt",
                                            "curl_easy_perform", "curl_easy_getinfo", "curl_easy_strerror",
                                            "curl_easy_cleanup", "curl_slist_append", "curl_slist_free_all"};
        void* s[std::size(names)] = {};
        // A normal return still marks the once flag as done, which is why a failed load is not
        // repeated.
        if (!load(kCurlName, names, s, failure)) return;
        table.globalInit = as<decltype(table.globalInit)>(s[0]);
        table.easyInit = as<decltype(table.easyInit)>(s[1]);
        table.easySetopt = as<decltype(table.easySetopt)>(s[2]);
        table.easyPerform = as<decltype(table.easyPerform)>(s[3]);
        table.easyGetinfo = as<decltype(table.easyGetinfo)>(s[4]);
        table.easyStrerror = as<decltype(table.easyStrerror)>(s[5]);
        table.easyCleanup = as<decltype(table.easyCleanup)>(s[6]);
        table.slistAppend = as<decltype(table.slistAppend)>(s[7]);
        table.slistFreeAll = as<decltype(table.slistFreeAll)>(s[8]);
        // Global set-up is not thread-safe in every build of libcurl: it
        // runs here, once, before any transfer.
        if (CURLcode rc = table.globalInit(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
            failure = std::string("cannot initialise ") + kCurlName + ": " + table.easyStrerror(rc);
            return;
        }
        loaded = &table;
    });
    // call_once makes the block's writes visible to every thread that returns from it, so these
    // reads need no lock.
    if (loaded == nullptr) error = failure;
    return loaded;
}

const Crypto* crypto(std::string& error) {
    static Crypto table;
    static const Crypto* loaded = nullptr;
    static std::string failure;
    static std::once_flag once;
    std::call_once(once, [] {
        static const char* const names[] = {"HMAC", "EVP_sha256", "RAND_bytes"};
        void* s[std::size(names)] = {};
        if (!load(kCryptoName, names, s, failure)) return;
        table.hmac = as<decltype(table.hmac)>(s[0]);
        table.evpSha256 = as<decltype(table.evpSha256)>(s[1]);
        table.randBytes = as<decltype(table.randBytes)>(s[2]);
        loaded = &table;
    });
    if (loaded == nullptr) error = failure;
    return loaded;
}

}  // namespace pindra::httpclient::lib
