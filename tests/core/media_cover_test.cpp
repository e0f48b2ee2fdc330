#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/modules/media/cover.hpp"
#include "core/platform/fake/fake_media_source.hpp"
#include "temp_folder.hpp"

namespace quorvel {
namespace {

using platform::FakeCoverTools;
using platform::PixelSize;
using testing::TempFolder;
using testing::write_file;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

const std::string PNG_START = "\x89PNG\r\n\x1a\n";

TEST(MediaCover, SniffsTheImageTypeFromTheFirstBytes) {
  const std::pair<std::string, std::optional<std::string_view>> cases[] = {
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"\xFF\xD8", std::nullopt},
      {PNG_START, "image/png"},
      {"\x89PN", std::nullopt},
      {"GIF89a", "image/gif"},
      {"GI", std::nullopt},
      {"BM", "image/bmp"},
      {"B", std::nullopt},
      {"RIFF\x10\x01\x01\x01WEBP", "image/webp"},
      {"RIFF\x10\x01\x01\x01WEBX", std::nullopt},
      {"RIFF\x10\x01\x01\x01WEB", std::nullopt},
      {"<svg xmlns=", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [start, mime] : cases) EXPECT_EQ(cover_mime(bytes(start)), mime) << start;
}

TEST(MediaCover, FitsTheLongerSideIntoTheCoverWithoutEnlarging) {
  const std::pair<PixelSize, PixelSize> cases[] = {
      {{640, 480}, {160, 120}}, {{480, 640}, {120, 160}},
      {{100, 50}, {100, 50}},   {{160, 160}, {160, 160}},
      {{1000, 3}, {160, 1}},    {{0, 0}, {1, 1}},
      {{321, 1}, {160, 1}},     {{4294967295u, 4294967295u}, {160, 160}},
  };
  for (const auto& [size, fitted] : cases) {
    EXPECT_EQ(cover_fit(size), fitted) << size.width << "x" << size.height;
  }
}

TEST(MediaCover, Base64RoundTripsAndRefusesForeignText) {
  for (std::string text : {"", "f", "fo", "foo", "foob", "fooba", "foobar", "\xff\x00\x80"}) {
    const std::string encoded = base64_encode(bytes(text));
    EXPECT_EQ(base64_decode(encoded), bytes(text)) << encoded;
  }
  EXPECT_EQ(base64_encode(bytes("foobar")), "Zm9vYmFy");
  EXPECT_EQ(base64_encode(bytes("fo")), "Zm8=");
  EXPECT_EQ(base64_decode("Zm8"), bytes("fo"));  // padding may be left out
  EXPECT_EQ(base64_decode("Zm9v\nYmFy"), bytes("foobar"));
  EXPECT_EQ(base64_decode("Zm9v!"), std::nullopt);
  EXPECT_EQ(base64_decode("Z"), std::nullopt);
  EXPECT_EQ(base64_decode("Zm8=Zm8="), std::nullopt);
}

TEST(MediaCover, ReadsFilesOfTheAllowedSizeOnly) {
  TempFolder folder;
  const auto small = folder.path() / "cover one.png";
  write_file(small, PNG_START + "rest");
  const auto largest = folder.path() / "largest.jpg";
  write_file(largest, std::string("\xFF\xD8\xFF") + std::string(COVER_MAX_BYTES - 3, 'x'));
  const auto too_large = folder.path() / "too-large.jpg";
  write_file(too_large, std::string("\xFF\xD8\xFF") + std::string(COVER_MAX_BYTES - 2, 'x'));
  const auto empty = folder.path() / "empty.png";
  write_file(empty, "");
  FakeCoverTools tools;

  const std::string base = "file://" + folder.path().string();
  auto read = load_cover_bytes(base + "/cover%20one.png", tools);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read.value(), bytes(PNG_START + "rest"));
  EXPECT_TRUE(load_cover_bytes("file://localhost" + small.string(), tools));
  EXPECT_EQ(load_cover_bytes(base + "/largest.jpg", tools).value().size(), COVER_MAX_BYTES);

  for (const std::string url : {
           base + "/too-large.jpg",
           base + "/empty.png",
           base + "/missing.png",
           base,                             // a folder
           std::string("file:///dev/zero"),  // endless, not a regular file
           "file://otherhost" + small.string(),
           base + "/cover%2",
           base + "/cover%00.png",
       }) {
    EXPECT_FALSE(load_cover_bytes(url, tools)) << url;
  }
}

TEST(MediaCover, DecodesDataAddressesAndFetchesHttpsOnly) {
  FakeCoverTools tools;
  tools.files["https://img.example/a.jpg"] = {bytes("\xFF\xD8\xFFjpeg"), "image/jpeg"};
  tools.files["https://img.example/page"] = {bytes("\xFF\xD8\xFF<html>"), "text/html"};

  EXPECT_EQ(
      load_cover_bytes("data:image/png;base64," + base64_encode(bytes(PNG_START)), tools).value(),
      bytes(PNG_START));
  EXPECT_EQ(load_cover_bytes("data:,BM%00x", tools).value(), bytes(std::string("BM\0x", 4)));
  EXPECT_EQ(load_cover_bytes("https://img.example/a.jpg", tools).value(),
            bytes("\xFF\xD8\xFFjpeg"));

  for (const char* url :
       {"https://img.example/page", "https://img.example/missing", "http://img.example/a.jpg",
        "ftp://img.example/a.jpg", "/home/user/cover.png", "data:image/png;base64,%%%",
        "data:nocomma", "data:image/png;base64,"}) {
    EXPECT_FALSE(load_cover_bytes(url, tools)) << url;
  }
  // Only the two HTTPS addresses above and the missing one went to the network.
  EXPECT_EQ(tools.fetched().size(), 3u);
}

TEST(MediaCover, ShrinksSniffsAndEncodesAsDataUrl) {
  FakeCoverTools tools;
  tools.picture_size = {640, 480};
  tools.shrunk = bytes(PNG_START + "small");
  const std::string source = "data:image/png;base64," + base64_encode(bytes(PNG_START + "big"));
  EXPECT_EQ(read_cover(source, tools),
            "data:image/png;base64," + base64_encode(bytes(PNG_START + "small")));
  EXPECT_EQ(tools.fitted(), (std::vector<PixelSize>{{160, 120}}));

  // Bytes that are no picture are never handed to the decoder.
  EXPECT_EQ(read_cover("data:,not%20a%20picture", tools), std::nullopt);
  EXPECT_EQ(tools.fitted().size(), 1u);
}

TEST(MediaCover, APictureThatCannotBeDecodedIsNoCover) {
  FakeCoverTools tools;
  tools.undecodable = bytes("\xFF\xD8\xFF");
  EXPECT_EQ(read_cover("data:," + std::string("%FF%D8%FF") + "garbage", tools), std::nullopt);
}

}  // namespace
}  // namespace quorvel
