// Benchmark images written as PNG files: a long white banner and a
// photo-like A4 page.
#pragma once

#include <cstdint>
#include <string>

namespace rasterout::bench {

// 2000 x 300000 pixels of plain white, RGB.
void WriteBanner(const std::string &path);

// 2480 x 3508 pixels (A4 at 300 pixels per inch), RGB: soft colour
// gradients, fine texture and some hard edges, like a photograph.
void WritePhoto(const std::string &path);

}  // namespace rasterout::bench
