#pragma once

#include <cstddef>

#include <asio/thread_pool.hpp>

#include <openssl/crypto.h>

namespace kelvo {

// OpenSSL started, its configuration read, before the pool's threads (a base, so that it
// comes first).
struct KelvoCryptoStarted {
    KelvoCryptoStarted() { OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr); }
};

// Threads that call OpenSSL, for a pool kept to the end of the process. OpenSSL frees what it
// keeps per thread (error queue, random generators) as each thread ends, but only until its
// own clean-up at exit has run, and never on the thread that read its configuration, which it
// does at the first call that needs it unless that was done before. Exit runs clean-ups in the
// reverse order of their start, so OpenSSL started first cleans up after the pool has ended
// its threads; and with the configuration read here, no pool thread is the one that read it.
class KelvoCryptoThreadPool : private KelvoCryptoStarted, public asio::thread_pool {
public:
    explicit KelvoCryptoThreadPool(std::size_t threads)
        : asio::thread_pool(threads)
    {
    }
};

} // namespace kelvo
