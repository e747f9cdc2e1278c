#pragma once
// Steps that more than one memory command runs, with the texts that differ
// between the commands passed in.
#include <optional>
#include <string>
#include <string_view>

#include "cmd/memory/common.h"

namespace pindra::cmd::memcmd {

// Plugin check ("check_plugin"); ends the run when the plugin directory is missing.
void checkPlugin(Run& run, std::string_view header);

// Provisioning ("get_credentials"); ends the run on failure.
memory::Credentials provisionCredentials(Run& run, std::string_view header);

// Writing the plugin entry ("write_config") unless openclaw.json already holds
// exactly the provisioned credentials; ends the run when the write fails.
struct WriteEntryTexts {
    std::string_view header;
    std::string_view readTag;        // tag of readExistingCredentials' line
    std::string_view successFormat;  // with one %d for the milliseconds
    std::string_view successDetail;
};
void writeEntryIfChanged(Run& run, const WriteEntryTexts& texts, const memory::Credentials& creds);

// Migration of the memory files ("migrate_memories"). Returns the migration
// status when files were uploaded, nothing when the migration was skipped.
struct MigrateTexts {
    std::string_view header;
    std::string_view markerPresentLine;
};
std::optional<std::string> migrateMemories(Run& run, const MigrateTexts& texts, const std::string& host,
                                           const std::string& apiKey, bool force);

// Marker after an upload ("write_marker"); a failure is recorded, not fatal.
void writeMarkerAfterUpload(Run& run, std::string_view header, const std::string& migrationStatus);

}  // namespace pindra::cmd::memcmd
