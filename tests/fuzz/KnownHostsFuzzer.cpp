// Verifies a certificate for a host against an arbitrary known-hosts file under both trust
// policies. verify never throws; a refusal leaves the file as it was; a certificate trusted on
// first use is trusted strictly afterwards.
#include <KelvoCore/Trust/KelvoKnownHosts.h>

#include "FuzzSupport.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using namespace kelvo;

std::string contentsOf(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A private folder for the file, removed when the run ends.
struct Folder {
    Folder() { std::filesystem::create_directories(path); }
    ~Folder() { std::filesystem::remove_all(path); }
    const std::filesystem::path path
        = std::filesystem::temp_directory_path() / ("kelvo-known-hosts-fuzz-" + std::to_string(::getpid()));
};

const std::filesystem::path& knownHostsFile()
{
    static const Folder folder;
    static const std::filesystem::path file = folder.path / "known_hosts";
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::FuzzInput input(data, size);
    const std::uint16_t port = input.u16();
    const std::string host(input.piece());
    const std::string_view certificateText = input.piece();
    const std::vector<std::uint8_t> certificate(certificateText.begin(), certificateText.end());
    const std::string file(input.rest());
    const std::filesystem::path& path = knownHostsFile();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << file;
    }
    KelvoKnownHosts knownHosts(path);
    if (!knownHosts.verify(host, port, certificate, KelvoHostTrustPolicy::strict)) {
        fuzz::require(knownHosts.lastError().has_value(), "a refusal gives its reason");
        fuzz::require(contentsOf(path) == file, "a refusal leaves the file as it was");
    }
    if (knownHosts.verify(host, port, certificate, KelvoHostTrustPolicy::acceptNew)) {
        fuzz::require(knownHosts.verify(host, port, certificate, KelvoHostTrustPolicy::strict),
            "a trusted certificate stays trusted");
    } else {
        fuzz::require(contentsOf(path) == file, "a refusal leaves the file as it was");
    }
    return 0;
}
