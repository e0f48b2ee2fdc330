// The pack reader: manifest messages, the sheet's rules, colours, fallbacks, zip and folder
// packs, and inputs that try to take memory or time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/companion/pack.hpp"
#include "tests/core/companion_fixture.hpp"
#include "tests/core/temp_folder.hpp"

namespace quorvel {
namespace {

using testing::make_png;
using testing::make_zip;
using testing::Rgba;
using testing::simple_manifest;
using testing::solid_png;
using testing::TempFolder;
using testing::write_file;
using Kind = PackError::Kind;

// Returns a view, not a copy, so the string passed in must outlive every use of the span. The
// callers here hold the sheet in a named variable or pass it within a single expression.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Gives the text that a refused manifest carries. An accepted one yields "(accepted)", which
// matches no expected detail in the table, so a manifest that wrongly passes fails with a readable
// difference instead of a bad variant access.
std::string detail_of(const std::string& manifest) {
  PackResult<Manifest> read = parse_manifest(manifest);
  if (const auto* error = std::get_if<PackError>(&read)) {
    EXPECT_EQ(error->kind, Kind::InvalidManifest);
    return error->text;
  }
  return "(accepted)";
}

// Runs both stages as a loader would, without any file or archive: the manifest is parsed first,
// and a refusal there is returned before the sheet's bytes are looked at. A kind checked through
// this helper can therefore come from either stage.
PackResult<CompanionDefinition> build(const std::string& manifest, const std::string& sheet) {
  PackResult<Manifest> read = parse_manifest(manifest);
  if (auto* error = std::get_if<PackError>(&read)) return *error;
  return build_definition(std::get<Manifest>(read), bytes_of(sheet));
}

// Success is turned into an error with kind InvalidZip, which no caller of this helper expects, so
// a pack that wrongly passes fails the comparison. The "(accepted)" text shows up where a test
// prints or compares the text.
PackError error_of(const PackResult<CompanionDefinition>& result) {
  if (const auto* error = std::get_if<PackError>(&result)) return *error;
  return PackError{.kind = Kind::InvalidZip, .text = "(accepted)"};
}

// The detail is compared whole, position included. Faults met while reading carry a line and
// column, while a value that reads well but breaks a rule, such as a blank name or a sheet path
// with "..", carries only the field's name.
struct ManifestCase {
  const char* name;
  std::string manifest;
  std::string detail;
};

TEST(PackManifest, RefusalsNameTheProblemAndWhereReadingStopped) {
  // Fifteen characters long, which the expected columns count on. In "missing_name" the two sizes
  // and the opening brace take 34 columns, this brings it to 49, and the closing brace is column
  // 50: a missing field is only known once the object ends.
  const std::string animations = R"("animations":{})";
  // The column is where reading stopped, not where the faulty value begins: 4294967296 starts at
  // column 26 and is reported at 35, its last digit. In "deep_unknown_key" sixteen characters come
  // before the brackets, so column 144 is the 128th bracket: the nesting limit holds even under a
  // key that is otherwise ignored.
  const std::vector<ManifestCase> cases = {
      {"empty", "", "EOF while parsing a value at line 1 column 0"},
      {"byte_order_mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"not_an_object", "[1]",
       "invalid type: sequence, expected struct Manifest at line 1 column 1"},
      {"missing_name", R"({"frameWidth":24,"frameHeight":16,)" + animations + "}",
       "missing field `name` at line 1 column 50"},
      {"missing_animations", R"({"name":"A","frameWidth":24,"frameHeight":16})",
       "missing field `animations` at line 1 column 45"},
      {"duplicate", R"({"name":"A","name":"B"})", "duplicate field `name` at line 1 column 18"},
      {"colors", R"({"name":"A","colors":"rgb"})",
       "unknown variant `rgb`, expected `tint` or `own` at line 1 column 26"},
      {"float_size", R"({"name":"A","frameWidth":24.0})",
       "invalid type: floating point `24.0`, expected u32 at line 1 column 29"},
      {"negative_size", R"({"name":"A","frameWidth":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 27"},
      {"size_beyond_u32", R"({"name":"A","frameWidth":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 35"},
      {"fps_text", R"({"name":"A","fps":"6"})",
       "invalid type: string \"6\", expected f32 at line 1 column 21"},
      {"animation_not_object", R"({"name":"A","animations":{"neutral":[0]}})",
       "invalid type: sequence, expected struct AnimationSpec at line 1 column 37"},
      {"fraction_frame", R"({"name":"A","animations":{"neutral":{"frames":[2.5]}}})",
       "data did not match any variant of untagged enum FrameRef at line 1 column 50"},
      {"negative_frame", R"({"name":"A","animations":{"neutral":{"frames":[-1]}}})",
       "data did not match any variant of untagged enum FrameRef at line 1 column 49"},
      {"animation_duplicate_key", R"({"name":"A","animations":{"neutral":{"fps":1,"fps":2}}})",
       "duplicate field `fps` at line 1 column 50"},
      {"trailing_comma", R"({"name":"A",})", "trailing comma at line 1 column 13"},
      {"trailing_characters",
       R"({"name":"A","frameWidth":24,"frameHeight":16,)" + animations + "} x",
       "trailing characters at line 1 column 63"},
      {"huge_number", R"({"name":"A","fps":1e400})", "number out of range at line 1 column 23"},
      {"missing_colon", R"({"name" "A"})", "expected `:` at line 1 column 9"},
      {"bad_literal", R"({"name":nul})", "expected ident at line 1 column 12"},
      {"second_line", "{\n  \"name\": 5\n}",
       "invalid type: integer `5`, expected a string at line 2 column 11"},
      {"blank_name", R"({"name":"   ","frameWidth":24,"frameHeight":16,)" + animations + "}",
       "name"},
      {"sheet_path",
       R"({"name":"A","sheet":"../a.png","frameWidth":24,"frameHeight":16,)" + animations + "}",
       "sheet"},
      {"hidden_sheet",
       R"({"name":"A","sheet":".a.png","frameWidth":24,"frameHeight":16,)" + animations + "}",
       "sheet"},
      {"drive_sheet",
       R"({"name":"A","sheet":"c:a.png","frameWidth":24,"frameHeight":16,)" + animations + "}",
       "sheet"},
      {"deep_unknown_key",
       R"({"name":"A","x":)" + std::string(200, '[') + std::string(200, ']') + "}",
       "recursion limit exceeded at line 1 column 144"},
  };
  for (const ManifestCase& c : cases) {
    EXPECT_EQ(detail_of(c.manifest), c.detail) << c.name;
  }
}

// Two kinds of repeated key behave differently. A repeated field of the manifest is refused as a
// duplicate, but a repeated animation name is an entry in a map, where the later value replaces
// the earlier one.
TEST(PackManifest, KeepsNameAndDefaultsAndLaterAnimationWins) {
  PackResult<Manifest> read = parse_manifest(
      R"( {"name":"  Pixel  ","frameWidth":24,"frameHeight":16,"unknown":{"a":[1,{}]},)"
      R"("animations":{"neutral":{"frames":[1]},"neutral":{"frames":["2-3"]}}} )");
  ASSERT_TRUE(std::holds_alternative<Manifest>(read));
  const Manifest& m = std::get<Manifest>(read);
  // Parsing keeps the surrounding spaces. Only a name with nothing but spaces is refused, as the
  // "blank_name" case above shows.
  EXPECT_EQ(m.name, "  Pixel  ");
  EXPECT_EQ(m.sheet, "sheet.png");
  EXPECT_EQ(m.colors, ColorMode::Tint);
  ASSERT_EQ(m.animations.size(), 1U);
  // The range is still the text "2-3" at this point. Parsing only tells numbers from strings;
  // ranges are expanded when the definition is built, which is why a malformed range is an
  // InvalidFrame and not an InvalidManifest.
  EXPECT_EQ(m.animations.at("neutral").frames, std::vector<FrameRef>{std::string("2-3")});
}

// Several cases break more than one rule or come close to another, so the expected kind also fixes
// the order of the checks. A new check placed earlier in the builder can change which error a user
// sees even when every rule stays the same.
TEST(PackDefinition, SheetRulesInTheirOrder) {
  struct Case {
    const char* name;
    std::string manifest;
    std::string sheet;
    Kind kind;
  };
  // Holds exactly one 24x16 picture, so picture 0 is the only valid reference and "[1]" is already
  // out of range.
  const std::string sheet = solid_png(24, 16);
  // Both required animations are present and valid, so the frame size is the only thing that can
  // be refused in a manifest made here.
  const auto sized = [](int w, int h) {
    return R"({"name":"P","frameWidth":)" + std::to_string(w) + R"(,"frameHeight":)" +
           std::to_string(h) +
           R"(,"animations":{"neutral":{"frames":[0]},"active":{"frames":[0]}}})";
  };
  // The sizes show two separate rules: 24x15 is not 3:2, while 6x4 and 99x66 are 3:2 but too small
  // and too large. "partial_columns" fails as 2048 is not a multiple of 24, and 792x256 gives 33 x
  // 16 = 528 pictures. "resolving_comes_first" has both an out-of-range 999 and an unreadable "x":
  // all references are resolved before any is checked against the sheet.
  const std::vector<Case> cases = {
      {"size_24x15", sized(24, 15), sheet, Kind::FrameSize},
      {"size_6x4", sized(6, 4), sheet, Kind::FrameSize},
      {"size_99x66", sized(99, 66), sheet, Kind::FrameSize},
      {"size_0x0", sized(0, 0), sheet, Kind::FrameSize},
      {"size_16x8_before_decoding", sized(16, 8), "not a png", Kind::FrameSize},
      {"jpeg_sheet", simple_manifest(), "\xFF\xD8\xFF\xE0 JFIF", Kind::InvalidSheet},
      {"wide_sheet", simple_manifest(), solid_png(3000, 16), Kind::TooBig},
      {"partial_columns", simple_manifest(), solid_png(2048, 16), Kind::SheetSize},
      {"528_pictures", simple_manifest(), solid_png(792, 256), Kind::TooManyFrames},
      {"unknown_animation",
       R"({"name":"P","frameWidth":24,"frameHeight":16,"animations":{"Neutral":{"frames":[0]}}})",
       sheet, Kind::UnknownAnimation},
      {"missing_active",
       R"({"name":"P","frameWidth":24,"frameHeight":16,"animations":{"neutral":{"frames":[0]}}})",
       sheet, Kind::MissingAnimation},
      {"empty_frames", simple_manifest("", "[]"), sheet, Kind::EmptyAnimation},
      {"fps_zero", simple_manifest(R"(,"fps":0)"), sheet, Kind::InvalidFps},
      {"fps_above_60", simple_manifest(R"(,"fps":60.5)"), sheet, Kind::InvalidFps},
      {"out_of_range", simple_manifest("", "[1]"), sheet, Kind::FrameOutOfRange},
      {"resolving_comes_first", simple_manifest("", R"([999,"x"])"), sheet, Kind::InvalidFrame},
      {"range_of_513", simple_manifest("", R"(["0-512"])"), sheet, Kind::InvalidFrame},
      {"reversed_range", simple_manifest("", R"(["5-2"])"), sheet, Kind::InvalidFrame},
      {"negative_text", simple_manifest("", R"(["-3"])"), sheet, Kind::InvalidFrame},
      {"open_range", simple_manifest("", R"(["3-"])"), sheet, Kind::InvalidFrame},
      {"two_dashes", simple_manifest("", R"(["1-2-3"])"), sheet, Kind::InvalidFrame},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(build(c.manifest, c.sheet)).kind, c.kind) << c.name;
  }
  // Passing sizes and limits.
  for (auto [w, h] : {std::pair{24, 16}, {36, 24}, {15, 10}}) {
    // The sheet has the same size as the frame, so it holds one picture and no sheet rule can
    // interfere with the size being tried.
    EXPECT_TRUE(std::holds_alternative<CompanionDefinition>(build(sized(w, h), solid_png(w, h))))
        << w << "x" << h;
  }
  // The upper edge of two limits at once: 768x256 is 32 x 16 = 512 pictures, and "0-511" names 512
  // of them. One more of either is refused in the table above.
  EXPECT_TRUE(std::holds_alternative<CompanionDefinition>(
      build(simple_manifest("", R"(["0-511"])"), solid_png(768, 256))));
  const PackError frame = error_of(build(simple_manifest("", R"(["0-512"])"), sheet));
  // For a bad reference the error's text is the animation's name and its frame is the reference as
  // the manifest wrote it. The message shown to the user is put together from both.
  EXPECT_EQ(frame.text, "active");
  EXPECT_EQ(frame.frame, "0-512");
}

TEST(PackDefinition, FrameReferencesResolveInOrder) {
  // Ten pictures side by side, each marked by its own number: a pixel is drawn where the column
  // within the picture equals the picture's index. At x = 75, 75 % 24 and 75 / 24 are both 3, so
  // picture 3 has its mark in column 3.
  const std::string sheet = make_png(24 * 10, 16, [](std::uint32_t x, std::uint32_t) {
    return Rgba{0, 0, 0, static_cast<std::uint8_t>(x % 24 == x / 24 ? 255 : 0)};
  });
  // Spaces around a range and its numbers are dropped and a leading plus is taken, so this list
  // expands to 2, 3, 4, 7, 1. The written order is kept, with no sorting, since it is the order of
  // play.
  auto result = build(simple_manifest("", R"([" 2 - 4 ","+7",1])"), sheet);
  ASSERT_TRUE(std::holds_alternative<CompanionDefinition>(result));
  const CompanionDefinition& d = std::get<CompanionDefinition>(result);
  // These are indices into d.pictures, not positions in the sheet. Comparing them with sheet
  // numbers directly would only work by chance, so the loop below looks up the picture and reads
  // its mark.
  const PictureList& frames = d.animations.at("neutral")->frames;
  ASSERT_EQ(frames.size(), 5U);
  // Picture n has its drawn pixel at column n of its first row.
  for (auto [index, picture] : {std::pair{0, 2}, {1, 3}, {2, 4}, {3, 7}, {4, 1}}) {
    EXPECT_EQ(d.pictures.at(frames[index])[0].find('#'), static_cast<size_t>(picture)) << index;
  }
}

// In "own" mode each distinct colour among the pictures in use gets one character, handed out row
// by row from A to Z, then a to z, then 0 to 9. That makes 62 characters, which is the limit on
// colours.
TEST(PackDefinition, OwnColoursGetLettersInTheOrderMet) {
  // Picture 0: column x has colour x (x < 24); row 1: the colours 24..47; row 2: 48..63 and
  // then the alpha tests.
  const auto colour = [](std::uint32_t n) {
    return Rgba{static_cast<std::uint8_t>(n), 20, 30, 255};
  };
  const std::string sheet = make_png(48, 16, [&](std::uint32_t x, std::uint32_t y) {
    // The right half is a second picture that no animation names. Its colours would push the
    // palette past the 58 expected below if pictures were coloured before it is known which are
    // used.
    if (x >= 24) return Rgba{static_cast<std::uint8_t>(100 + x + y * 24), 1, 1, 255};  // unused
    if (y < 2) return colour(y * 24 + x);
    if (y == 2 && x < 10) return colour(48 + x);
    // The same red, green and blue as colour(10), whose letter is K, at half alpha. Together with
    // the next pixel it marks the threshold: 128 is drawn and 127 is not.
    if (y == 3 && x == 0) return Rgba{10, 20, 30, 128};
    if (y == 3 && x == 1) return Rgba{10, 20, 30, 127};
    return Rgba{0, 0, 0, 0};
  });
  auto result = build(simple_manifest(R"(,"colors":"own")"), sheet);
  ASSERT_TRUE(std::holds_alternative<CompanionDefinition>(result));
  const CompanionDefinition& d = std::get<CompanionDefinition>(result);
  const CompanionPicture& picture = d.pictures.at(d.animations.at("active")->frames[0]);
  EXPECT_EQ(picture[0].substr(0, 3), "ABC");
  // Row 1 starts at colour 24, so its column 2 is colour 26, the first after the 26 capitals. In
  // the same way column 4 of row 2 is colour 48 + 4 = 52, the first digit.
  EXPECT_EQ(picture[1].substr(2, 3), "abc");  // colours 26..28
  EXPECT_EQ(picture[2].substr(4, 3), "012");  // colours 52..54
  // Alpha plays no part in the colour, only in whether a pixel is drawn.
  EXPECT_EQ(picture[3].substr(0, 2), "K.");
  ASSERT_TRUE(d.palette.has_value());
  // 48 colours from the first two rows and 10 from the third. The half-transparent pixel adds none
  // because it shares K, and undrawn pixels have no entry.
  EXPECT_EQ(d.palette->size(), 58U);
  // Colour 0 is red 0, green 20 and blue 30, written as lowercase hex without alpha.
  EXPECT_EQ(d.palette->at('A'), "#00141e");

  // A 63rd colour in a used picture is one too many; in an unused one it does not count.
  const std::string many = make_png(24, 16, [](std::uint32_t x, std::uint32_t y) {
    // Three drawn rows of 24 give 72 distinct reds, above the 62 allowed. The rows below are fully
    // transparent, so their colours are not counted.
    return Rgba{static_cast<std::uint8_t>(y * 24 + x), 0, 0,
                static_cast<std::uint8_t>(y < 3 ? 255 : 0)};
  });
  EXPECT_EQ(error_of(build(simple_manifest(R"(,"colors":"own")"), many)).kind, Kind::TooManyColors);
  // Tinted: any number of colours, every drawn pixel "#", no palette.
  auto tinted = build(simple_manifest(), many);
  ASSERT_TRUE(std::holds_alternative<CompanionDefinition>(tinted));
  EXPECT_FALSE(std::get<CompanionDefinition>(tinted).palette.has_value());
  const CompanionDefinition& t = std::get<CompanionDefinition>(tinted);
  EXPECT_EQ(t.pictures.at(t.animations.at("neutral")->frames[0])[0], std::string(24, '#'));
}

// The manifest gives two of the six states and one mood. The other four states are filled in by
// pointing at an animation that exists: attention, question and error use active, success uses
// neutral.
TEST(PackDefinition, MissingStatesShareTheirFallbacksAndScenesDropEmptyLists) {
  auto result = build(
      R"({"name":"P","frameWidth":24,"frameHeight":16,"fps":0.5,"animations":{)"
      R"("neutral":{"frames":[0]},"active":{"frames":[1],"intro":[0],"fps":8,"scenes":[[],["1"]]},)"
      R"("sleep":{"frames":[0],"scenes":[[]]}}})",
      solid_png(48, 16));
  ASSERT_TRUE(std::holds_alternative<CompanionDefinition>(result));
  const CompanionDefinition& d = std::get<CompanionDefinition>(result);
  // Counts the states only. "sleep" is kept apart in moods, although the manifest lists both kinds
  // under the same "animations" key.
  EXPECT_EQ(d.animations.size(), 6U);
  // The very same animation, not a copy of it.
  EXPECT_EQ(d.animations.at("attention").get(), d.animations.at("active").get());
  EXPECT_EQ(d.animations.at("question").get(), d.animations.at("active").get());
  EXPECT_EQ(d.animations.at("error").get(), d.animations.at("active").get());
  EXPECT_EQ(d.animations.at("success").get(), d.animations.at("neutral").get());
  EXPECT_EQ(d.animations.at("active")->fps, 8.0F);
  // Pictures take their places in the order first used: active's loop (picture 1), then its
  // intro (picture 0).
  EXPECT_EQ(d.animations.at("active")->frames, PictureList{0});
  EXPECT_EQ(d.animations.at("active")->intro, PictureList{1});
  // Neutral also uses sheet picture 0, which active's intro has already placed, so it shares that
  // entry and adds no third one.
  EXPECT_EQ(d.pictures.size(), 2U);
  // The manifest's own fps applies where an animation sets none; active overrides it with 8.
  EXPECT_EQ(d.animations.at("neutral")->fps, 0.5F);
  ASSERT_TRUE(d.animations.at("active")->scenes.has_value());
  // Of active's two scenes the empty one is dropped and ["1"] stays. When nothing is left, as for
  // sleep, the scenes become absent rather than an empty list, so code using a present list can
  // count on at least one scene.
  EXPECT_EQ(d.animations.at("active")->scenes->size(), 1U);
  EXPECT_FALSE(d.moods.at("sleep")->scenes.has_value());
}

TEST(PackDefinition, ManifestOfRangesCannotExpandWithoutBound) {
  // Hundreds of ranges of 512 pictures each: far beyond any real companion.
  std::string frames = "[";
  // Each range is valid by itself, as the sheet has 512 pictures. Only the sum is refused: 400 x
  // 512 = 204,800 references in one list, against the limit of 65,536 for the animations.
  for (int i = 0; i < 400; ++i) frames += std::string(i ? "," : "") + "\"0-511\"";
  frames += "]";
  EXPECT_EQ(error_of(build(simple_manifest("", frames), solid_png(768, 256))).kind,
            Kind::TooManyReferences);
}

// The counterpart to the test above: the limit on references must not hit a pack that is large but
// plausible. Lower the limit and this test shows which legitimate packs are lost.
TEST(PackDefinition, PacksThatNameAllTheirPicturesOftenPass) {
  const std::string sheet = solid_png(768, 256);  // 512 pictures
  // Nine loops through the whole sheet in each state.
  std::string nine = "[";
  for (int i = 0; i < 9; ++i) nine += std::string(i ? "," : "") + "\"0-511\"";
  nine += "]";
  EXPECT_TRUE(std::holds_alternative<CompanionDefinition>(build(simple_manifest("", nine), sheet)));
  // Every state and mood with a loop, an intro and two scenes of all 512 pictures.
  std::string animations;
  // Fourteen names with four lists each, every list naming 512 pictures: 14 x 4 x 512 = 28,672
  // references, below the limit of 65,536.
  for (const char* name : {"neutral", "active", "attention", "question", "success", "error", "run",
                           "stretch", "dance", "watch", "sleep", "alarm", "petted", "idle"}) {
    animations += std::string(animations.empty() ? "" : ",") + "\"" + name +
                  R"(":{"frames":["0-511"],"intro":["0-511"],"scenes":[["0-511"],["0-511"]]})";
  }
  auto full = build(
      R"({"name":"P","frameWidth":24,"frameHeight":16,"animations":{)" + animations + "}}", sheet);
  ASSERT_TRUE(std::holds_alternative<CompanionDefinition>(full)) << error_of(full).text;
  const CompanionDefinition& d = std::get<CompanionDefinition>(full);
  EXPECT_EQ(d.moods.at("idle")->scenes->at(1).size(), 512U);
  // References are counted each time, but a picture is stored once however often it is named.
  EXPECT_EQ(d.pictures.size(), 512U);
}

// The limits must be judged on the size after conversion, before memory is set aside: 32768 x
// 32768 pixels at 4 bytes each are 2^32 bytes, from a file of a few bytes. The two kinds tell who
// refused: TooBig is the pack's own limit, InvalidSheet means the decoder would not take the
// header.
TEST(PackDefinition, HugePictureClaimedByASmallFileIsRefusedFromItsHeader) {
  // A one-bit 32768 x 32768 picture would be 4 GiB once converted; its header says so.
  EXPECT_EQ(error_of(build(simple_manifest(), testing::png_header_only(32768, 32768, 1, 0))).kind,
            Kind::TooBig);
  // Beyond what the decoder may take at all.
  EXPECT_EQ(
      error_of(build(simple_manifest(), testing::png_header_only(100000, 100000, 16, 6))).kind,
      Kind::InvalidSheet);
}

// ---- Zip and folder packs ---------------------------------------------------------------------

class PackFiles : public ::testing::Test {
 protected:
  // Writes a real file so that the whole path from disk to definition is run. Each call replaces
  // the same pack.zip, which is fine as long as a test judges one result per call and does not
  // load the earlier path again.
  PackResult<LoadedPack> load_zip(const std::vector<testing::ZipEntry>& entries) {
    const auto path = folder_.path() / "pack.zip";
    write_file(path, make_zip(entries));
    return load_pack({PackSource::Kind::Zip, path});
  }
  static Kind kind(const PackResult<LoadedPack>& result) {
    if (const auto* error = std::get_if<PackError>(&result)) return error->kind;
    // Fails the test on the spot, so the InvalidZip returned below cannot let an accepted pack
    // pass a check that expects InvalidZip.
    ADD_FAILURE() << "the pack was accepted";
    return Kind::InvalidZip;
  }
  // GoogleTest builds a new fixture for each test, so no test sees files left by another.
  TempFolder folder_;
  std::string sheet_ = solid_png(24, 16);
};

// The manifest may lie at the top or one folder down. The shortest path wins, whatever the order
// in the archive, and its folder is then the only place searched for the sheet.
TEST_F(PackFiles, ZipChoosesTheShortestManifestAndLooksForTheSheetBesideIt) {
  // Reads as a manifest but has no animations, so choosing it would make the load fail. That lets
  // a plain "was it accepted" check show which manifest was taken.
  const std::string other = R"({"name":"Other","frameWidth":24,"frameHeight":16,"animations":{}})";
  auto root = load_zip({{"pet/companion.json", other},
                        {"companion.json", simple_manifest()},
                        {"sheet.png", sheet_}});
  ASSERT_TRUE(std::holds_alternative<LoadedPack>(root));
  EXPECT_EQ(std::get<LoadedPack>(root).name, "Pixel");

  auto in_folder = load_zip({{"bb/companion.json", other},
                             {"a/companion.json", simple_manifest()},
                             {"a/sheet.png", sheet_}});
  ASSERT_TRUE(std::holds_alternative<LoadedPack>(in_folder));

  // The sheet at the top is not a substitute for one beside the manifest in pet/. The two checks
  // after it show that a manifest two folders down is not looked for and that its name is
  // case-sensitive.
  EXPECT_EQ(kind(load_zip({{"pet/companion.json", simple_manifest()}, {"sheet.png", sheet_}})),
            Kind::MissingSheet);
  EXPECT_EQ(kind(load_zip({{"x/y/companion.json", simple_manifest()}})), Kind::MissingManifest);
  EXPECT_EQ(kind(load_zip({{"Companion.json", simple_manifest()}})), Kind::MissingManifest);
  // Nothing is extracted from a pack: a link member's stored bytes (the path it names) are only
  // data, judged like any other, and ".." is a folder name like any other.
  EXPECT_EQ(kind(load_zip({{"companion.json", simple_manifest()},
                           {"sheet.png", "/etc/passwd", ZIP_CM_STORE, true}})),
            Kind::InvalidSheet);
  EXPECT_EQ(
      kind(load_zip({{"companion.json", "sheet.png", ZIP_CM_STORE, true}, {"sheet.png", sheet_}})),
      Kind::InvalidManifest);
  auto up = load_zip({{"../companion.json", simple_manifest()}, {"../sheet.png", sheet_}});
  ASSERT_TRUE(std::holds_alternative<LoadedPack>(up));
  EXPECT_EQ(std::get<LoadedPack>(up).name, "Pixel");
}

// An entry that is listed but cannot be opened counts as missing, and the error names the file the
// user should look at. Damage found later, while inflating an entry that did open, is InvalidZip
// instead, as the next test shows.
TEST_F(PackFiles, ZipEntriesThatCannotBeOpenedAreAbsent) {
  struct Case {
    std::string name;
    std::string zip;
    Kind kind;
  };
  const std::string manifest = simple_manifest();
  const std::string good = make_zip({{"companion.json", manifest}, {"sheet.png", sheet_}});
  std::vector<Case> cases = {
      {"broken_sheet_header", testing::break_local_header(good, "sheet.png"), Kind::MissingSheet},
      {"broken_manifest_header", testing::break_local_header(good, "companion.json"),
       Kind::MissingManifest},
  };
  // Methods other than stored and deflated, as far as this libzip can write them.
  int methods = 0;
  for (const auto& [name, method] :
       {std::pair{"bzip2", 12}, {"lzma", 14}, {"zstd", 93}, {"xz", 95}}) {
    // The second argument asks whether libzip can compress with this method, which making the
    // archive needs. Builds of libzip differ here, so a method it cannot write is skipped rather
    // than failed.
    if (!zip_compression_method_supported(method, 1)) continue;
    ++methods;
    cases.push_back({std::string(name) + "_sheet",
                     make_zip({{"companion.json", manifest}, {"sheet.png", sheet_, method}}),
                     Kind::MissingSheet});
    cases.push_back({std::string(name) + "_manifest",
                     make_zip({{"companion.json", manifest, method}, {"sheet.png", sheet_}}),
                     Kind::MissingManifest});
  }
  // Without this, a libzip with none of the four methods would skip them all and the test would
  // pass having tried nothing.
  EXPECT_GT(methods, 0) << "this libzip writes none of bzip2, lzma, zstd and xz";
  for (const Case& c : cases) {
    write_file(folder_.path() / "case.zip", c.zip);
    EXPECT_EQ(kind(load_pack({PackSource::Kind::Zip, folder_.path() / "case.zip"})), c.kind)
        << c.name;
  }
  // Healthy archives still load: stored or deflated, with a comment that holds what looks like
  // an end record.
  for (const std::string& zip :
       {good, make_zip({{"companion.json", manifest, ZIP_CM_STORE}, {"sheet.png", sheet_}}),
        testing::with_comment(good, std::string("see PK\x05\x06 here"))}) {
    // A search for the end record from the back of the file meets the signature inside the comment
    // first, and has to go on to the real one for the last archive to load.
    write_file(folder_.path() / "case.zip", zip);
    EXPECT_TRUE(std::holds_alternative<LoadedPack>(
        load_pack({PackSource::Kind::Zip, folder_.path() / "case.zip"})));
  }
}

TEST_F(PackFiles, ZipLimitsAndDamage) {
  // Inflates past the limit from a small file.
  EXPECT_EQ(kind(load_zip({{"companion.json", std::string(MAX_FILE_BYTES + 10, ' ')}})),
            Kind::TooBig);
  // A text file named .zip.
  write_file(folder_.path() / "text.zip", "hello");
  EXPECT_EQ(kind(load_pack({PackSource::Kind::Zip, folder_.path() / "text.zip"})),
            Kind::InvalidZip);
  // Damaged deflate data: the archive opens, the entry does not inflate.
  std::string zip = make_zip(
      {{"companion.json", simple_manifest() + std::string(2000, ' ')}, {"sheet.png", sheet_}});
  // The first match is the name in the entry's local header, since the zip's directory comes after
  // the file data; 14 is the length of "companion.json". The flipped bytes therefore fall in the
  // entry and not in the directory, and the archive still opens.
  const size_t data = zip.find("companion.json") + 14;
  for (size_t i = data + 5; i < data + 40; ++i) zip[i] = static_cast<char>(zip[i] ^ 0x55);
  write_file(folder_.path() / "damaged.zip", zip);
  EXPECT_EQ(kind(load_pack({PackSource::Kind::Zip, folder_.path() / "damaged.zip"})),
            Kind::InvalidZip);
}

TEST_F(PackFiles, FolderPackChecksFilesBeforePictures) {
  const auto pack = folder_.path() / "bob";
  // This manifest has a frame size that is refused elsewhere and lacks both required animations,
  // yet the absent sheet is what gets reported: both files must be there before their content is
  // judged.
  write_file(pack / "companion.json",
             R"({"name":"Bob","frameWidth":16,"frameHeight":8,"animations":{}})");
  EXPECT_EQ(kind(load_pack({PackSource::Kind::Folder, pack})), Kind::MissingSheet);
  write_file(pack / "companion.json", simple_manifest());
  write_file(pack / "sheet.png", sheet_);
  auto loaded = load_pack({PackSource::Kind::Folder, pack});
  ASSERT_TRUE(std::holds_alternative<LoadedPack>(loaded));
  EXPECT_EQ(std::get<LoadedPack>(loaded).sheet, "sheet.png");
  // A folder that does not exist needs no kind of its own; it is reported like one without a
  // manifest.
  EXPECT_EQ(kind(load_pack({PackSource::Kind::Folder, folder_.path() / "none"})),
            Kind::MissingManifest);
}

TEST_F(PackFiles, FolderPackReadsItsOwnFilesByTheNamesAsWritten) {
  const auto pack = [&](const std::string& name, const std::string& manifest) {
    write_file(folder_.path() / name / "companion.json", manifest);
    write_file(folder_.path() / name / "sheet.png", sheet_);
    return PackSource{PackSource::Kind::Folder, folder_.path() / name};
  };
  // A NUL ends no name: "sheet.png", NUL, ".txt" is no file at all, so not sheet.png either.
  const std::string with_nul("sheet.png\0.txt", 14);
  auto cut = load_pack(pack("nul", simple_manifest(R"(,"sheet":"sheet.png\u0000.txt")")));
  ASSERT_TRUE(std::holds_alternative<PackError>(cut));
  // The error keeps all 14 characters, the NUL among them. The expected string is built with an
  // explicit length for the same reason: without it, it would stop at "sheet.png".
  EXPECT_EQ(std::get<PackError>(cut), (PackError{.kind = Kind::MissingSheet, .text = with_nul}));

  // A pack may link its files: a link is followed, near or far, through other links, and what
  // it leads to must be a regular file.
  write_file(folder_.path() / "elsewhere" / "sheet.png", sheet_);
  write_file(folder_.path() / "elsewhere" / "companion.json", simple_manifest());
  std::filesystem::create_symlink(folder_.path() / "elsewhere" / "sheet.png",
                                  folder_.path() / "elsewhere" / "again.png");
  std::filesystem::create_directories(folder_.path() / "elsewhere" / "folder");
  struct Link {
    std::string file;
    std::filesystem::path target;
    std::optional<Kind> refused;
  };
  // The relative target is resolved from the folder that holds the link, and it leads to
  // again.png, itself a link, so it covers a chain. A dangling link and a link to a folder are
  // both reported as the file being missing.
  const std::vector<Link> links = {
      {"sheet.png", folder_.path() / "elsewhere" / "sheet.png", std::nullopt},
      {"sheet.png", "../elsewhere/again.png", std::nullopt},
      {"companion.json", folder_.path() / "elsewhere" / "companion.json", std::nullopt},
      {"sheet.png", folder_.path() / "elsewhere" / "gone.png", Kind::MissingSheet},
      {"sheet.png", folder_.path() / "elsewhere" / "folder", Kind::MissingSheet},
      {"companion.json", folder_.path() / "elsewhere" / "gone.json", Kind::MissingManifest},
      {"companion.json", folder_.path() / "elsewhere" / "folder", Kind::MissingManifest},
  };
  for (size_t i = 0; i < links.size(); ++i) {
    const Link& link = links[i];
    const PackSource linked = pack("linked-" + std::to_string(i), simple_manifest());
    // A symlink cannot be created over an existing name, so the regular file written by the helper
    // has to go first. Each case has its own numbered folder, so no link from an earlier case is
    // in the way.
    std::filesystem::remove(linked.path / link.file);
    std::filesystem::create_symlink(link.target, linked.path / link.file);
    PackBytes read;
    const auto loaded = load_pack(linked, &read);
    if (link.refused) {
      EXPECT_EQ(kind(loaded), *link.refused) << link.file << " -> " << link.target;
    } else {
      EXPECT_TRUE(std::holds_alternative<LoadedPack>(loaded)) << link.file << " -> " << link.target;
      // What import copies is the linked file's content.
      EXPECT_EQ(read.sheet, sheet_);
      EXPECT_EQ(read.manifest, simple_manifest());
    }
  }
  EXPECT_TRUE(std::holds_alternative<LoadedPack>(load_pack(pack("plain", simple_manifest()))));
}

TEST_F(PackFiles, OnlyRegularFilesAreReadAndNeverPastTheLimit) {
  const auto pack = folder_.path() / "odd";
  std::filesystem::create_directories(pack);
  // A FIFO with no writer would block an ordinary open for ever.
  ASSERT_EQ(mkfifo((pack / "companion.json").c_str(), 0600), 0);
  EXPECT_EQ(kind(load_pack({PackSource::Kind::Folder, pack})), Kind::MissingManifest);
  // A link to an endless device is no sheet.
  std::filesystem::remove(pack / "companion.json");
  // The FIFO had to be removed before this: opening it for writing would wait for a reader that
  // never comes.
  write_file(pack / "companion.json", simple_manifest());
  std::filesystem::create_symlink("/dev/zero", pack / "sheet.png");
  EXPECT_EQ(kind(load_pack({PackSource::Kind::Folder, pack})), Kind::MissingSheet);
  // A zip file past 2 MiB is refused before it is read.
  write_file(folder_.path() / "big.zip", std::string(MAX_FILE_BYTES + 1, 'x'));
  // One byte over the limit and not a zip at all. Had the content been looked at first, the result
  // would be InvalidZip.
  EXPECT_EQ(kind(load_pack({PackSource::Kind::Zip, folder_.path() / "big.zip"})), Kind::TooBig);
}

// An error's text, frame and number mean different things by kind, so each case sets only those
// its kind uses. A reference that could not be read is kept as text in frame, while one that was
// read but lies outside the sheet is in number.
TEST(PackErrors, MessagesAndLogForms) {
  struct Case {
    PackError error;
    std::string message;
    std::string log;
  };
  const std::vector<Case> cases = {
      {{.kind = Kind::TooManyFrames}, "Too many pictures (512 at most)", "TooManyFrames"},
      {{.kind = Kind::TooManyColors}, "Too many colors (62 at most)", "TooManyColors"},
      {{.kind = Kind::TooManyReferences},
       "Too many picture references in the animations (65536 at most)",
       "TooManyReferences"},
      {{.kind = Kind::MissingAnimation, .text = "neutral"},
       "The \"neutral\" animation is missing",
       "MissingAnimation(\"neutral\")"},
      {{.kind = Kind::MissingSheet, .text = "a.png"},
       "The sheet a.png is missing",
       "MissingSheet(\"a.png\")"},
      {{.kind = Kind::InvalidFrame, .text = "run", .frame = "x"},
       "\"run\" animation: \"x\" is neither a number nor an \"a-b\" range",
       "InvalidFrame { animation: \"run\", frame: \"x\" }"},
      {{.kind = Kind::FrameOutOfRange, .text = "run", .number = 40},
       "\"run\" animation: picture 40 is not in the sheet",
       "FrameOutOfRange { animation: \"run\", frame: 40 }"},
      {{.kind = Kind::InvalidManifest, .text = "name"},
       "companion.json is not valid (name)",
       "InvalidManifest(\"name\")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pack_error_message(c.error), c.message);
    EXPECT_EQ(pack_error_log(c.error), c.log);
  }
}

// Checks the template twice: through the pack reader, so what is handed out can be loaded again,
// and through libzip directly for what the reader does not report, such as order, dates and file
// modes.
TEST(PackTemplate, ZipHoldsThreeDatedPlainFilesAndLoadsAgain) {
  const std::string manifest = simple_manifest(R"(,"colors":"tint")");
  const std::string sheet = solid_png(24, 16);
  Result<std::string> zip = template_zip(manifest, bytes_of(sheet));
  ASSERT_TRUE(zip) << zip.error();
  auto loaded = load_zip_bytes(zip.value());
  ASSERT_TRUE(std::holds_alternative<LoadedPack>(loaded));
  EXPECT_EQ(std::get<LoadedPack>(loaded).name, "Pixel");

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source =
      zip_source_buffer_create(zip.value().data(), zip.value().size(), 0, &error);
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  ASSERT_NE(archive, nullptr);
  ASSERT_EQ(zip_get_num_entries(archive, 0), 3);
  const char* names[] = {"companion.json", "sheet.png", "README.md"};
  for (zip_uint64_t i = 0; i < 3; ++i) {
    EXPECT_STREQ(zip_get_name(archive, i, 0), names[i]);
    zip_stat_t stat;
    zip_stat_index(archive, i, 0, &stat);
    EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE);
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(archive, i, 0, &opsys, &attributes);
    EXPECT_EQ(opsys, ZIP_OPSYS_UNIX);
    // For entries marked as Unix the upper 16 bits hold the file mode: 0100644 is a regular file
    // that its owner can write and everyone can read. Without the type bits an unpacking tool
    // would have to guess what the entry is.
    EXPECT_EQ(attributes >> 16, 0100644U);
    // 1980-01-01 00:00:00 in local time, as the zip's DOS stamp holds it.
    std::tm tm = *std::localtime(&stat.mtime);
    // tm_year counts from 1900, so 80 is 1980, and tm_yday 0 is the first of January. A DOS stamp
    // carries no time zone and libzip reads it as local time, so a check in UTC could land on the
    // day before.
    EXPECT_EQ(tm.tm_year, 80);
    EXPECT_EQ(tm.tm_yday, 0);
  }
  // Closes the archive without writing anything and releases the source with it.
  zip_discard(archive);
}

}  // namespace
}  // namespace quorvel
