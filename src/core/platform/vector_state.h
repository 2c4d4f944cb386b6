#pragma once
// Keeps the upper halves of the 256-bit vector registers clean on x86-64 processors.
//
// Some code that runs inside the toolkit (its start-up on the GUI platforms among it) leaves the
// upper halves of the AVX registers dirty without clearing them afterwards. On many Intel
// processors every later legacy-SSE instruction of that thread then pays a state-transition
// penalty, and threads started afterwards inherit the dirty state: the decode, projection,
// rendering and matching code, which is compiled for plain SSE2 and leans on libm, becomes
// several times slower. Which toolkit call dirties the state, and when, is not ours to control.
//
// Contract
// - clearUpperVectorState() executes VZEROUPPER when the processor and the operating system
//   support AVX, and nothing otherwise (no AVX, or not x86-64): it is safe on every processor.
// - It touches no memory and no other register state that compiled C++ relies on between
//   calls; it costs a few cycles after the first call (which reads CPUID once per process).
// - Call it at the start of every worker task that decodes, projects, renders or matches, on
//   every thread the program owns before such work, and on the UI thread before hot loops.
//   It must not be called from code compiled with AVX instructions that keeps values live in
//   the upper register halves across the call (none of ours does).

namespace ballotra::platform {

void clearUpperVectorState() noexcept;

// True when clearUpperVectorState() executes VZEROUPPER on this processor.
bool hasAvxState() noexcept;

} // namespace ballotra::platform
