// The printer's IPP-to-mode table against the module itself: every row is
// a mode that job setup accepts, with the driver's inks, at every offered
// resolution; qualities rise in dot depth; every offered paper fits a line.
#include "printer/mode_table.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <string>

#include "rasterout.h"
#include "render/print_mode.h"
#include "render/render.h"

namespace rasterout::printer {
namespace {

render::ModeOptions OptionsOf(const QualityMode &row, int dpi) {
  render::ModeOptions options;
  options.printModeCode = row.printModeCode;
  options.levelCode = row.levelCode;
  options.modeVariant = row.modeVariant;
  options.resolutionA = static_cast<std::uint16_t>(dpi);
  options.resolutionB = static_cast<std::uint16_t>(dpi);
  return options;
}

// Job setup's verdict through the exported interface: a job that is set up
// admits page setup (0); a refused one leaves page setup out of sequence.
std::int16_t PageSetupAfterJobSetup(const render::ModeOptions &options) {
  OutputHandle handle = nullptr;
  EXPECT_EQ(OutputOpen(&handle), OUTPUT_STATUS_OPENED);
  const PrintParams params = render::MakeJobParams(options, 10);
  EXPECT_EQ(OutputInitTwo(&handle, &params, OUTPUT_PARAMS_VERSION), 0);
  const std::int16_t status = OutputInitPart(&handle, &params);
  OutputClose(&handle);
  return status;
}

TEST(PrinterModeTable, EveryRowIsAModeJobSetupAcceptsWithTheDriversInks) {
  for (const QualityMode &row : kQualityModes) {
    for (int dpi : kResolutions) {
      SCOPED_TRACE("mode " + std::to_string(row.printModeCode) + " level " + std::to_string(row.levelCode) +
                   " at " + std::to_string(dpi) + " dpi");
      const render::PrintMode mode = render::DescribePrintMode(OptionsOf(row, dpi));
      ASSERT_TRUE(mode.usable) << mode.problem;
      EXPECT_EQ(mode.colorOrder, row.inks == InkSet::Four ? "CMYk" : "CMYcmkHL");
      EXPECT_EQ(PageSetupAfterJobSetup(OptionsOf(row, dpi)), 0);
    }
  }
}

TEST(PrinterModeTable, EachDriverHasEveryQualityAndDotDepthNeverFallsWithQuality) {
  for (const Driver &driver : kDrivers) {
    SCOPED_TRACE(std::string(driver.name));
    int previousLevels = 0;
    for (Quality quality : {Quality::Draft, Quality::Normal, Quality::High}) {
      int rows = 0;
      for (const QualityMode &row : kQualityModes) rows += row.inks == driver.inks && row.quality == quality;
      EXPECT_EQ(rows, 1) << "quality " << static_cast<int>(quality);
      const QualityMode row = FindQualityMode(driver.inks, static_cast<int>(quality));
      const render::PrintMode mode = render::DescribePrintMode(OptionsOf(row, kDefaultResolution));
      ASSERT_FALSE(mode.planes.empty());
      EXPECT_GE(mode.planes[0].levels, previousLevels) << "quality " << static_cast<int>(quality);
      previousLevels = mode.planes[0].levels;
    }
    // An unknown quality value prints as normal.
    const QualityMode unknown = FindQualityMode(driver.inks, 99);
    EXPECT_EQ(unknown.quality, Quality::Normal);
  }
}

TEST(PrinterModeTable, EveryPaperIsKnownAndFitsALineAtTheHighestResolution) {
  for (std::string_view name : kMedia) {
    SCOPED_TRACE(std::string(name));
    const pwg_media_t *media = pwgMediaForPWG(std::string(name).c_str());
    ASSERT_NE(media, nullptr);
    const int dots = media->width * kResolutions[std::size(kResolutions) - 1] / 2540;
    EXPECT_LE(dots, render::kMaxLineWidth);
  }
  EXPECT_TRUE(IsOfferedResolution(600, 600));
  EXPECT_FALSE(IsOfferedResolution(600, 300));
  EXPECT_FALSE(IsOfferedResolution(72, 72));
}

}  // namespace
}  // namespace rasterout::printer
