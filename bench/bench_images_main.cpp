// bench_images DIR: writes DIR/banner.png and DIR/photo.png, the images
// the print and render benchmarks' figures are measured on.
#include <cstdio>
#include <exception>
#include <string>

#include "bench_images.h"

int main(int argc, char **argv) {
  if (argc != 2 || std::string(argv[1]) == "--help") {
    std::fprintf(argc == 2 ? stdout : stderr, "usage: bench_images DIR\n");
    return argc == 2 ? 0 : 2;
  }
  try {
    const std::string dir = argv[1];
    rasterout::bench::WriteBanner(dir + "/banner.png");
    rasterout::bench::WritePhoto(dir + "/photo.png");
  } catch (const std::exception &error) {
    std::fprintf(stderr, "bench_images: %s\n", error.what());
    return 1;
  }
  return 0;
}
