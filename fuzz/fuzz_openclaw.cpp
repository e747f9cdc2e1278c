// openclaw.json reading and the Mem0 plug-in extractors. Properties: the
// entry we would write back carries the extracted host and key unchanged;
// masking API keys in a copy leaves the configuration read unchanged.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_common.h"
#include "json/value.h"
#include "memory/openclaw.h"
#include "fs/fs.h"

using namespace pindra;

namespace {

const std::string& scratchPath() {
    static const std::string path = [] {
        char tmpl[] = "/tmp/fuzz-openclaw-XXXXXX";
        int fd = ::mkstemp(tmpl);
        if (fd < 0) std::abort();
        ::close(fd);
        std::atexit([] { ::unlink(scratchPath().c_str()); });
        return std::string(tmpl);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!fs::writeFile(scratchPath(), std::string(text), 0600)) std::abort();
    auto cfg = memory::readConfig(scratchPath());
    if (!cfg.ok()) {
        fuzzcheck::check(cfg.error().text().rfind("解析 openclaw.json 失败: ", 0) == 0, "unexpected error",
                         cfg.error().text());
        return 0;
    }
    fuzzcheck::check(cfg->isObject(), "configuration is not an object");
    auto [host, key] = memory::extractMem0Credentials(*cfg);
    (void)memory::extractMem0Enabled(*cfg);
    (void)memory::redactValue(std::string(text));
    // Masking a copy leaves the configuration as it was read (copies share
    // their containers until one is changed).
    const std::string before = json::write(*cfg);
    json::Value masked = *cfg;
    memory::redactMapKeys(masked);
    fuzzcheck::check(json::write(*cfg) == before, "masking a copy changed the original", before);

    if (fuzzcheck::validUTF8(host) && fuzzcheck::validUTF8(key)) {
        std::string entry = memory::mem0EntryJSON({host, key}, true);
        auto back = json::parseValue(entry);
        fuzzcheck::check(back.ok(), "written entry does not parse", entry);
        const json::Value* config = back->find("config");
        fuzzcheck::check(config != nullptr && config->find("host") != nullptr && config->find("apiKey") != nullptr,
                         "written entry lacks host or key", entry);
        fuzzcheck::check(config->find("host")->asString() == host && config->find("apiKey")->asString() == key,
                         "written entry changed host or key", entry);
    }
    return 0;
}
