/*
 * Exercises `KelvoKnownHosts` against real files and compares the exact bytes it leaves behind.
 * Most tests arrange a pin file in a temporary directory, call `verify` with a host, port,
 * certificate and policy, then look at the result, `lastError` and the file text. The file is the
 * only state stores share, so a second store on the same path sees what the first one pinned.
 * Later tests race threads and processes on one file, vary ownership and modes, and remove pins
 * with `forget`.
 */
#include "IdentityTestSupport.h"

#include <KelvoCore/Trust/KelvoKnownHosts.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <thread>

using namespace kelvo;
using namespace identity_test;

namespace {

// The two arrays differ only in their last byte, which is enough to give them different SHA-256
// fingerprints.
const Bytes certificateA{0x30, 0x82, 0x01, 0x0A, 'a'};
const Bytes certificateB{0x30, 0x82, 0x01, 0x0A, 'b'};

class KnownHostsTest : public ::testing::Test {
protected:
    // The fixture does not create the `Kelvo` folder, so a test can tell whether the store made
    // it.
    std::filesystem::path file() const { return directory / "Kelvo" / "known_hosts"; }

    // Builds the exact text of one pin. The key must already be in canonical form: `[h]:22` gives
    // `[h]:22 x509-cert-sha256 SHA256:...` and a line feed. The fingerprint comes from the class
    // under test, so its own format is checked separately against openssl.
    std::string line(const std::string& key, const Bytes& certificate) const
    {
        return key + " x509-cert-sha256 " + KelvoKnownHosts::fingerprint(certificate) + "\n";
    }

    void givenFile(const std::string& contents) const
    {
        std::filesystem::create_directories(file().parent_path());
        writeText(file(), contents);
    }

    // GoogleTest makes a new fixture object for each test, so no pins carry over from one test to
    // the next.
    TemporaryDirectory directory;
};

} // namespace

TEST(KnownHostsFingerprintTest, IsUnpaddedBase64OfSHA256)
{
    TemporaryDirectory directory;
    // The expected value comes from the openssl command line tool, independently of the code under
    // test. DER output matters because the digest is taken over the raw file bytes.
    auto made = run("openssl req -x509 -newkey ed25519 -nodes -subj /CN=kelvo-test -days 1 -keyout "
        + quoted(directory / "key.pem") + " -outform DER -out " + quoted(directory / "cert.der"));
    ASSERT_EQ(made.status, 0) << made.output;
    auto digest = run("openssl dgst -sha256 -binary " + quoted(directory / "cert.der") + " | openssl base64 -A");
    ASSERT_EQ(digest.status, 0);
    // A SHA-256 digest is 32 bytes, which base64 turns into 43 characters and one `=`. Cutting at
    // the `=` leaves the unpadded form.
    std::string expected = digest.output.substr(0, digest.output.find('='));

    std::string fingerprint = KelvoKnownHosts::fingerprint(readBytes(directory / "cert.der"));
    EXPECT_EQ(fingerprint, "SHA256:" + expected);
    for (const Bytes& certificate : {Bytes{}, Bytes{1}, Bytes(1000, 0xEE)}) {
        std::string other = KelvoKnownHosts::fingerprint(certificate);
        // The length does not depend on the input, even an empty one: 7 characters of `SHA256:`
        // plus 43 of base64 make 50.
        EXPECT_EQ(other.size(), 50u);
        EXPECT_EQ(other.find('='), std::string::npos);
    }
}

TEST_F(KnownHostsTest, FirstUseIsPinnedUnderAcceptNewOnly)
{
    KelvoKnownHosts strict(file());
    EXPECT_FALSE(strict.verify("example.com", 443, certificateA, KelvoHostTrustPolicy::strict));
    EXPECT_EQ(strict.lastError(), "unknown Kelvo host [example.com]:443, certificate " + KelvoKnownHosts::fingerprint(certificateA));
    // Checking the folder rather than the file shows that a strict refusal does not even prepare a
    // place for pins.
    EXPECT_FALSE(std::filesystem::exists(file().parent_path()));

    KelvoKnownHosts store(file());
    EXPECT_TRUE(store.verify("example.com", 443, certificateA, KelvoHostTrustPolicy::acceptNew));
    EXPECT_FALSE(store.lastError());
    EXPECT_EQ(readText(file()), line("[example.com]:443", certificateA));

    // Known now: both policies pass, and nothing is written again.
    struct stat before { };
    stat(file().c_str(), &before);
    // This store was built, and had already refused the host, before the file existed. It passes
    // now only because `verify` sees the pin another store has since written.
    EXPECT_TRUE(strict.verify("example.com", 443, certificateA, KelvoHostTrustPolicy::strict));
    EXPECT_FALSE(strict.lastError());
    EXPECT_TRUE(store.verify("example.com", 443, certificateA, KelvoHostTrustPolicy::acceptNew));
    struct stat after { };
    stat(file().c_str(), &after);
    // Replacing the file with a freshly written one would give the path a different inode.
    EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(KnownHostsTest, ChangedCertificateIsRefusedUnderBothPolicies)
{
    const Bytes certificateC{'c'};
    // The pins of `[h]:22` are not adjacent, so the search has to go on past the first match.
    // `certificateB` is pinned for port 23 only, which must not help it on port 22.
    std::string contents = line("[h]:22", certificateA) + line("[h]:23", certificateB) + line("[h]:22", certificateC);
    givenFile(contents);
    KelvoKnownHosts store(file());
    // The message lists every pin of the key in file order, then the fingerprint that was
    // presented.
    std::string expected = "host certificate changed for [h]:22: expected " + KelvoKnownHosts::fingerprint(certificateA)
        + " or " + KelvoKnownHosts::fingerprint(certificateC) + ", got " + KelvoKnownHosts::fingerprint(certificateB);
    for (auto policy : {KelvoHostTrustPolicy::acceptNew, KelvoHostTrustPolicy::strict}) {
        EXPECT_FALSE(store.verify("h", 22, certificateB, policy));
        EXPECT_EQ(store.lastError(), expected);
    }
    EXPECT_EQ(readText(file()), contents);
    // Either pin of the key passes, and a success clears the last error.
    EXPECT_TRUE(store.verify("h", 22, certificateC, KelvoHostTrustPolicy::strict));
    EXPECT_FALSE(store.lastError());
    EXPECT_TRUE(store.verify("h", 22, certificateA, KelvoHostTrustPolicy::strict));
    // The port is part of the key.
    EXPECT_TRUE(store.verify("h", 24, certificateB, KelvoHostTrustPolicy::acceptNew));
    EXPECT_EQ(readText(file()), contents + line("[h]:24", certificateB));
}

TEST_F(KnownHostsTest, HostsAreCanonical)
{
    // Each pair is the host as given and the key expected in the file. Surrounding whitespace and
    // dots go, letters are lowered beyond ASCII too, and IPv6 addresses take their shortest form.
    // A host of dots alone becomes the empty name and is still accepted. The last pair passes
    // explicit lengths, 9 and 13, because a plain literal would stop at the embedded NUL.
    const std::pair<std::string, std::string> cases[] = {
        {"EXAMPLE.com.", "[example.com]:7"},
        {"  host \n", "[host]:7"},
        {"..Host..", "[host]:7"},
        {"...", "[]:7"},
        {"ÄRGER.Example", "[ärger.example]:7"},
        {"127.0.0.1", "[127.0.0.1]:7"},
        {"0:0::1", "[::1]:7"},
        {"::1", "[::1]:7"},
        {"2001:DB8:0:0:0:0:0:1", "[2001:db8::1]:7"},
        {"::FFFF:1.2.3.4", "[::ffff:1.2.3.4]:7"},
        {"FE80::1%ETH0", "[fe80::1%eth0]:7"},
        {std::string("1.2.3.4\0X", 9), std::string("[1.2.3.4\0x]:7", 13)},
    };
    for (const auto& [host, key] : cases) {
        // Starting without a file makes each host a first use, so the whole file must equal the
        // single expected line.
        std::filesystem::remove_all(file().parent_path());
        KelvoKnownHosts store(file());
        EXPECT_TRUE(store.verify(host, 7, certificateA, KelvoHostTrustPolicy::acceptNew)) << host;
        EXPECT_EQ(readText(file()), line(key, certificateA)) << host;
    }
}

TEST_F(KnownHostsTest, InvalidHostsAreRefused)
{
    // Whitespace, line breaks and `#` have a meaning in the file format, so a host containing them
    // could not be stored as one key. Unicode spaces and separators count as well, and the last
    // entry is not valid UTF-8. Unlike `...`, a host that is empty or only whitespace is refused.
    for (std::string host : {"", "   ", "\n", "a b", "a\tb", "a\nb", "a#b", "#", "a\u00A0b", "a\u2028b", "\xC3\x28"}) {
        KelvoKnownHosts store(file());
        // `acceptNew` would pin any valid unknown host, so a refusal here can only come from the
        // name itself.
        EXPECT_FALSE(store.verify(host, 1, certificateA, KelvoHostTrustPolicy::acceptNew)) << host;
        EXPECT_EQ(store.lastError(), "invalid host name") << host;
    }
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(KnownHostsTest, ParsesOnlyWellFormedPinLines)
{
    std::string print = KelvoKnownHosts::fingerprint(certificateA);
    // Fields are separated by runs of spaces, not tabs, and anything after the fingerprint is
    // ignored. Besides CR and LF, the vertical tab, form feed, U+0085, U+2028 and U+2029 also end
    // a line. Keys are compared as written: `[H]:1` is not lowered when read, so it does not match
    // the canonical `[h]:1`.
    const std::pair<std::string, bool> cases[] = {
        {"[h]:1 x509-cert-sha256 " + print + "\r\n", true},
        {"   [h]:1   x509-cert-sha256    " + print + "   ", true},
        {"[h]:1 x509-cert-sha256 " + print + " extra fields here\n", true},
        {"# comment\r\n[h]:1 x509-cert-sha256 " + print, true},
        {"[x]:1 x509-cert-sha256 other\u2028[h]:1 x509-cert-sha256 " + print + "\u2029", true},
        {"[x]:1 x509-cert-sha256 other\v\f\u0085[h]:1 x509-cert-sha256 " + print, true},
        {"[h]:1\tx509-cert-sha256\t" + print + "\n", false},
        {"[h]:1 ssh-ed25519 " + print + "\n", false},
        {"[h]:1 x509-cert-sha256\n", false},
        {"[H]:1 x509-cert-sha256 " + print + "\n", false},
        {"#[h]:1 x509-cert-sha256 " + print + "\n", false},
    };
    for (const auto& [contents, pinned] : cases) {
        givenFile(contents);
        KelvoKnownHosts store(file());
        // Under `strict`, a line that is not recognised shows up as a refusal. `acceptNew` would
        // pin the host and return true either way.
        EXPECT_EQ(store.verify("h", 1, certificateA, KelvoHostTrustPolicy::strict), pinned) << contents;
    }
}

TEST_F(KnownHostsTest, AppendsKeepOtherLinesAndEndWithLineFeed)
{
    // The second string is what must precede the new pin. A last line without an ending gains a
    // line feed, an empty file gains no blank line, and CRLF endings and lines that do not parse
    // stay byte for byte.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"# mine", "# mine\n"},
        {"# mine\r\n[x]:1\tx509-cert-sha256\tz\r\n", "# mine\r\n[x]:1\tx509-cert-sha256\tz\r\n"},
    };
    for (const auto& [before, kept] : cases) {
        givenFile(before);
        KelvoKnownHosts store(file());
        EXPECT_TRUE(store.verify("new", 2, certificateB, KelvoHostTrustPolicy::acceptNew));
        EXPECT_EQ(readText(file()), kept + line("[new]:2", certificateB));
    }
}

TEST_F(KnownHostsTest, FileErrorsRefuseWithTheirReason)
{
    // A folder where the file should be (root can read any file, so permissions cannot show this).
    std::filesystem::create_directories(file());
    KelvoKnownHosts store(file());
    EXPECT_FALSE(store.verify("h", 1, certificateA, KelvoHostTrustPolicy::acceptNew));
    ASSERT_TRUE(store.lastError());
    EXPECT_NE(store.lastError()->find(file().string()), std::string::npos) << *store.lastError();
    // The folder has to go before `givenFile` can create a regular file at the same path.
    std::filesystem::remove(file());

    // The bytes FF FE are not valid UTF-8. The file is refused as a whole and left untouched,
    // rather than having a new pin appended for the host.
    givenFile("[h]:1 x509-cert-sha256 \xFF\xFE\n");
    EXPECT_FALSE(store.verify("h", 1, certificateA, KelvoHostTrustPolicy::acceptNew));
    ASSERT_TRUE(store.lastError());
    EXPECT_NE(store.lastError()->find("UTF-8"), std::string::npos);
    EXPECT_EQ(readText(file()), "[h]:1 x509-cert-sha256 \xFF\xFE\n");

    // The folder cannot be created under a plain file.
    writeText(directory / "plain", "x");
    KelvoKnownHosts blocked(directory / "plain" / "Kelvo" / "known_hosts");
    EXPECT_FALSE(blocked.verify("h", 1, certificateA, KelvoHostTrustPolicy::acceptNew));
    EXPECT_TRUE(blocked.lastError());
}

TEST_F(KnownHostsTest, BareFileNameIsPinnedInTheWorkingDirectory)
{
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(directory.path());
    // A bare name has an empty parent path, so there is no folder to create or inspect by name.
    KelvoKnownHosts store("known_hosts");
    bool trusted = store.verify("h", 1, certificateA, KelvoHostTrustPolicy::acceptNew);
    // The working directory belongs to the whole process, so the results are saved and the
    // directory restored before anything is asserted.
    std::optional<std::string> reason = store.lastError();
    std::filesystem::current_path(previous);
    EXPECT_TRUE(trusted) << reason.value_or("");
    EXPECT_EQ(readText(directory / "known_hosts"), line("[h]:1", certificateA));
}

TEST_F(KnownHostsTest, DefaultFileFollowsXDGDataHome)
{
    {
        ScopedEnvironment dataHome("XDG_DATA_HOME", directory.path().c_str());
        EXPECT_EQ(KelvoKnownHosts::defaultFileURL(), directory / "Kelvo" / "known_hosts");
    }
    // The XDG rules require an absolute path, so a relative value is ignored and the default
    // `.local/share` under `HOME` applies.
    ScopedEnvironment dataHome("XDG_DATA_HOME", "relative");
    ScopedEnvironment home("HOME", directory.path().c_str());
    EXPECT_EQ(KelvoKnownHosts::defaultFileURL(), directory.path() / ".local/share/Kelvo/known_hosts");
}

// Each store is the one the application makes for one connection attempt.
TEST_F(KnownHostsTest, ConcurrentFirstConnectionsInOneProcessKeepEveryPin)
{
    constexpr int hostsPerThread = 25;
    // Each thread pins its own names, `a0` to `a24` or `b0` to `b24`, so both keep adding to one
    // file without ever sharing a key. If one writer overwrote the other's addition, both `verify`
    // calls could still succeed; the loss would only show in the later check.
    auto connect = [&](char prefix) {
        for (int i = 0; i < hostsPerThread; ++i) {
            KelvoKnownHosts store(file());
            EXPECT_TRUE(store.verify(std::string(1, prefix) + std::to_string(i), 443, certificateA,
                KelvoHostTrustPolicy::acceptNew));
        }
    };
    std::thread first(connect, 'a');
    std::thread second(connect, 'b');
    first.join();
    second.join();
    // The check runs after both joins and under `strict`, so a lost pin fails instead of being
    // quietly added again.
    KelvoKnownHosts check(file());
    for (char prefix : {'a', 'b'}) {
        for (int i = 0; i < hostsPerThread; ++i)
            EXPECT_TRUE(check.verify(std::string(1, prefix) + std::to_string(i), 443, certificateA, KelvoHostTrustPolicy::strict));
    }
}

TEST_F(KnownHostsTest, ConcurrentFirstConnectionsInTwoProcessesKeepEveryPin)
{
    constexpr int hostsPerProcess = 25;
    std::vector<pid_t> children;
    for (char prefix : {'a', 'b'}) {
        // After `fork` the processes no longer share memory, so a mutex inside one of them could
        // not order the writes. Keeping all 50 pins takes coordination through the file system.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int failures = 0;
            for (int i = 0; i < hostsPerProcess; ++i) {
                KelvoKnownHosts store(file());
                // Failures are counted because a GoogleTest expectation recorded in the child
                // would never reach the parent.
                failures += !store.verify(std::string(1, prefix) + std::to_string(i), 443, certificateA,
                    KelvoHostTrustPolicy::acceptNew);
            }
            // `_exit` ends the child here, so it neither goes on to run the remaining tests nor
            // runs exit handlers inherited from the parent.
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The exit code only means something if the child ended normally, so one killed by a
        // signal fails as well.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    KelvoKnownHosts check(file());
    for (char prefix : {'a', 'b'}) {
        for (int i = 0; i < hostsPerProcess; ++i)
            EXPECT_TRUE(check.verify(std::string(1, prefix) + std::to_string(i), 443, certificateA, KelvoHostTrustPolicy::strict))
                << prefix << i;
    }
}

// Pins decide whom the user trusts, so they count only from a file that no other account can
// change: neither the file nor a folder above it may belong to another account or be writable
// by others. Each case holds the pin of the certificate presented, and is refused by name.
TEST_F(KnownHostsTest, PinsOthersCouldHaveWrittenAreNotTrusted)
{
    // Giving a file to another account needs privileges, so the cases that call `chown` are
    // skipped for ordinary users.
    const bool root = geteuid() == 0;
    const uid_t other = 65534;
    struct Case {
        const char* name;
        bool needsRoot;
        std::function<std::filesystem::path(const std::filesystem::path&)> arrange; // the file the store reads
    };
    const auto pinned = [&](const std::filesystem::path& path) {
        std::filesystem::create_directories(path.parent_path());
        writeText(path, line("[h]:1", certificateA));
        return path;
    };
    const std::vector<Case> cases = {
        {"world-writable file", false,
            [&](const std::filesystem::path& at) {
                auto path = pinned(at / "known_hosts");
                // The mode is set with `chmod` after writing because the umask would strip such
                // bits from a newly created file.
                chmod(path.c_str(), 0666);
                return path;
            }},
        {"group-writable file", false,
            [&](const std::filesystem::path& at) {
                auto path = pinned(at / "known_hosts");
                chmod(path.c_str(), 0620);
                return path;
            }},
        {"world-writable folder", false,
            [&](const std::filesystem::path& at) {
                // Only the inner folder is opened up; the file's own mode is left alone, so the
                // refusal must come from looking at the folder.
                auto path = pinned(at / "open" / "known_hosts");
                chmod(path.parent_path().c_str(), 0777);
                return path;
            }},
        {"link into a world-writable folder", false,
            [&](const std::filesystem::path& at) {
                // The link sits in an ordinary folder and only its target's folder is writable by
                // others, so checking the path as given, without following the link, would miss
                // it.
                auto target = pinned(at / "open" / "known_hosts");
                chmod(target.parent_path().c_str(), 0777);
                std::filesystem::create_symlink(target, at / "known_hosts");
                return at / "known_hosts";
            }},
        {"file of another account", true,
            [&](const std::filesystem::path& at) {
                auto path = pinned(at / "known_hosts");
                EXPECT_EQ(chown(path.c_str(), other, other), 0);
                return path;
            }},
        {"folder of another account", true,
            [&](const std::filesystem::path& at) {
                auto path = pinned(at / "theirs" / "known_hosts");
                EXPECT_EQ(chown(path.parent_path().c_str(), other, other), 0);
                return path;
            }},
        {"link to another account's file", true,
            [&](const std::filesystem::path& at) {
                auto target = pinned(at / "theirs" / "known_hosts");
                // Only the file changes owner here, not its folder, so the owner of the link's
                // target has to be checked itself.
                EXPECT_EQ(chown(target.c_str(), other, other), 0);
                std::filesystem::create_symlink(target, at / "known_hosts");
                return at / "known_hosts";
            }},
    };
    for (const Case& c : cases) {
        if (c.needsRoot && !root)
            continue;
        // A new directory for each case keeps loosened modes and changed owners from affecting the
        // next one.
        TemporaryDirectory place;
        const std::filesystem::path path = c.arrange(place.path());
        const std::string before = readText(path);
        for (KelvoHostTrustPolicy policy : {KelvoHostTrustPolicy::strict, KelvoHostTrustPolicy::acceptNew}) {
            KelvoKnownHosts store(path);
            EXPECT_FALSE(store.verify("h", 1, certificateA, policy)) << c.name;
            ASSERT_TRUE(store.lastError()) << c.name;
            // The message must contain the path the store was given, which in the link cases is
            // the link and not its target.
            EXPECT_NE(store.lastError()->find(path.string()), std::string::npos) << c.name << ": " << *store.lastError();
            // Port 2 has no pin, so `acceptNew` would normally append one. The comparison after
            // the loop confirms that nothing was written.
            EXPECT_FALSE(store.verify("h", 2, certificateA, policy)) << c.name << ": no new pin either";
        }
        EXPECT_EQ(readText(path), before) << c.name;
    }
}

// A known_hosts that links to the user's own file is trusted, and a new pin is written to the
// file it links to: the link stays, and so does the file's mode.
TEST_F(KnownHostsTest, APinIsWrittenThroughALinkToTheUsersOwnFile)
{
    std::filesystem::create_directories(directory / "dotfiles");
    const auto target = directory / "dotfiles" / "known_hosts";
    writeText(target, line("[h]:1", certificateA));
    chmod(target.c_str(), 0600);
    std::filesystem::create_directories(file().parent_path());
    std::filesystem::create_symlink(target, file());
    KelvoKnownHosts store(file());
    EXPECT_TRUE(store.verify("h", 1, certificateA, KelvoHostTrustPolicy::strict)) << store.lastError().value_or("");
    EXPECT_TRUE(store.verify("h", 2, certificateB, KelvoHostTrustPolicy::acceptNew)) << store.lastError().value_or("");
    // Renaming a new file over the given path would have turned the link into a regular file and
    // left the target without the new pin.
    EXPECT_TRUE(std::filesystem::is_symlink(file()));
    EXPECT_EQ(readText(target), line("[h]:1", certificateA) + line("[h]:2", certificateB));
    struct stat info { };
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    // The mask drops the file type bits that `st_mode` also carries and keeps the permission bits.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// The user's way out of a changed certificate: the host's pins go, every other line stays, and
// the next connection trusts on first use again.
TEST_F(KnownHostsTest, ForgettingAHostRemovesItsPinsAlone)
{
    // The two pins to be removed surround another host and the same host on another port, so
    // removal must match the whole key and not stop at the first hit.
    givenFile("# mine\n" + line("[host.test]:7000", certificateA) + line("[other.test]:7000", certificateA) + line("[host.test]:7001", certificateA) + line("[host.test]:7000", certificateB));
    KelvoKnownHosts store(file());
    // `pins` canonicalises the host as `verify` does and returns the fingerprints in file order.
    EXPECT_EQ(store.pins("HOST.test", 7000),
        (std::vector<std::string>{KelvoKnownHosts::fingerprint(certificateA), KelvoKnownHosts::fingerprint(certificateB)}));
    EXPECT_TRUE(store.pins("unpinned.test", 7000).empty());
    // An invalid host throws here, whereas `verify` returns false and reports it through
    // `lastError`.
    EXPECT_THROW(store.pins("has space", 7000), KelvoKnownHostsError);

    store.forget("host.test", 7000);
    EXPECT_EQ(readText(file()), "# mine\n" + line("[other.test]:7000", certificateA) + line("[host.test]:7001", certificateA));
    EXPECT_TRUE(store.pins("host.test", 7000).empty());
    // This certificate was never pinned. Had either old pin survived, `verify` would refuse it as
    // changed, even under `acceptNew`.
    const Bytes certificateC{0x30, 0x82, 0x01, 0x0A, 'c'};
    EXPECT_TRUE(store.verify("host.test", 7000, certificateC, KelvoHostTrustPolicy::acceptNew));
    EXPECT_EQ(store.pins("host.test", 7000), (std::vector<std::string>{KelvoKnownHosts::fingerprint(certificateC)}));

    // Forgetting a host without pins leaves the file as it was.
    const std::string before = readText(file());
    store.forget("unpinned.test", 7000);
    EXPECT_EQ(readText(file()), before);
}
