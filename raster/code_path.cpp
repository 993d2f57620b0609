// Which encoder code paths this build has and this processor runs.  The
// processor is asked with cpuid each time, never through the compiler's
// run-time feature records, which would be writable data in the library.
#include <initializer_list>
#if defined(__x86_64__) || defined(_M_X64)
#include <cpuid.h>
#endif

#include "raster/raster.h"

namespace rasterout {
namespace {

#if defined(__x86_64__) || defined(_M_X64)
bool HasSsse3() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_SSSE3) != 0;
}

// AVX2 needs the instructions and an operating system that saves the
// 256-bit registers (XCR0 bits 1 and 2).  The AVX2 encoders also use the
// bit-scan instructions of BMI1 and BMI2, which every processor with AVX2
// has; a virtual machine that hides them gets the SSSE3 path.
bool HasAvx2() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) return false;
  unsigned xcr0 = 0, xcr0High = 0;
  __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
  if ((xcr0 & 6u) != 6u) return false;
  constexpr unsigned kNeeded = bit_AVX2 | bit_BMI | bit_BMI2;
  return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 && (ebx & kNeeded) == kNeeded;
}
#endif

}  // namespace

bool CodePathRuns(CodePath path) {
  switch (path) {
    case CodePath::kPlain:
    case CodePath::kPortable: return true;
#if defined(__x86_64__) || defined(_M_X64)
    case CodePath::kSse2: return true;  // part of every x86-64
    case CodePath::kSsse3: return HasSsse3();
    case CodePath::kAvx2: return HasAvx2();
#else
    default: return false;
#endif
  }
  return false;
}

CodePath FastestCodePath() {
  for (const CodePath path : {CodePath::kAvx2, CodePath::kSsse3, CodePath::kSse2})
    if (CodePathRuns(path)) return path;
  return CodePath::kPortable;
}

}  // namespace rasterout
