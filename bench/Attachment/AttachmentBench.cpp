// A live terminal attachment over real QUIC on loopback against the test host: the round
// trip of one keystroke (input command out, echoed output event back) and the rate at which
// output events of a given size reach the consumer.
#include "peers/ConnectedTestHost.h"

#include <KelvoCore/Attachment/KelvoTerminalAttachment.h>

#include <benchmark/benchmark.h>

#include <stdexcept>

namespace kelvo {
namespace {

struct Session : test::ConnectedTestHost {
    std::shared_ptr<KelvoTerminalAttachment> attachment;

    Session()
        : ConnectedTestHost("kelvo-attachment-bench")
    {
        const std::string workspace = host->defaultWorkspaceID();
        const std::string terminal = host->addTerminal(workspace, "bench");
        attachment = KelvoTerminalAttachment::start(io.get_executor(), run(client->attachTerminal(terminal, workspace)));
    }

    ~Session()
    {
        run(attachment->detach());
        attachment.reset();
    }

    void expectOutput(std::size_t size)
    {
        const std::optional<KelvoTerminalEvent> event = run(attachment->events()->pop());
        const auto* output = event ? std::get_if<KelvoTerminalEvent::Output>(&event->value) : nullptr;
        if (!output || output->bytes.size() != size)
            throw std::runtime_error("unexpected event");
    }
};

void BM_KeystrokeRoundTrip(benchmark::State& state)
{
    Session session;
    session.host->setEchoInput(true);
    for (auto _ : state) {
        session.run(session.attachment->sendInput("x"));
        session.expectOutput(1);
    }
}
BENCHMARK(BM_KeystrokeRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The host queues a batch of output events; the consumer takes all of them.
void BM_OutputEvents(benchmark::State& state)
{
    Session session;
    const auto size = static_cast<std::size_t>(state.range(0));
    constexpr int batch = 64;
    v1::TerminalEvent event = session.host->terminalEvent();
    event.set_output(std::string(size, 'y'));
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i)
            session.host->sendEvent(event);
        for (int i = 0; i < batch; ++i)
            session.expectOutput(size);
    }
    state.SetItemsProcessed(state.iterations() * batch);
    state.SetBytesProcessed(state.iterations() * batch * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_OutputEvents)->Arg(64)->Arg(32 * 1024)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace kelvo
