// Output that comes while an image is decoded aside, on remote shells of both protocols: the
// terminal holds a bounded amount, the rest waits in the attachment and its peer, and every
// byte arrives in order once the image is in.
#include "KelvoApp/Hosts/HostWorkspaceTestSupport.h"
#include "KelvoCore/SSH/SSHTestServer.h"

#include <KelvoUI/Terminal/KelvoNativeTerminalView.h>
#include <KelvoUI/Terminal/KelvoRemoteTerminalView.h>

#include <QByteArray>

#include <pwd.h>

#include <cstdio>
#include <fstream>

namespace kelvo::test {

namespace {

// Runs each test once per protocol: GetParam() picks either the test host's own protocol or a
// local SSH server.
class RemoteHeldOutputTest : public HostWorkspaceTest, public ::testing::WithParamInterface<KelvoHostProtocol> {
protected:
    RemoteHeldOutputTest()
    {
        // Without this factory the bridge would have no real terminal view, and the casts in the
        // test rely on the view being a KelvoRemoteTerminalView.
        terminalViews_ = KelvoRemoteTerminalView::factory();
        if (GetParam() == KelvoHostProtocol::ssh) {
            // The key is authorized before the server starts, and the port is read after the
            // start. The login is the user running the test.
            sshd_.authorize(key_.publicKey);
            sshd_.start();
            profile_.connectionProtocol = KelvoHostProtocol::ssh;
            profile_.port = sshd_.port();
            profile_.username = ::getpwuid(::geteuid())->pw_name;
        }
    }

    // A zlib image of 4 MiB of pixels, decoded aside, then numbered records without line breaks.
    static std::string imageThenRecords(std::size_t recordCount)
    {
        // The pixels are all zero, so 4 MiB packs into a short stream. Its size has to match the
        // header below: 1024 by 1024 pixels at 32 bits is 4194304 bytes.
        const QByteArray packed = qCompress(QByteArray(1024 * 1024 * 4, '\0')).mid(4); // the zlib stream without Qt's length
        std::string stream = "\x1b_Ga=t,q=1,f=32,s=1024,v=1024,o=z,i=9;" + packed.toBase64().toStdString() + "\x1b\\";
        char record[16];
        for (std::size_t n = 0; n < recordCount; ++n) {
            // Ten characters for each number below 100000000, so a lost, repeated or swapped piece
            // shows up as a mismatch.
            std::snprintf(record, sizeof record, "[%08zu]", n);
            stream += record;
        }
        return stream;
    }

    static std::string screen(tervex::Terminal& terminal)
    {
        // Reads from yBase, so scrollback is left out. The leading newline lets a search for a
        // whole row, such as "\nend-42\n", match the first row too.
        tervex::Buffer& buffer = terminal.displayBuffer();
        std::string text = "\n";
        for (std::int64_t row = buffer.yBase(); row < buffer.lines().count(); ++row)
            text += buffer.translateBufferLineToString(row, true) + "\n";
        return text;
    }

    SSHTestServer sshd_;
};

} // namespace

TEST_P(RemoteHeldOutputTest, OutputDuringADecodeStaysBoundedAndArrivesWholeInOrder)
{
    auto workspace = workspaceWithShell();
    auto session = workspace->selectedSession();
    ASSERT_TRUE(session);
    KelvoNativeTerminalView& view = static_cast<KelvoRemoteTerminalView&>(*session->terminalBridge()->view()).terminalView();
    tervex::Terminal& terminal = view.getTerminal();
    // Kept so that the parked decode can later run the normal way.
    const tervex::Terminal::KittyDecodeRunner runner = terminal.kittyDecodeRunner;
    // Shared with the callbacks, which the bridge and the terminal keep past the test's body.
    struct Watch {
        std::string seen;
        // Sampled whenever bytes are fed, together with the size of the largest single feed, which
        // the bound below needs.
        std::size_t mostHeld = 0;
        std::size_t largestFeed = 0;
        std::vector<std::pair<tervex::Terminal::KittyDecodeWork, std::function<void(tervex::KittyMediaResult)>>> parked;
    };
    auto watch = std::make_shared<Watch>();
    // Parks the decode instead of running it, so the image stays unfinished until the test
    // releases it.
    terminal.kittyDecodeRunner = [watch](tervex::Terminal::KittyDecodeWork work, std::function<void(tervex::KittyMediaResult)> done) {
        watch->parked.emplace_back(std::move(work), std::move(done));
    };
    session->terminalBridge()->setTerminal([watch, &view](std::string_view bytes) {
        watch->seen.append(bytes);
        watch->mostHeld = std::max(watch->mostHeld, view.heldOutputBytes());
        watch->largestFeed = std::max(watch->largestFeed, bytes.size());
    });

    // 33554432 / 10 gives 3355443 records, or 33554430 bytes after the image.
    const std::string stream = imageThenRecords(std::size_t(32 << 20) / 10);
    const std::filesystem::path file = folder_ / "held-output";
    std::ofstream(file, std::ios::binary) << stream;
    // The shell echoes the typed line with $((6*7)) unexpanded, so end-42 can come only from the
    // output. The bare echo ends the record line, which has no break of its own.
    session->terminalBridge()->send("cat " + file.string() + "; echo; echo end-$((6*7))\n");
    ASSERT_TRUE(processEventsUntil([&] { return view.heldOutputBytes() >= KelvoTerminalBridge::heldOutputLimit; }))
        << watch->seen.size() << " bytes seen, " << watch->parked.size() << " decodes parked";
    // The condition is never met, so this spends the full 300 ms letting any output that is not
    // held back pile up.
    processEventsUntil([] { return false; }, 300);
    // A feed that starts just below the limit can pass it by its own size at most.
    EXPECT_LE(watch->mostHeld, KelvoTerminalBridge::heldOutputLimit + watch->largestFeed);
    EXPECT_LE(watch->largestFeed, maximumQueuedTerminalEventBytes);
    EXPECT_LT(watch->seen.size(), stream.size() / 2) << "the peer waits to send";

    // Restored before the release, so that any later decode is not parked as well.
    terminal.kittyDecodeRunner = runner;
    ASSERT_EQ(watch->parked.size(), 1u);
    runner(std::move(watch->parked[0].first), std::move(watch->parked[0].second));
    ASSERT_TRUE(processEventsUntil([&] {
        // The condition is polled while tens of megabytes gather, so it searches just the last
        // 4096 bytes; min keeps the start from going below zero.
        const std::string_view seen = watch->seen;
        return seen.substr(seen.size() - std::min<std::size_t>(seen.size(), 4096)).find("end-42\r\n") != std::string_view::npos;
    }));
    EXPECT_EQ(view.heldOutputBytes(), 0u);
    EXPECT_TRUE(terminal.kittyGraphicsState.imagesById.contains(9));
    // The stream holds no line breaks, so the pty's change of \n to \r\n leaves it byte for byte
    // the same.
    EXPECT_NE(watch->seen.find(stream), std::string::npos) << "every byte, in order";
    // Bytes seen at the bridge may not be drawn yet, so the screen gets a wait of its own.
    EXPECT_TRUE(processEventsUntil([&] { return screen(terminal).find("\nend-42\n") != std::string::npos; })) << screen(terminal);
}

INSTANTIATE_TEST_SUITE_P(BothProtocols, RemoteHeldOutputTest, ::testing::Values(KelvoHostProtocol::kelvo, KelvoHostProtocol::ssh),
    [](const ::testing::TestParamInfo<KelvoHostProtocol>& named) { return std::string(named.param.title()); });

} // namespace kelvo::test
