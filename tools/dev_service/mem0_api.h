#pragma once
// The Mem0 platform API below the service's Mem0 base path, for the Mem0
// clients (and the tool's uploads): "Authorization: Token <key>" with a key
// the service provisioned; the key's app is the tenant whose memories a call
// sees. Errors answer {"detail": ...}, except those of the HTTP layer
// (a body above --max-body), which answer as on every path.
#include <cstddef>
#include <memory>
#include <string>

#include <httplib.h>

#include "memory_store.h"

namespace devsvc {

// store is read when a call comes: it may be attached after registration.
void registerMem0Api(httplib::Server& server, const std::unique_ptr<MemoryStore>& store, const std::string& prefix,
                     std::size_t maxBody);

}  // namespace devsvc
