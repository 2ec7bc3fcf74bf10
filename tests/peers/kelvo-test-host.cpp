// kelvo-test-host: the test host as a program, for end-to-end tests and for trying the
// application on one machine. Listens on loopback only, runs real shells on pseudo-terminals
// and keeps them while clients come and go. Its certificate is kept in the state folder, so
// the pin a client made stays valid across restarts.
#include "peers/KelvoTestHost.h"
#include "peers/TestCertificate.h"
#include "peers/TestQUICServer.h"

#include <KelvoCore/Trust/KelvoKnownHosts.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kelvo::test::TestCertificate;

struct Arguments {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;
    fs::path state;
    fs::path authorizedKeys;
    std::string shell;
    long lifetimeSeconds = 3600;
    bool legacy = false;
    bool semantic = false;
    kelvo::test::KelvoTestHost::Stall stall = kelvo::test::KelvoTestHost::Stall::none;
};

void usage()
{
    std::cerr << "usage: kelvo-test-host --state DIR --authorized-keys FILE [--port N] [--address 127.0.0.1|::1]\n"
                 "                       [--shell PROGRAM] [--lifetime SECONDS] [--legacy] [--semantic]\n"
                 "                       [--stall login|requests|attachments]\n";
}

std::optional<Arguments> parse(int argc, char** argv)
{
    Arguments arguments;
    const char* shell = std::getenv("SHELL");
    arguments.shell = shell && *shell ? shell : "/bin/sh";
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        try {
            if (option == "--legacy") {
                arguments.legacy = true;
            } else if (option == "--semantic") {
                arguments.semantic = true;
            } else if (!hasValue) {
                return std::nullopt;
            } else if (option == "--port") {
                const long port = std::stol(argv[++i]);
                if (port < 0 || port > 65535)
                    return std::nullopt;
                arguments.port = static_cast<std::uint16_t>(port);
            } else if (option == "--address") {
                arguments.address = argv[++i];
            } else if (option == "--state") {
                arguments.state = argv[++i];
            } else if (option == "--authorized-keys") {
                arguments.authorizedKeys = argv[++i];
            } else if (option == "--shell") {
                arguments.shell = argv[++i];
            } else if (option == "--stall") {
                const std::string stall = argv[++i];
                if (stall == "login")
                    arguments.stall = kelvo::test::KelvoTestHost::Stall::login;
                else if (stall == "requests")
                    arguments.stall = kelvo::test::KelvoTestHost::Stall::requests;
                else if (stall == "attachments")
                    arguments.stall = kelvo::test::KelvoTestHost::Stall::attachments;
                else
                    return std::nullopt;
            } else if (option == "--lifetime") {
                arguments.lifetimeSeconds = std::stol(argv[++i]);
            } else {
                return std::nullopt;
            }
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    if (arguments.state.empty() || arguments.authorizedKeys.empty() || arguments.lifetimeSeconds <= 0)
        return std::nullopt;
    return arguments;
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writePrivateFile(const fs::path& path, const std::string& contents)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

std::vector<std::uint8_t> derOf(const std::string& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!certificate)
        throw std::runtime_error("the stored certificate cannot be read");
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    X509_free(certificate);
    if (length <= 0)
        throw std::runtime_error("the stored certificate cannot be encoded");
    std::vector<std::uint8_t> bytes(der, der + length);
    OPENSSL_free(der);
    return bytes;
}

// The certificate of earlier runs, or a new one kept for later runs.
TestCertificate certificateIn(const fs::path& state)
{
    const fs::path certificatePath = state / "certificate.pem";
    const fs::path keyPath = state / "private-key.pem";
    if (fs::exists(certificatePath) && fs::exists(keyPath)) {
        TestCertificate certificate;
        certificate.certificatePEM = readFile(certificatePath);
        certificate.privateKeyPEM = readFile(keyPath);
        certificate.der = derOf(certificate.certificatePEM);
        return certificate;
    }
    TestCertificate certificate = TestCertificate::generate();
    writePrivateFile(keyPath, certificate.privateKeyPEM);
    writePrivateFile(certificatePath, certificate.certificatePEM);
    return certificate;
}

} // namespace

int main(int argc, char** argv)
{
    const std::optional<Arguments> arguments = parse(argc, argv);
    if (!arguments) {
        usage();
        return 2;
    }
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    try {
        fs::create_directories(arguments->state / "files");
        fs::permissions(arguments->state, fs::perms::owner_all, fs::perm_options::replace);
        const TestCertificate certificate = certificateIn(arguments->state);
        kelvo::test::KelvoTestHost host(arguments->state / "files");
        host.allowKeysFrom(arguments->authorizedKeys);
        host.runShells({arguments->shell, "-i"});
        host.setLegacyServer(arguments->legacy);
        host.serveSemanticState(arguments->semantic);
        host.setStall(arguments->stall);
        kelvo::test::TestQUICServer::Options options;
        options.address = arguments->address;
        options.port = arguments->port;
        options.lifetime = std::chrono::seconds(arguments->lifetimeSeconds);
        kelvo::test::TestQUICServer server(
            certificate, [&host](std::shared_ptr<kelvo::KelvoQUICStream> stream) { return host.serve(std::move(stream)); },
            options);
        const std::string fingerprint = kelvo::KelvoKnownHosts::fingerprint(certificate.der);
        const std::string hostKey = "[" + arguments->address + "]:" + std::to_string(server.port());
        std::cout << "listening " << arguments->address << " " << server.port() << "\n"
                  << "certificate " << fingerprint << "\n"
                  << "known_hosts " << hostKey << " x509-cert-sha256 " << fingerprint << "\n"
                  << std::flush;
        timespec lifetime{arguments->lifetimeSeconds, 0};
        while (sigtimedwait(&stopSignals, nullptr, &lifetime) < 0 && errno == EINTR) {
        }
    } catch (const std::exception& error) {
        std::cerr << "kelvo-test-host: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
