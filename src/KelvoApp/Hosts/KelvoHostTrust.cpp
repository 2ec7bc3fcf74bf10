/*
 * Looks up and removes the identity kept for a host, choosing the store by the host's connection
 * protocol. SSH hosts use the user defaults, keyed by an endpoint made from host and port; others
 * use the known hosts file. That file is opened anew on each call, so no pins are held in memory
 * between calls.
 */
#include <KelvoApp/Hosts/KelvoHostTrust.h>

#include <KelvoCore/SSH/KelvoSSHHostKeys.h>
#include <KelvoCore/Trust/KelvoKnownHosts.h>

namespace kelvo {

KelvoHostTrust::KelvoHostTrust(std::shared_ptr<KelvoUserDefaults> sshHostKeys, std::filesystem::path knownHostsFile)
    : sshHostKeys_(std::move(sshHostKeys))
    , knownHostsFile_(std::move(knownHostsFile))
{
}

std::vector<std::string> KelvoHostTrust::fingerprints(const KelvoHostProfile& host) const
{
    if (host.connectionProtocol == KelvoHostProtocol::ssh) {
        const auto kept = sshhostkeys::storedFingerprint(*sshHostKeys_, sshhostkeys::endpoint(host.host, host.port));
        // SSH keeps at most one fingerprint per endpoint, so the list has one entry or none.
        return kept ? std::vector<std::string>{*kept} : std::vector<std::string>{};
    }
    try {
        return KelvoKnownHosts(knownHostsFile_).pins(host.host, host.port);
    } catch (const KelvoKnownHostsError&) {
        // A host name that can never be pinned has nothing kept.
        return {};
    }
}

void KelvoHostTrust::forget(const KelvoHostProfile& host) const
{
    if (host.connectionProtocol == KelvoHostProtocol::ssh) {
        sshhostkeys::forget(*sshHostKeys_, sshhostkeys::endpoint(host.host, host.port));
        return;
    }
    KelvoKnownHosts(knownHostsFile_).forget(host.host, host.port);
}

} // namespace kelvo
