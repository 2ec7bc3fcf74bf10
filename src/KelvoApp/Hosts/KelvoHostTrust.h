#pragma once

#include <KelvoApp/Model/KelvoHostProfile.h>
#include <KelvoCore/Support/KelvoUserDefaults.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kelvo {

// What this machine keeps of a saved host's identity: the SSH host key trusted on first use, or
// the Kelvo host's pinned certificates. A changed key is refused until the user forgets the kept
// one here; the next connection then trusts on first use again.
class KelvoHostTrust {
public:
    KelvoHostTrust(std::shared_ptr<KelvoUserDefaults> sshHostKeys, std::filesystem::path knownHostsFile);

    // The kept fingerprints ("SHA256:…"); empty when nothing is kept. Throws std::exception with
    // the reason when the store cannot be read.
    std::vector<std::string> fingerprints(const KelvoHostProfile& host) const;
    // Throws std::exception with the reason when the store cannot be written.
    void forget(const KelvoHostProfile& host) const;

private:
    std::shared_ptr<KelvoUserDefaults> sshHostKeys_;
    std::filesystem::path knownHostsFile_;
};

} // namespace kelvo
