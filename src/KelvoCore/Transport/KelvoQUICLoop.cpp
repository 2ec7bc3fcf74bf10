/*
 * Runs the io_context on one named thread until shutdown releases the work guard and the queued
 * handlers have finished.
 */
#include <KelvoCore/Transport/KelvoQUICLoop.h>

#include <KelvoCore/Transport/KelvoTrace.h>

#include <exception>

#include <pthread.h>

namespace kelvo {

KelvoQUICLoop::KelvoQUICLoop(std::string threadName)
    : work_(asio::make_work_guard(context_))
{
    thread_ = std::thread([this, name = std::move(threadName)] {
        // Linux refuses thread names longer than 15 bytes.
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        for (;;) {
            try {
                // A handler's exception leaves run() but does not stop the context, so calling
                // run() again continues with the remaining handlers.
                context_.run();
                return;
            } catch (const std::exception& error) {
                kelvoTrace(std::string("QUIC loop handler failed: ") + error.what());
            }
        }
    });
}

KelvoQUICLoop::~KelvoQUICLoop()
{
    shutdown([] {});
}

} // namespace kelvo
