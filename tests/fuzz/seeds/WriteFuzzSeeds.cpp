// Writes the fuzz targets' seed corpora from the tests' own fixtures:
//   kelvo-fuzz-seeds tests/fuzz/corpus
// Each seed is laid out the way its target reads its input.
#include <KelvoApp/Model/KelvoHostProfile.h>
#include <KelvoApp/Projects/KelvoRemoteProjectState.h>
#include <KelvoApp/Sync/KelvoHostSyncSnapshot.h>
#include <KelvoCore/Transport/KelvoFrameCodec.h>
#include <KelvoCore/Trust/KelvoIdentity.h>
#include <KelvoCore/Trust/KelvoKeyRecord.h>
#include <KelvoCore/Trust/KelvoKnownHosts.h>
#include <KelvoCore/Trust/KelvoSSHWire.h>
#include <KelvoProtocol/KelvoMessageCoding.h>
#include <KelvoProtocol/KelvoProtocolNegotiator.h>
#include <Tervex/Support/Base64.h>

#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include "KelvoCore/Attachment/TerminalReplicaTestSupport.h"
#include "KelvoProtocol/TerminalStateV2Builder.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

namespace {

using namespace kelvo;
namespace fs = std::filesystem;

// Filled in by main from its only argument before any seeding function runs; seed() joins every
// path onto it.
fs::path corpus;

// Writes one input file as corpus/target/name, replacing an earlier file of that name, so a second
// run refreshes the corpus instead of growing it. The string carries its own length, so zero bytes
// within it reach the file.
void seed(const std::string& target, const std::string& name, const std::string& bytes)
{
    fs::create_directories(corpus / target);
    // Binary mode keeps the newline bytes as they are on platforms whose text streams translate
    // them.
    std::ofstream(corpus / target / name, std::ios::binary) << bytes;
}

// Big-endian: 4433 is 0x1151 and becomes the bytes 11 51. Bits above the low sixteen are dropped.
std::string u16(std::size_t value)
{
    return {static_cast<char>(value >> 8 & 0xFF), static_cast<char>(value & 0xFF)};
}

// Big-endian, as SSH writes its integers: octal 100644 is 0x81A4 and becomes 00 00 81 A4.
std::string u32(std::uint32_t value)
{
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
        static_cast<char>(value)};
}

// A two-byte length and then the bytes: "hi" becomes 00 02 68 69. The prefix matches only up to
// 65,535 bytes, as u16 keeps no more of the length.
std::string piece(const std::string& bytes)
{
    return u16(bytes.size()) + bytes;
}

std::string text(const std::vector<std::uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The SSH wire form of a string, with a four-byte length where piece() has two: "h1" becomes 00 00
// 00 02 68 31, and an empty string is four zero bytes.
std::string sshString(const std::string& bytes)
{
    return u32(static_cast<std::uint32_t>(bytes.size())) + bytes;
}

// Used both for the listed terminal and for the output event, so that these two messages speak of
// the same terminal.
const std::string terminalID = "4f7c2a10-3b5e-4d6f-8a9b-0c1d2e3f4a5b";
const std::string workspaceID = "9e8d7c6b-5a49-4382-b1a0-f9e8d7c6b5a4";

// Builds the sample messages in a fixed order. messageSeeds numbers its files by that order, so a
// message added in the middle renames the seeds after it; append new ones at the end.
std::vector<v1::WireMessage> serverMessages()
{
    std::vector<v1::WireMessage> messages;
    const v1::ClientHello client = KelvoProtocolNegotiator::clientHello("user");
    // The hello answers a real client hello through the real negotiator, so its version and
    // capabilities follow whatever the protocol library supports at the time.
    const KelvoNegotiatedProtocol negotiated = KelvoProtocolNegotiator::negotiate(client);
    v1::WireMessage hello;
    hello.mutable_server_hello()->set_protocol_version(negotiated.version);
    hello.mutable_server_hello()->set_challenge(std::string(32, '\x5a'));
    hello.mutable_server_hello()->set_server_instance("host-1");
    for (const auto& selection : KelvoProtocolNegotiator::selections(negotiated)) {
        *hello.mutable_server_hello()->add_capabilities() = selection;
    }
    messages.push_back(hello);

    v1::WireMessage auth;
    auth.mutable_auth_result()->set_ok(false);
    auth.mutable_auth_result()->set_message("denied");
    messages.push_back(auth);

    v1::WireMessage list;
    list.mutable_response()->set_request_id("0b1c2d3e-4f50-4617-8829-3a4b5c6d7e8f");
    v1::TerminalInfo& info = *list.mutable_response()->mutable_list()->add_terminals();
    info.set_id(terminalID);
    info.set_name("shell");
    info.add_argv("/bin/sh");
    info.set_cwd("/home/user");
    info.set_rows(24);
    info.set_cols(80);
    info.set_workspace_id(workspaceID);
    info.set_lifecycle(v1::TERMINAL_LIFECYCLE_RUNNING);
    messages.push_back(list);

    v1::WireMessage files;
    files.mutable_response()->set_request_id("0b1c2d3e-4f50-4617-8829-3a4b5c6d7e90");
    v1::FileMetadata& entry = *files.mutable_response()->mutable_file_list()->add_entries();
    entry.set_path("/home/user/notes.txt");
    entry.set_name("notes.txt");
    entry.set_kind(v1::FILE_KIND_REGULAR);
    entry.set_size(12);
    messages.push_back(files);

    v1::WireMessage error;
    error.mutable_response()->set_request_id("0b1c2d3e-4f50-4617-8829-3a4b5c6d7e91");
    error.mutable_response()->mutable_error()->set_code("not_found");
    error.mutable_response()->mutable_error()->set_message("no such terminal");
    messages.push_back(error);

    v1::WireMessage output;
    output.mutable_terminal_event()->set_terminal_id(terminalID);
    output.mutable_terminal_event()->set_output("hello\r\n\x1b[31mred\x1b[0m");
    messages.push_back(output);

    // The state is a message of its own, encoded first and then carried as plain bytes in the
    // chunk's data.
    const std::string state = encodeMessage(test::validState({.historyRows = 2}));
    v1::WireMessage stateEvent;
    v1::TerminalStateChunk& chunk = *stateEvent.mutable_terminal_event()->mutable_semantic_state_chunk();
    chunk.set_transfer_id("0123456789abcdef");
    // The whole state travels in this one chunk, which is why the total size equals the length of
    // the data.
    chunk.set_chunk_count(1);
    chunk.set_total_size(static_cast<std::uint32_t>(state.size()));
    chunk.set_sha256(std::string(32, '\0'));
    chunk.set_data(state);
    messages.push_back(stateEvent);

    // Only the data is set; the other fields of the chunk keep their protobuf defaults.
    v1::WireMessage pageEvent;
    pageEvent.mutable_terminal_event()->mutable_history_page_chunk()->set_data(
        encodeMessage(test::validHistoryPage()));
    messages.push_back(pageEvent);

    v1::WireMessage clipboard;
    clipboard.mutable_terminal_event()->mutable_clipboard_write()->set_selection(v1::CLIPBOARD_SELECTION_CLIPBOARD);
    clipboard.mutable_terminal_event()->mutable_clipboard_write()->set_contents("copied");
    messages.push_back(clipboard);
    return messages;
}

// Uses each message twice: alone and without a frame for the message target, and framed and joined
// to the others as one stream for the frame target. Every frame seed has one control byte ahead of
// the stream.
void messageSeeds()
{
    std::string stream;
    int index = 0;
    for (const v1::WireMessage& message : serverMessages()) {
        seed("message", "message-" + std::to_string(index++), encodeMessage(message));
        stream += text(KelvoFrameCodec::encode(message));
    }
    seed("frame", "all-in-7-byte-chunks", "\x06" + stream);
    seed("frame", "all-whole", std::string(1, '\x3f') + stream);
    // Cuts the stream at half its length in bytes, wherever that falls among the frames. The
    // leading zero byte is built with a count, since a literal that starts with zero would be
    // taken as an empty string.
    seed("frame", "truncated", std::string(1, '\0') + stream.substr(0, stream.size() / 2));
    // After the control byte come 00 40 00 01, which is 4,194,305 as a big-endian length, one more
    // than 4 MiB, and then a single byte of payload.
    seed("frame", "too-large", std::string("\x01\x00\x40\x00\x01", 5) + "x");
}

std::string sha256(const std::string& bytes)
{
    std::string digest(SHA256_DIGEST_LENGTH, '\0');
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
        reinterpret_cast<unsigned char*>(digest.data()));
    return digest;
}

// kind (0 state, 1 page), shape (chunk count - 1 in the low bits), payload, one change byte
// per chunk (0: none).
std::string transfer(char kind, int chunks, const std::string& payload, const std::string& changes)
{
    // For three chunks without changes this gives kind, 02, the payload's two-byte length, the
    // payload and 00 00 00.
    return std::string(1, kind) + static_cast<char>(chunks - 1) + piece(payload) + changes;
}

void chunkSeeds()
{
    const std::string state = encodeMessage(test::validState());
    const std::string page = encodeMessage(test::validHistoryPage());
    seed("chunk", "state-whole", transfer(0, 1, state, std::string(1, '\0')));
    seed("chunk", "state-in-three", transfer(0, 3, state, std::string(3, '\0')));
    seed("chunk", "page-in-two", transfer(1, 2, page, std::string(2, '\0')));
    // Two transfers simply follow each other, so the first one's chunk count and change bytes must
    // be exact for the second to start where it should.
    seed("chunk", "state-then-page", transfer(0, 2, state, std::string(2, '\0')) + transfer(1, 1, page, std::string(1, '\0')));
    // The first chunk has change byte 0. The second has 5, followed by a length-prefixed piece of
    // 32 bytes, the size of a SHA-256 digest.
    seed("chunk", "wrong-digest", transfer(0, 2, state, std::string("\0\x05", 2) + piece(std::string(32, 'x'))));
    (void)sha256;
}

// The replica's script: 0 state, 1 page, 2 display move (see ReplicaFuzzer.cpp).
std::string stateStep(std::uint8_t how, std::uint16_t first, int history, int after, int oldestBack)
{
    // Seven bytes in all. The line number is stored ten lower, so first = 100 becomes 00 5A; it
    // has to be at least 10, or the subtraction wraps to a number near 65,535.
    return std::string(1, '\0') + static_cast<char>(how) + u16(first - 10) + static_cast<char>(history)
        + static_cast<char>(after) + static_cast<char>(oldestBack);
}

// Six bytes, with the line number lowered by ten as in stateStep: pageStep(0x11, 90, 10, 50)
// becomes 01 11 00 50 0A 32.
std::string pageStep(std::uint8_t how, std::uint16_t first, int count, int oldestBack)
{
    return std::string(1, '\1') + static_cast<char>(how) + u16(first - 10) + static_cast<char>(count)
        + static_cast<char>(oldestBack);
}

// Four bytes, with the row stored sixteen higher: displayStep(3, false) becomes 02 00 13 00.
std::string displayStep(std::uint16_t row, bool follows)
{
    return std::string(1, '\2') + u16(row + 16) + static_cast<char>(follows);
}

// Each script is its steps joined without separators. A byte too many or too few in one step
// shifts the reading of all that follow, so the step helpers must change together with the target.
void replicaSeeds()
{
    seed("replica", "state-and-pages",
        stateStep(1, 100, 6, 0, 60) + pageStep(0x11, 90, 10, 50) + pageStep(0x11, 80, 10, 50) + displayStep(3, false)
            + stateStep(1, 102, 6, 0, 60));
    seed("replica", "page-after-the-live-screen", stateStep(1, 100, 6, 0, 60) + pageStep(0x21, 500, 10, 0) + u16(100));
    seed("replica", "older-oldest-line", stateStep(1, 100, 6, 0, 15) + pageStep(0x01, 80, 20, 70));
    seed("replica", "new-epoch-and-columns",
        stateStep(1, 100, 6, 1, 60) + pageStep(0x11, 90, 10, 50) + stateStep(0x41, 300, 2, 0, 1)
            + displayStep(1, false) + stateStep(0x81, 301, 3, 0, 1));
    seed("replica", "perturbed", stateStep(1, 100, 6, 0, 60) + pageStep(0x10, 90, 10, 50) + piece(std::string("\x28\x01", 2)));
}

// Returns what the command printed on standard output, or an empty string if the pipe could not be
// opened. The command line goes through the shell, so paths put into it must need no quoting; the
// exit status is not passed on.
std::string run(const std::string& command)
{
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        // fread gives zero at the end of the output or on an error, and either ends the loop.
        // Appending by count keeps zero bytes.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            output.append(buffer, n);
        }
        ::pclose(pipe);
    }
    return output;
}

// Reads the file as raw bytes. A file that cannot be opened gives an empty string rather than an
// exception.
std::string fileText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Wraps the base64 text at 64 characters, as PEM does: 100 characters become a line of 64 and one
// of 36. substr stops at the end by itself, so the last line needs no special case.
std::string pem(const std::string& label, const std::vector<std::uint8_t>& der)
{
    std::string body = tervex::base64Encode(der);
    std::string wrapped;
    for (std::size_t at = 0; at < body.size(); at += 64) {
        wrapped += body.substr(at, 64) + "\n";
    }
    return "-----BEGIN " + label + "-----\n" + wrapped + "-----END " + label + "-----\n";
}

// The first byte sorts the inputs: 0 stands ahead of private keys in their several forms, 1 ahead
// of SSH wire data and 2 ahead of base64 text.
void keySeeds()
{
    const KelvoIdentity ed25519;
    seed("key-import", "ed25519-seed", std::string(1, '\0') + text(ed25519.rawRepresentation()));
    const KelvoIdentity rsa(KelvoKeyAlgorithm::rsa);
    seed("key-import", "rsa-pkcs1-der", std::string(1, '\0') + text(rsa.rawRepresentation()));
    seed("key-import", "rsa-pkcs1-pem", std::string(1, '\0') + pem("RSA PRIVATE KEY", rsa.rawRepresentation()));
    const fs::path folder = fs::temp_directory_path() / "kelvo-fuzz-seeds-keys";
    // A key left behind by an interrupted run would make ssh-keygen ask whether to overwrite it,
    // so the folder starts out empty.
    fs::remove_all(folder);
    fs::create_directories(folder);
    run("ssh-keygen -q -t ed25519 -N '' -C seed -f " + (folder / "ed25519").string());
    seed("key-import", "openssh-ed25519", std::string(1, '\0') + fileText(folder / "ed25519"));
    fs::remove_all(folder);
    seed("key-import", "wire-blob", std::string(1, '\1') + piece(text(ed25519.publicKeyBlob())) + "\x02\x01");
    // The first number has a leading zero byte because the top bit of 0x81 would otherwise mark it
    // as negative in SSH's number format; 0x7f has that bit clear and needs none.
    seed("key-import", "wire-mpint", std::string(1, '\1') + piece(sshString(std::string("\x00\x81\x01", 3)) + sshString("\x7f")) + "\x03\x03");
    seed("key-import", "base64", std::string(1, '\2') + "aGVsbG8gd29ybGQ=");
}

// Each input is a port, a host and a certificate, followed by the text of a known-hosts file up to
// the end of the input.
void knownHostsSeeds()
{
    const std::string certificate = "certificate bytes";
    const std::vector<std::uint8_t> bytes(certificate.begin(), certificate.end());
    // The fingerprint comes from the same function the program uses, over the same bytes that go
    // into the prefix, so the "pinned" seed is a true match.
    const std::string line = "[example.com]:4433 x509-cert-sha256 " + KelvoKnownHosts::fingerprint(bytes) + "\n";
    const std::string prefix = u16(4433) + piece("example.com") + piece(certificate);
    seed("known-hosts", "pinned", prefix + "# pins\n" + line);
    seed("known-hosts", "changed", prefix + "[example.com]:4433 x509-cert-sha256 SHA256:AAAA\n");
    seed("known-hosts", "other-host-no-newline", prefix + "[other.example]:22 x509-cert-sha256 SHA256:AAAA");
    // The host is given with spaces around it and in upper case, while the line has it trimmed and
    // in lower case, and the line ends in CR LF.
    seed("known-hosts", "address", u16(443) + piece(" 2001:DB8::1 ") + piece(certificate) + "[2001:db8::1]:443 x509-cert-sha256 SHA256:x\r\n");
}

// One reply per packet written: type, then the body after the request identifier.
std::string reply(char type, const std::string& body)
{
    // The length covers the type byte as well: reply(2, u32(3)) becomes 00 05 02 00 00 00 03.
    return piece(std::string(1, type) + body);
}

// Each seed is two leading bytes, a two-byte number and then the server's replies in the order the
// client's packets will ask for them. The types are SFTP's: 2 version, 101 status, 102 handle, 103
// data, 104 name and 105 attributes.
void sftpSeeds()
{
    const std::string version = reply(2, u32(3));
    // A status is a code, a message and a language tag. The codes used here are 0 for success, 1
    // for end of file and 3 for permission denied.
    const std::string ok = reply(101, u32(0) + sshString("") + sshString(""));
    const std::string eof = reply(101, u32(1) + sshString("EOF") + sshString(""));
    const std::string handle = reply(102, sshString("h1"));
    // The flags announce size, permissions and times; the owner flag 0x2 is left out, so no owner
    // fields follow. The size is 64 bits wide: four zero bytes and then 12, the length of the text
    // that the download seed returns.
    const std::string attrs = u32(0x1 | 0x4 | 0x8) + std::string(4, '\0') + u32(12) + u32(0100644) + u32(1700000000)
        + u32(1700000000);
    const std::string name = reply(104, u32(1) + sshString("notes.txt") + sshString("-rw-r--r-- notes.txt") + attrs);
    seed("sftp", "list", std::string("\x00\x00", 2) + u16(0) + version + handle + name + eof + ok);
    seed("sftp", "stat", std::string("\x01\x00", 2) + u16(0) + version + reply(105, attrs));
    seed("sftp", "mkdir-refused",
        std::string("\x02\x00", 2) + u16(0) + version + reply(101, u32(3) + sshString("denied") + sshString("")));
    seed("sftp", "download", std::string("\x05\x00", 2) + u16(12) + version + handle + reply(103, sshString("hello world\n")) + eof + ok);
    seed("sftp", "upload", std::string("\x06\x00", 2) + u16(5) + version + handle + ok + ok);
    // Here the version packet is written with SFTP's own four-byte length instead of through
    // reply(), whose length has two bytes.
    seed("sftp", "raw-version", std::string("\x00\x01", 2) + u16(0) + u32(5) + "\x02" + u32(3));
}

// The first byte, from 0 to 4, keeps the kinds of stored text apart: host list, host sync, key
// record, remote projects and text cache metadata.
void jsonSeeds()
{
    KelvoHostProfile profile;
    profile.name = "build box";
    profile.host = "build.example";
    profile.username = "me";
    // The second element has a number as its name and no other fields, so a good profile and a bad
    // one stand in the same array.
    seed("json-store", "hosts", std::string(1, '\0') + nlohmann::json::array({profile.json(), {{"name", 1}}}).dump());
    KelvoHostSyncSnapshot snapshot;
    snapshot.entries.push_back(KelvoHostSyncEntry::active(profile, 1000.5));
    // The same profile again, this time deleted at 3000, later than both of its active times.
    snapshot.entries.push_back(KelvoHostSyncEntry::active(profile, 2000).deleting(3000));
    seed("json-store", "host-sync", "\1" + snapshot.json());
    seed("json-store", "host-sync-entry", "\1" + snapshot.entries[0].json().dump());
    const KelvoKeyRecord record{KelvoUUID::random(), "laptop", KelvoIdentity().authorizedKey(), true};
    seed("json-store", "key-record", "\2" + record.json());
    KelvoRemoteWorkspaceSnapshot projects;
    projects.projects.emplace_back(KelvoUUID::random(), "/srv/app", "app", "/srv/app/src",
        std::set<std::string>{"/srv/app/src"}, std::vector{KelvoRemoteOpenFileState("/srv/app/src/main.c", 3, 4, 1)},
        "/srv/app/src/main.c");
    projects.selectedProjectID = projects.projects[0].id;
    seed("json-store", "remote-projects", "\3" + projects.encoded());
    // The metadata is length-prefixed, and the cached text follows it to the end of the input.
    seed("json-store", "text-cache-metadata",
        "\4" + piece(nlohmann::json{{"version", "djE="}, {"encodingName", "UTF-8"}}.dump()) + "line one\nline two\n");
}

// These inputs have no control bytes; the target gets the text as it stands.
void textSeeds()
{
    seed("remote-text", "utf8", "line one\nline two\r\nno end");
    seed("remote-text", "utf8-bom", "\xEF\xBB\xBF\xE4\xB8\xAD\xE6\x96\x87\n");
    // The literal is split because the "a" would otherwise be read as a further digit of \xFE. The
    // count of 8 is needed since the text contains zero bytes.
    seed("remote-text", "utf16-le", std::string("\xFF\xFE"
                                                "a\0\n\0b\0",
                                        8));
    // Big-endian text with its byte order mark; D8 3D DE 00 is a surrogate pair, one character
    // made of two 16-bit units.
    seed("remote-text", "utf16-be", std::string("\xFE\xFF\0a\0\n\xD8\x3D\xDE\x00", 10));
    // C0 AF is an overlong form, which UTF-8 never allows.
    seed("remote-text", "invalid", "ok\xC0\xAF");
    seed("highlighter", "python", "def f(x): return \"s\" + 'q' # comment");
    seed("highlighter", "cpp", "int main() { /* c */ return 0x1F; } // end");
    seed("highlighter", "json", "{\"key\": [1, 2.5e3, true, null]}");
    seed("highlighter", "markdown", "# Title with `code` and **bold** [link](http://x)");
    seed("highlighter", "shell", "export A=\"$HOME\" && echo ${A:-x} | grep 'y' # c");
    // Ends with an "e" followed by a combining accent and with a four-byte emoji, where counts of
    // bytes, UTF-16 units and visible characters all differ.
    seed("highlighter", "html", "<a href=\"x\">t</a><!-- c --> e\xCC\x81 \xF0\x9F\x91\x8D");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: kelvo-fuzz-seeds CORPUS-FOLDER\n";
        return 2;
    }
    corpus = argv[1];
    messageSeeds();
    chunkSeeds();
    replicaSeeds();
    keySeeds();
    knownHostsSeeds();
    sftpSeeds();
    jsonSeeds();
    textSeeds();
    return 0;
}
