// Reads the documents the application stores: host records, host sync entries and
// snapshots, key records, remote project snapshots and text cache metadata. Each refuses
// with its own error or reads a value that writes back to a document reading as the same value.
#include <KelvoApp/Model/KelvoHostProfile.h>
#include <KelvoApp/Projects/KelvoRemoteProjectState.h>
#include <KelvoApp/Support/KelvoDecodingError.h>
#include <KelvoApp/Sync/KelvoHostSyncEntry.h>
#include <KelvoApp/Sync/KelvoHostSyncSnapshot.h>
#include <KelvoApp/Text/KelvoRemoteTextCacheError.h>
#include <KelvoApp/Text/KelvoRemoteTextDiskLevel.h>
#include <KelvoCore/Trust/KelvoKeyRecord.h>

#include <nlohmann/json.hpp>

#include "FuzzSupport.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace kelvo;
using fuzz::require;

// The stored host list: an array of records, each read on its own.
void hostRecords(std::string_view text)
{
    // With the last argument false, malformed text gives a discarded value instead of an
    // exception. That value is not an array, so the check below turns away broken text and other
    // JSON types alike.
    const nlohmann::json list = nlohmann::json::parse(text, nullptr, false);
    if (!list.is_array()) {
        return;
    }
    for (const nlohmann::json& element : list) {
        // The try sits inside the loop, so a refused record skips only itself and the elements
        // after it are still read.
        try {
            const KelvoHostProfile profile = KelvoHostProfile::fromJSON(element);
            // The record goes out to text and is parsed again, so the comparison also covers what
            // dumping and parsing do to its values.
            require(KelvoHostProfile::fromJSON(nlohmann::json::parse(profile.json().dump())) == profile,
                "a host record reads back as itself");
        } catch (const KelvoDecodingError&) {
        }
    }
}

// Tries the same text as a snapshot and as a single entry. Each has its own try block, so a
// refused snapshot does not keep the entry from being read.
void hostSync(std::string_view text)
{
    try {
        const KelvoHostSyncSnapshot snapshot = KelvoHostSyncSnapshot::fromJSON(text);
        require(KelvoHostSyncSnapshot::fromJSON(snapshot.json()) == snapshot, "a sync snapshot reads back as itself");
    } catch (const KelvoDecodingError&) {
    }
    // Malformed text is passed on as a discarded value, without a check here. The entry reader has
    // to cope with it, since an exception other than KelvoDecodingError would escape and end the
    // run.
    const nlohmann::json object = nlohmann::json::parse(text, nullptr, false);
    try {
        const KelvoHostSyncEntry entry = KelvoHostSyncEntry::fromJSON(object);
        require(KelvoHostSyncEntry::fromJSON(nlohmann::json::parse(entry.json().dump())) == entry,
            "a sync entry reads back as itself");
    } catch (const KelvoDecodingError&) {
    }
}

void keyRecord(std::string_view text)
{
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    // This reader reports a refusal as an empty result, not as an exception. The comparison below
    // is between optionals, so a second read that comes back empty fails it too.
    if (const auto record = KelvoKeyRecord::fromJSON(bytes)) {
        const std::string written = record->json();
        require(KelvoKeyRecord::fromJSON(std::vector<std::uint8_t>(written.begin(), written.end())) == record,
            "a key record reads back as itself");
    }
}

void remoteProjects(std::string_view text)
{
    if (const auto snapshot = KelvoRemoteWorkspaceSnapshot::decode(text)) {
        require(KelvoRemoteWorkspaceSnapshot::decode(snapshot->encoded()) == snapshot,
            "a project snapshot reads back as itself");
        const KelvoRemoteWorkspaceSnapshot normalized = snapshot->normalized();
        require(normalized.normalized() == normalized, "normalising twice changes nothing");
    }
}

// The cache lives in a private folder named by XDG_CACHE_HOME, removed when the run ends.
struct CacheFolder {
    // The path member is initialised before this body runs, although it is declared further down.
    // The final 1 replaces a value inherited from the environment.
    CacheFolder() { ::setenv("XDG_CACHE_HOME", path.c_str(), 1); }
    ~CacheFolder() { std::filesystem::remove_all(path); }
    // The process identifier keeps fuzzers running side by side out of each other's folders.
    const std::filesystem::path path
        = std::filesystem::temp_directory_path() / ("kelvo-json-fuzz-" + std::to_string(::getpid()));
};

void textCacheMetadata(fuzz::FuzzInput& input)
{
    // Built on the first call and kept for later inputs. It must come before the disk level, so
    // that the variable is already set when cache paths are worked out.
    static const CacheFolder folder;
    const KelvoRemoteTextDiskLevel disk(KelvoUUID::random());
    const std::string remotePath = "/etc/motd";
    const auto locations = disk.cacheURLs(remotePath);
    // Each stream is a temporary that closes at the end of its statement, so both files are
    // complete before they are read. The piece must be taken before the rest.
    std::ofstream(locations.metadata, std::ios::binary) << input.piece();
    std::ofstream(locations.content, std::ios::binary) << input.rest();
    try {
        if (const auto document = disk.readDiskDocument(remotePath, std::nullopt)) {
            disk.writeDiskMetadata(remotePath, *document);
            require(disk.readDiskDocument(remotePath, document->version) == document,
                "cache metadata reads back as itself");
        }
    } catch (const KelvoRemoteTextCacheError&) {
    }
    std::filesystem::remove_all(locations.metadata.parent_path());
}

} // namespace

// The first byte modulo 5 picks the reader: 7 gives 2, a key record. The text cache takes the
// input itself because it splits it into two files.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::FuzzInput input(data, size);
    switch (input.byte() % 5) {
    case 0: hostRecords(input.rest()); break;
    case 1: hostSync(input.rest()); break;
    case 2: keyRecord(input.rest()); break;
    case 3: remoteProjects(input.rest()); break;
    default: textCacheMetadata(input); break;
    }
    return 0;
}
