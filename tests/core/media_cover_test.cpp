/*
 * Checks the path from a picture's address to a small data URL: loading by scheme, sniffing the
 * type, reading the size from the header, the pixel budget, shrinking and base64. The helpers
 * build headers byte by byte, so a test can claim a picture of any size without holding its
 * pixels. FakeCoverTools takes the place of network and decoder: `files` answers fetches,
 * `picture_size` and `shrunk` are the decoder's answers. Its records `fetched()` and `fitted()`
 * let the tests assert what was not done, too.
 */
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

// Takes the length from the view, so a literal passed directly ends at its first zero byte. Data
// that holds zeros has to come as a std::string built with its length.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Eight bytes. In png_header the chunk length and "IHDR" follow, which puts the width at offsets
// 16 to 19 and the height at 20 to 23.
const std::string PNG_START = "\x89PNG\r\n\x1a\n";

// Little and big-endian fields for the picture headers below.
std::string le(std::uint64_t value, int count) {
  std::string out;
  // Bytes past the value's eight are zero (a wider field than the value).
  for (int i = 0; i < count; ++i) {
    // The test of `i` comes before the shift because shifting a 64-bit value by 64 or more is
    // undefined. le(0, 12) in the BMP cases relies on it.
    out.push_back(static_cast<char>(i < 8 ? (value >> (8 * i)) & 0xFF : 0));
  }
  return out;
}
std::string be(std::uint64_t value, int count) {
  // Reversal keeps the low bytes and puts the highest of them first: be(640, 2) is 02 80, be(13,
  // 4) is 00 00 00 0D.
  std::string out = le(value, count);
  return {out.rbegin(), out.rend()};
}

// The first bytes of pictures of a given size, as far as a decoder reads before the pixels.
std::string png_header(std::uint32_t width, std::uint32_t height) {
  // The 13 counts the chunk's payload: two sides of four bytes and five bytes of format, which
  // need an explicit length because three are zero. "CRC!" is no real checksum, so these headers
  // can only pass a reader that does not verify it.
  return PNG_START + be(13, 4) + "IHDR" + be(width, 4) + be(height, 4) +
         std::string("\x08\x02\0\0\0", 5) + "CRC!";
}
std::string jpeg_header(std::uint16_t width, std::uint16_t height, char frame = '\xC0') {
  // The first segment's length of 16 counts its own two bytes and the 14 after them. Extra FF
  // bytes before the C4 marker are legal padding, and C4 lies in the range of the frame markers
  // without being one, so a reader must skip it by its length. In the frame the height comes
  // before the width.
  return std::string("\xFF\xD8\xFF\xE0") + be(16, 2) +
         std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14) + "\xFF\xFF\xFF\xC4" + be(4, 2) +
         "xx" + "\xFF" + frame + be(11, 2) + "\x08" + be(height, 2) + be(width, 2) +
         "\x01\x01\x11\x00";
}
// The zero that ends the data blocks is a std::string of one character, since a literal zero would
// append nothing. Without it a reader would take the next frame's first byte for the length of
// another block.
std::string gif_frame(std::uint16_t left, std::uint16_t top, std::uint16_t width,
                      std::uint16_t height) {
  // Its descriptor, a local colour table of two entries, the code size and one data block.
  return "\x2C" + le(left, 2) + le(top, 2) + le(width, 2) + le(height, 2) + "\x80" + "abcdef" +
         "\x02" + "\x02" + "zz" + std::string(1, '\0');
}
// The sides lie at offsets 6 to 9. A reader that wants the frames has to step over both the colour
// table and the comment block to find them.
std::string gif_header(std::uint16_t width, std::uint16_t height) {
  // A global colour table of two entries and a comment before the frames.
  return "GIF89a" + le(width, 2) + le(height, 2) + std::string("\x80\0\0", 3) + "abcdef" +
         "\x21\xFE" + "\x03hey" + std::string(1, '\0');
}
std::string bmp_header(std::int32_t width, std::int32_t height) {
  // Pixels would begin at 54: 14 bytes of file header and 40 of picture header. The casts keep the
  // bit pattern of negative sides, so -480 is stored as 20 FE FF FF.
  return "BM" + le(0, 4) + le(0, 4) + le(54, 4) + le(40, 4) +
         le(static_cast<std::uint32_t>(width), 4) + le(static_cast<std::uint32_t>(height), 4) +
         le(1, 2) + le(24, 2);
}
// `chunk` must be a four-character name, hence the trailing space in "VP8 ". The outer size counts
// what follows it: "WEBP", the chunk's eight-byte head and the body, so a body of 10 bytes gives
// 22.
std::string webp_header(std::string_view chunk, std::string body) {
  return "RIFF" + le(4 + 8 + body.size(), 4) + "WEBP" + std::string(chunk) + le(body.size(), 4) +
         body;
}

TEST(MediaCover, SniffsTheImageTypeFromTheFirstBytes) {
  // Next to each accepted start stands a shorter one that must be refused, so the sniffer may not
  // read past short input. The RIFF size bytes are nonzero because a zero would end the literal
  // when it becomes a std::string.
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
  // The longer side becomes 160 and the other follows in proportion, but never below 1: 3 × 160 /
  // 1000 is 0.48 and still gives 1. With sides of 4294967295 the product with 160 no longer fits
  // 32 bits, so the scaling needs a wider type.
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

// The cut headers must give nothing instead of a half-read size: the PNG loses the last byte of
// its height, the JPEG ends right after the frame marker, the GIF breaks off inside its height and
// the BMP inside its width.
TEST(MediaCover, ReadsThePictureSizeFromItsHeader) {
  // A JPEG scan before any frame ends the search, even with a good header behind it, and a segment
  // length of 1 is impossible because the length counts its own two bytes. VP8L packs width minus
  // one into the low 14 bits and height minus one into the next 14; VP8X stores both minus one in
  // three bytes each.
  const std::pair<std::string, std::optional<PixelSize>> cases[] = {
      {png_header(20000, 20000), PixelSize{20000, 20000}},
      {png_header(640, 480), PixelSize{640, 480}},
      {png_header(640, 480).substr(0, 23), std::nullopt},  // cut inside the height
      {PNG_START + be(13, 4) + "IDAT" + be(640, 4) + be(480, 4), std::nullopt},
      {jpeg_header(20000, 15000), PixelSize{20000, 15000}},
      {jpeg_header(640, 480, '\xC2'), PixelSize{640, 480}},  // progressive
      {jpeg_header(640, 480, '\xCF'), PixelSize{640, 480}},
      {jpeg_header(640, 480).substr(0, 30), std::nullopt},
      {std::string("\xFF\xD8\xFF\xDA") + be(8, 2) + "scan" + jpeg_header(640, 480), std::nullopt},
      {std::string("\xFF\xD8\xFF\xE0") + be(1, 2) + jpeg_header(640, 480), std::nullopt},
      {gif_header(320, 200) + gif_frame(0, 0, 320, 200) + ";", PixelSize{320, 200}},
      // A frame reaching past the screen the file names makes the picture larger.
      {gif_header(320, 200) + gif_frame(0, 0, 320, 200) + gif_frame(100, 50, 20000, 20000) + ";",
       PixelSize{20100, 20050}},
      {gif_header(320, 200) + gif_frame(0, 0, 320, 200), PixelSize{320, 200}},  // no trailer
      {gif_header(320, 200).substr(0, 9), std::nullopt},
      {bmp_header(20000, 20000), PixelSize{20000, 20000}},
      {bmp_header(640, -480), PixelSize{640, 480}},  // rows stored top down
      {bmp_header(-640, 480), std::nullopt},
      {"BM" + le(0, 12) + le(12, 4) + le(640, 2) + le(480, 2) + le(1, 2) + le(24, 2),
       PixelSize{640, 480}},  // the oldest header, of 16-bit sides
      {bmp_header(640, 480).substr(0, 20), std::nullopt},
      {webp_header("VP8 ", std::string("\x10\x02\x00\x9D\x01\x2A", 6) + le(16000, 2) +
                               le(0xC000 | 9000, 2)),
       PixelSize{16000, 9000}},  // the top two bits are the scaling, not the size
      {webp_header("VP8 ", std::string("\x10\x02\x00\x9D\x01\x2B", 6) + le(16000, 2) + le(9000, 2)),
       std::nullopt},
      {webp_header("VP8L", "\x2F" + le((16000 - 1) | ((9000 - 1) << 14), 4)),
       PixelSize{16000, 9000}},
      {webp_header("VP8X", std::string(4, '\x10') + le(20000 - 1, 3) + le(30000 - 1, 3)),
       PixelSize{20000, 30000}},
      {webp_header("VP8X", std::string(4, '\x10') + le(20000 - 1, 3)), std::nullopt},
      {webp_header("ALPH", "xxxxxxxxxxxx"), std::nullopt},
      {"<svg>", std::nullopt},
  };
  for (const auto& [header, size] : cases) {
    const auto read = cover_header_size(bytes(header));
    // Prints the bytes as numbers, since the headers are binary and would garble the test's
    // output.
    EXPECT_EQ(read, size) << ::testing::PrintToString(bytes(header));
  }
}

TEST(MediaCover, DecodesOnlyPicturesWithinThePixelBudget) {
  // 4096 × 4096 pixels hold 64 MiB while decoded; a cover needs far fewer.
  const std::pair<PixelSize, std::optional<PixelSize>> cases[] = {
      {{640, 480}, PixelSize{160, 120}},
      {{4096, 4096}, PixelSize{160, 160}},
      {{4097, 4096}, std::nullopt},
      {{16777216, 1}, PixelSize{160, 1}},
      {{16777217, 1}, std::nullopt},
      {{20000, 20000}, std::nullopt},
      {{4294967295u, 4294967295u}, std::nullopt},
      {{0, 0}, PixelSize{1, 1}},
  };
  for (const auto& [size, plan] : cases) {
    EXPECT_EQ(cover_plan(size), plan) << size.width << "x" << size.height;
  }
}

TEST(MediaCover, APictureTooLargeToDecodeIsNoCoverWhereverItComesFrom) {
  TempFolder folder;
  // A few dozen bytes that claim 400 million pixels. The file is far below the byte limit, so only
  // the size in its header can rule it out.
  const std::string huge = png_header(20000, 20000) + "IDAT...";
  write_file(folder.path() / "huge.png", huge);
  FakeCoverTools tools;
  // Served with a picture type, so the fetch itself succeeds and the refusal has to come from the
  // header.
  tools.files["https://img.example/huge.png"] = {bytes(huge), "image/png"};
  tools.picture_size = {640, 480};  // what the decoder would say, had it been asked
  for (const std::string& url : {"file://" + (folder.path() / "huge.png").string(),
                                 "data:image/png;base64," + base64_encode(bytes(huge)),
                                 std::string("https://img.example/huge.png")}) {
    EXPECT_EQ(read_cover(url, tools), std::nullopt) << url;
  }
  // Refused from the header alone: the decoder never saw the picture.
  EXPECT_TRUE(tools.fitted().empty());

  // A picture whose header says nothing of its size is not decoded either.
  EXPECT_EQ(read_cover("data:," + std::string("%89PNG%0D%0A%1A%0A") + "garbage", tools),
            std::nullopt);
  // The percent escapes decode to the full PNG signature, so the type check passes and it is the
  // missing IHDR that stops the picture before the decoder.
  EXPECT_TRUE(tools.fitted().empty());
}

TEST(MediaCover, Base64RoundTripsAndRefusesForeignText) {
  // The texts from "" to "foobar" run through every remainder of a length divided by three, so
  // endings with no, two and one padding sign all occur.
  for (std::string text : {"", "f", "fo", "foo", "foob", "fooba", "foobar", "\xff\x00\x80"}) {
    const std::string encoded = base64_encode(bytes(text));
    EXPECT_EQ(base64_decode(encoded), bytes(text)) << encoded;
  }
  EXPECT_EQ(base64_encode(bytes("foobar")), "Zm9vYmFy");
  EXPECT_EQ(base64_encode(bytes("fo")), "Zm8=");
  EXPECT_EQ(base64_decode("Zm8"), bytes("fo"));  // padding may be left out
  // A line break inside the text is skipped, while "!" in the next line is refused.
  EXPECT_EQ(base64_decode("Zm9v\nYmFy"), bytes("foobar"));
  EXPECT_EQ(base64_decode("Zm9v!"), std::nullopt);
  // A single sign carries six bits, less than one byte, so nothing can be decoded from it.
  EXPECT_EQ(base64_decode("Z"), std::nullopt);
  // Padding ends the text. What follows it is refused even when it would be valid alone.
  EXPECT_EQ(base64_decode("Zm8=Zm8="), std::nullopt);
}

TEST(MediaCover, ReadsFilesOfTheAllowedSizeOnly) {
  TempFolder folder;
  const auto small = folder.path() / "cover one.png";
  write_file(small, PNG_START + "rest");
  const auto largest = folder.path() / "largest.jpg";
  // Three start bytes plus COVER_MAX_BYTES - 3 make exactly the limit, which is still allowed. The
  // next file is one byte longer and must fail.
  write_file(largest, std::string("\xFF\xD8\xFF") + std::string(COVER_MAX_BYTES - 3, 'x'));
  const auto too_large = folder.path() / "too-large.jpg";
  write_file(too_large, std::string("\xFF\xD8\xFF") + std::string(COVER_MAX_BYTES - 2, 'x'));
  const auto empty = folder.path() / "empty.png";
  write_file(empty, "");
  FakeCoverTools tools;

  const std::string base = "file://" + folder.path().string();
  // The file's name holds a space, so this works only if the path is percent-decoded before the
  // file is opened.
  auto read = load_cover_bytes(base + "/cover%20one.png", tools);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read.value(), bytes(PNG_START + "rest"));
  // An empty host and "localhost" both mean this machine. Another host is refused below although
  // the path exists here.
  EXPECT_TRUE(load_cover_bytes("file://localhost" + small.string(), tools));
  EXPECT_EQ(load_cover_bytes(base + "/largest.jpg", tools).value().size(), COVER_MAX_BYTES);

  // The kind of file has to be checked before reading, since /dev/zero never reaches an end. "%2"
  // is an incomplete escape, and "%00" would put a zero byte into the path, where system calls
  // would cut the name short.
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
  // The bytes start like a JPEG, but the type named by the server is no picture, so the load
  // fails.
  tools.files["https://img.example/page"] = {bytes("\xFF\xD8\xFF<html>"), "text/html"};

  EXPECT_EQ(
      load_cover_bytes("data:image/png;base64," + base64_encode(bytes(PNG_START)), tools).value(),
      bytes(PNG_START));
  // The expected text is built with its length of 4, because the decoded zero byte would otherwise
  // end it after "BM".
  EXPECT_EQ(load_cover_bytes("data:,BM%00x", tools).value(), bytes(std::string("BM\0x", 4)));
  EXPECT_EQ(load_cover_bytes("https://img.example/a.jpg", tools).value(),
            bytes("\xFF\xD8\xFFjpeg"));

  // Besides the wrong schemes this covers a plain path, broken base64, a data address without a
  // comma and one with an empty payload, which counts as a failure just as an empty file does.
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
  // The source needs a real header: without a readable size read_cover would stop before the
  // decoder and `shrunk` would never be used.
  const std::string source =
      "data:image/png;base64," + base64_encode(bytes(png_header(640, 480) + "big"));
  EXPECT_EQ(read_cover(source, tools),
            "data:image/png;base64," + base64_encode(bytes(PNG_START + "small")));
  // The decoder is asked once, for the size cover_plan gives for 640 × 480, not for the full
  // picture.
  EXPECT_EQ(tools.fitted(), (std::vector<PixelSize>{{160, 120}}));

  // Bytes that are no picture are never handed to the decoder.
  EXPECT_EQ(read_cover("data:,not%20a%20picture", tools), std::nullopt);
  EXPECT_EQ(tools.fitted().size(), 1u);
}

TEST(MediaCover, APictureThatCannotBeDecodedIsNoCover) {
  FakeCoverTools tools;
  // The JPEG below starts with these three bytes. Its type and its size within the budget both
  // pass, so the missing cover is due to the decoder's failure.
  tools.undecodable = bytes("\xFF\xD8\xFF");
  EXPECT_EQ(
      read_cover("data:image/jpeg;base64," + base64_encode(bytes(jpeg_header(640, 480))), tools),
      std::nullopt);
}

}  // namespace
}  // namespace quorvel
