// Cleaning the upper halves of the AVX registers: safe on every processor, effective where the
// processor reports the state (XGETBV with ECX=1), and on any thread.

#include "core/platform/vector_state.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#define BALLOTRA_TEST_XINUSE 1
#endif

namespace {

using ballotra::platform::clearUpperVectorState;
using ballotra::platform::hasAvxState;

#ifdef BALLOTRA_TEST_XINUSE
bool processorReportsState() {
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    return hasAvxState() && __get_cpuid_count(0xD, 1, &eax, &ebx, &ecx, &edx) != 0 && (eax & 4u) != 0;
}

// Bit 2 of XINUSE: the upper halves of YMM0-15 are not in their initial (zero) state.
bool upperHalvesInUse() {
    unsigned int low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(1));
    return (low & 4u) != 0;
}

// Writes all ones to YMM1 behind the compiler's back, so no VZEROUPPER follows: the state a
// library that forgets it leaves behind.
void dirtyUpperHalves() { __asm__ volatile("vpcmpeqd %%ymm1, %%ymm1, %%ymm1" ::: "xmm1"); }
#endif

TEST(VectorState, CleaningIsSafeOnEveryProcessor) {
    // Without AVX this must be a no-op rather than an illegal instruction.
    clearUpperVectorState();
    clearUpperVectorState();
    SUCCEED();
}

#ifdef BALLOTRA_TEST_XINUSE
TEST(VectorState, CleaningLeavesTheUpperHalvesCleanOnTheCallingThread) {
    if (!processorReportsState()) {
        GTEST_SKIP() << "this processor does not report the vector state";
    }
    dirtyUpperHalves();
    ASSERT_TRUE(upperHalvesInUse()) << "the test could not dirty the state";
    clearUpperVectorState();
    EXPECT_FALSE(upperHalvesInUse());
}

TEST(VectorState, AWorkerThreadCleansItsOwnState) {
    if (!processorReportsState()) {
        GTEST_SKIP() << "this processor does not report the vector state";
    }
    std::optional<bool> dirtyBefore;
    std::optional<bool> dirtyAfter;
    std::thread worker([&] {
        dirtyUpperHalves();
        dirtyBefore = upperHalvesInUse();
        clearUpperVectorState();
        dirtyAfter = upperHalvesInUse();
    });
    worker.join();
    ASSERT_EQ(dirtyBefore, true);
    EXPECT_EQ(dirtyAfter, false);
}
#endif

} // namespace
