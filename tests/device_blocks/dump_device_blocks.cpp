// Writes the seven 1600-byte device blocks of the module, in order, to the
// file named by its argument.
#include <cstdio>

#include "format/format.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dump_device_blocks OUTPUT\n");
    return 2;
  }
  std::FILE *out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  for (std::int16_t index = 0; index < rasterout::kDeviceBlocks; ++index) {
    if (std::fwrite(rasterout::DeviceBlock(index), 1, rasterout::kDeviceBlockBytes, out) !=
        static_cast<std::size_t>(rasterout::kDeviceBlockBytes)) {
      std::perror(argv[1]);
      std::fclose(out);
      return 1;
    }
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
