#pragma once

#include <cstddef>

#include <asio/thread_pool.hpp>

#include <openssl/crypto.h>

namespace kelvo {

// OpenSSL started before the pool's threads (a base, so that it comes first).
struct KelvoCryptoStarted {
    KelvoCryptoStarted() { OPENSSL_init_crypto(0, nullptr); }
};

// Threads that call OpenSSL, for a pool kept to the end of the process. OpenSSL frees what it
// keeps per thread (error queue, random generators) as each thread ends, but only until its
// own clean-up at exit has run. Exit runs clean-ups in the reverse order of their start, so
// OpenSSL started first cleans up after the pool has ended its threads.
class KelvoCryptoThreadPool : private KelvoCryptoStarted, public asio::thread_pool {
public:
    explicit KelvoCryptoThreadPool(std::size_t threads)
        : asio::thread_pool(threads)
    {
    }
};

} // namespace kelvo
