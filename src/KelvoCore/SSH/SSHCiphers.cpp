/*
 * Orders the offered ciphers by one flag, and probes the CPU for the value that flag expects.
 */
#include <KelvoCore/SSH/SSHCiphers.h>

#if defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace kelvo {

std::string offeredCiphers(bool aesInstructions)
{
    constexpr const char* counterModes = "aes256-ctr,aes192-ctr,aes128-ctr";
    if (aesInstructions) {
        return std::string("aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,") + counterModes;
    }
    return std::string("chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes128-gcm@openssh.com,") + counterModes;
}

bool cpuHasAESInstructions()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    // Both are required: GCM needs carry-less multiplication for its tag besides the AES rounds.
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul");
#elif defined(__aarch64__)
    const unsigned long features = ::getauxval(AT_HWCAP);
    return (features & HWCAP_AES) && (features & HWCAP_PMULL);
#else
    // With no probe for the architecture, the answer selects the ChaCha20-first order in
    // offeredCiphers.
    return false;
#endif
}

} // namespace kelvo
