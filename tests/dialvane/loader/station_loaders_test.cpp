// The station loaders built into the driver: seven distinct 4096-byte images carrying
// their texts, found again by their bytes and by their announcements.
#include "dialvane/loader/station_loaders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace dialvane {
namespace {

// Copies the image's bytes into a string so that std::string::find can search it for each text.
std::string Text(std::span<const std::uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Each image must be exactly 4096 bytes, hold all seven texts and be identified as its own index.
// The version text repeats index + 1, so index 2 looks for "3.3.".
TEST(StationLoaders, EachImageCarriesItsTextsAndIsFoundByItsBytesAlone) {
  for (std::size_t index = 0; index < kStationLoaderCount; ++index) {
    SCOPED_TRACE(index);
    const std::string image = Text(StationLoaderImage(index));
    ASSERT_EQ(image.size(), 4096u);
    const std::string version = std::to_string(index + 1) + "." + std::to_string(index + 1) + ".";
    for (const std::string& text :
         {" - Version " + version + " - ", "Loader, v" + version, std::string("- Wait, please -"),
          std::string("ATA\r"), std::string("Load segment 0x?? ( 0x??, 0x??, 0x?? )"),
          std::string("Program was started."), std::string("Presence sign writing failure.")})
      EXPECT_NE(image.find(text), std::string::npos) << text;
    EXPECT_EQ(IdentifyStationLoader(StationLoaderImage(index)), index);
  }
}

// The flipped byte at 2048 is restored before the last byte is dropped, so the second check fails
// on size alone (4095 bytes) and not on the changed byte.
TEST(StationLoaders, ATopThatDiffersInOneByteOrInSizeIsNoLoader) {
  const auto image = StationLoaderImage(3);
  std::vector<std::uint8_t> top(image.begin(), image.end());
  top[2048] ^= 0x01;
  EXPECT_EQ(IdentifyStationLoader(top), std::nullopt);
  top[2048] ^= 0x01;
  top.pop_back();
  EXPECT_EQ(IdentifyStationLoader(top), std::nullopt);
}

// An announcement counts only with its Ctrl-C (0x03) before "Loader, v", and the index is the
// version minus one: "2.2." gives 1 and "7.7." gives 6. The first announcement has the greatest
// allowed length.
TEST(StationLoaders, AnnouncementsAreKnownByTheirTail) {
  EXPECT_EQ(AnnouncedLoader("noise\x03Loader, v2.2."), 1u);
  EXPECT_EQ(AnnouncedLoader("\x03Loader, v7.7."), 6u);
  EXPECT_EQ(AnnouncedLoader("Loader, v2.2."), std::nullopt) << "the Ctrl-C belongs to it";
  EXPECT_EQ(AnnouncedLoader("\x03Loader, v8.8."), std::nullopt);
  for (std::size_t index = 0; index < kStationLoaderCount; ++index)
    EXPECT_LE(LoaderAnnouncement(index).size(), kLongestAnnouncement);
  EXPECT_EQ(LoaderAnnouncement(0).size(), kLongestAnnouncement);
}

}  // namespace
}  // namespace dialvane
