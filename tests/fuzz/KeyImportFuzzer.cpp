// Reads key files (raw Ed25519 seeds, OpenSSH, PKCS#1 and PKCS#8 as PEM or DER) and raw SSH
// wire encodings. An imported key rebuilds from its stored bytes to the same public key, and
// its public blob reads back as SSH wire strings.
#include <KelvoCore/Trust/KelvoIdentity.h>
#include <KelvoCore/Trust/KelvoIdentityImportError.h>
#include <KelvoCore/Trust/KelvoSSHWire.h>
#include <Tervex/Support/Base64.h>

#include "FuzzSupport.h"

namespace {

using namespace kelvo;
using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

void importKey(std::string_view file)
{
    const Bytes data = bytesOf(file);
    try {
        const KelvoIdentity identity = KelvoIdentity::importPrivateKey(data);
        const KelvoIdentity rebuilt(identity.rawRepresentation());
        fuzz::require(rebuilt.publicKeyBlob() == identity.publicKeyBlob(), "a stored key rebuilds to the same key");
        SSHWireReader blob(identity.publicKeyBlob());
        fuzz::require(!blob.readText().empty(), "the public blob names its key type");
    } catch (const KelvoIdentityImportError&) {
    }
}

// Reads whatever the input asks of the reader, in order.
void readWire(fuzz::FuzzInput& input)
{
    const Bytes data = bytesOf(input.piece());
    SSHWireReader reader(data);
    try {
        while (!input.empty()) {
            switch (input.byte() % 5) {
            case 0: reader.readUInt32(); break;
            case 1: reader.readString(); break;
            case 2: reader.readText(); break;
            case 3: reader.readPositiveMPInt(); break;
            default: reader.readRaw(static_cast<std::int64_t>(input.u16()) - 4); break;
            }
        }
    } catch (const KelvoIdentityImportError&) {
    }
}

void base64(std::string_view text)
{
    if (const auto decoded = tervex::base64Decode(text)) {
        fuzz::require(tervex::base64Decode(tervex::base64Encode(*decoded)) == decoded, "Base64 round-trips");
    }
    const Bytes bytes = bytesOf(text);
    fuzz::require(tervex::base64Decode(tervex::base64Encode(bytes)) == bytes, "Base64 round-trips");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::FuzzInput input(data, size);
    switch (input.byte() % 3) {
    case 0: importKey(input.rest()); break;
    case 1: readWire(input); break;
    default: base64(input.rest()); break;
    }
    return 0;
}
