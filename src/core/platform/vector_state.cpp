#include "core/platform/vector_state.h"

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
#define BALLOTRA_X86 1
#include <immintrin.h>
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#endif

namespace ballotra::platform {

namespace {

#ifdef BALLOTRA_X86
// AVX is usable when the processor has it (CPUID.1:ECX.AVX[bit 28]) and the operating system
// saves the YMM state on context switches (OSXSAVE[bit 27], and XCR0 bits 1 and 2).
bool detectAvx() noexcept {
    unsigned int ecx = 0;
#if defined(_MSC_VER) && !defined(__clang__)
    int info[4] = {};
    __cpuid(info, 1);
    ecx = static_cast<unsigned int>(info[2]);
#else
    unsigned int eax = 0;
    unsigned int ebx = 0;
    unsigned int edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
#endif
    constexpr unsigned int kOsXsave = 1u << 27;
    constexpr unsigned int kAvx = 1u << 28;
    if ((ecx & kOsXsave) == 0 || (ecx & kAvx) == 0) {
        return false;
    }
#if defined(_MSC_VER) && !defined(__clang__)
    const unsigned long long xcr0 = _xgetbv(0);
#else
    unsigned int xcr0Low = 0;
    unsigned int xcr0High = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    const unsigned long long xcr0 = (static_cast<unsigned long long>(xcr0High) << 32) | xcr0Low;
#endif
    return (xcr0 & 0x6) == 0x6;
}

// Compiled for AVX on its own, so the rest of the program stays plain SSE2; only ever called
// after detectAvx() said yes.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((target("avx")))
#endif
void zeroUpper() noexcept {
    _mm256_zeroupper();
}

const bool kHasAvx = detectAvx();
#endif

} // namespace

bool hasAvxState() noexcept {
#ifdef BALLOTRA_X86
    return kHasAvx;
#else
    return false;
#endif
}

void clearUpperVectorState() noexcept {
#ifdef BALLOTRA_X86
    if (kHasAvx) {
        zeroUpper();
    }
#endif
}

} // namespace ballotra::platform
