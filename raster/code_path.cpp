// Which encoder code paths this build has and this processor runs.
#include <initializer_list>

#include "raster/raster.h"

namespace rasterout {

bool CodePathRuns(CodePath path) {
  switch (path) {
    case CodePath::kPlain:
    case CodePath::kPortable: return true;
#if defined(__x86_64__) || defined(_M_X64)
    case CodePath::kSse2: return true;  // part of every x86-64
    case CodePath::kSsse3: __builtin_cpu_init(); return __builtin_cpu_supports("ssse3") != 0;
    case CodePath::kAvx2: __builtin_cpu_init(); return __builtin_cpu_supports("avx2") != 0;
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
