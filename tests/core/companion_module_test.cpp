// Companion identity (ids, names, colours, sizes) and the companion module's content, menu,
// settings view and calls, against a library list installed by the test.
#include <gtest/gtest.h>

#include "core/companion/identity.hpp"
#include "core/companion/library.hpp"
#include "core/modules/companion/companion.hpp"

namespace quorvel {
namespace {

// Builds the smallest pack the tests need: one picture and one animation. The picture has two rows
// of three characters, so it agrees with height 2 and width 3; change the size and the rows
// together.
CompanionDefinition tiny_definition() {
  CompanionDefinition definition;
  definition.width = 3;
  definition.height = 2;
  definition.pictures = {{"#.#", ".#."}};
  CompanionAnimation rest;
  rest.frames = {0};
  auto shared = std::make_shared<const CompanionAnimation>(rest);
  // All six state names point at the same animation object, so no state lacks an entry and the
  // pack needs only one picture.
  for (const char* state : {"neutral", "active", "attention", "question", "success", "error"}) {
    definition.animations[state] = shared;
  }
  return definition;
}

class CompanionIdentity : public ::testing::Test {
 protected:
  void SetUp() override {
    // The two entries cover both outcomes of a pack: one has a definition, the other has only an
    // error. The tests rely on the first being offered and the second being refused.
    install_library({
        CompanionEntry{
            .id = "custom:pixel.zip",
            .name = "Pixel",
            .definition = std::make_shared<const CompanionDefinition>(tiny_definition())},
        CompanionEntry{.id = "custom:broken.zip", .name = "broken.zip", .error = "The sheet"},
    });
  }
  // The installed list lives outside the fixture, so it is emptied here to keep these packs from
  // reaching later tests.
  void TearDown() override { install_library({}); }
};

TEST_F(CompanionIdentity, IdsNamesAndKnownIdsFollowTheLibrary) {
  EXPECT_EQ(companion_ids(),
            (std::vector<std::string>{"molf", "bloop", "bit", "miso", "custom:pixel.zip"}));
  EXPECT_EQ(companion_name("custom:pixel.zip"), "Pixel");
  // A broken pack still has a name to show, although its id is neither listed nor known.
  EXPECT_EQ(companion_name("custom:broken.zip"), "broken.zip");
  EXPECT_EQ(companion_name("bit"), "Bit");
  for (const char* id : {"molf", "miso", "custom:pixel.zip"}) EXPECT_TRUE(is_known_companion(id));
  // Ids are matched exactly: case counts, the bare prefix is not an id, and a pack that failed to
  // load is as unknown as one that was never installed.
  for (const char* id : {"Molf", "custom:", "custom:broken.zip", "", "custom:gone.zip"}) {
    EXPECT_FALSE(is_known_companion(id)) << id;
  }
  // Installing replaces the previous list rather than adding to it, and the four built-in ids
  // remain.
  install_library({});
  EXPECT_EQ(companion_ids(), (std::vector<std::string>{"molf", "bloop", "bit", "miso"}));
}

TEST(CompanionColorAndSize, NormalisesAndReadsStrictly) {
  // Names must match exactly, while hex digits may be in either case and come back in lower case.
  // "#12345g" has the right length but a bad digit, and the three-digit form is refused.
  const std::vector<std::pair<std::string, std::optional<std::string>>> colors{
      {"teal", "teal"},       {"#A0b1C2", "#a0b1c2"},    {"Teal", std::nullopt},
      {"#abc", std::nullopt}, {"#12345g", std::nullopt}, {"red", std::nullopt},
      {"", std::nullopt}};
  for (const auto& [in, out] : colors) EXPECT_EQ(normalize_companion_color(in), out) << in;

  EXPECT_EQ(deserialize_companion_size(Json("large")).value(), CompanionSize::Large);
  // A size may also be written as an object with exactly one key whose value is null; the bad
  // inputs below break one part of that form each.
  EXPECT_EQ(deserialize_companion_size(Json{{"small", nullptr}}).value(), CompanionSize::Small);
  for (const Json& bad :
       {Json("Large"), Json{{"large", true}}, Json{{"large", nullptr}, {"small", nullptr}},
        Json::object(), Json(1), Json::array({"large"})}) {
    EXPECT_FALSE(deserialize_companion_size(bad).ok()) << bad.dump();
  }
  EXPECT_EQ(serialize_companion_size(CompanionSize::Medium), Json("medium"));
}

TEST_F(CompanionIdentity, SettingsReadDefaultsOnAnyWrongType) {
  EXPECT_EQ(companion_settings_from_json(Json::object()), CompanionSettings{});
  const CompanionSettings read = companion_settings_from_json(Json{{"companion", "bit"},
                                                                   {"color", "#FF0000"},
                                                                   {"dimmed", true},
                                                                   {"size", "large"},
                                                                   {"other", 1}});
  // Reading keeps the colour as stored, in upper case, and ignores the unknown key "other".
  EXPECT_EQ(read, (CompanionSettings{"bit", "#FF0000", true, CompanionSize::Large}));
  // One bad field discards the whole object: in the first case the valid size "large" is lost too
  // because the companion is a number.
  for (const Json& bad : {Json{{"companion", 3}, {"size", "large"}}, Json{{"color", 1}},
                          Json{{"dimmed", "yes"}}, Json{{"size", "huge"}}}) {
    EXPECT_EQ(companion_settings_from_json(bad), CompanionSettings{}) << bad.dump();
  }
  // Comparing text also fixes the key order, which is not alphabetical.
  EXPECT_EQ(companion_settings_to_json(read).dump(),
            R"({"companion":"bit","color":"#FF0000","dimmed":true,"size":"large"})");
}

TEST_F(CompanionIdentity, CallsChangeOnlyWhatTheyAccept) {
  CompanionModule module;
  struct Case {
    std::string action;
    Json args;
    std::optional<std::string> error;
  };
  // The cases run in order on one module, so each refused call comes after an accepted one of its
  // kind and would show up in the final settings if it changed anything.
  const std::vector<Case> cases{
      {"set_companion", Json{{"id", "custom:pixel.zip"}}, std::nullopt},
      {"set_companion", Json{{"id", "custom:broken.zip"}}, "Unknown choice"},
      {"set_companion", Json::array(), "Unknown choice"},
      {"set_color", Json{{"color", "#ABCDEF"}}, std::nullopt},
      {"set_color", Json{{"color", ""}}, "Unknown choice"},
      {"set_size", Json{{"size", "large"}}, std::nullopt},
      {"set_size", Json::array(), "Unknown choice"},
      {"set_size", Json{{"size", "huge"}}, "Unknown choice"},
      {"set_dimmed", Json{{"dimmed", true}}, std::nullopt},
      {"reset", Json::object(), "unknown action reset"},
  };
  for (const Case& c : cases) {
    auto result = module.call(c.action, c.args);
    if (c.error) {
      // This must stop the test, since the error is read on the next line and exists only on a
      // failed result.
      ASSERT_FALSE(result.ok()) << c.action;
      EXPECT_EQ(result.error(), *c.error) << c.action;
    } else {
      EXPECT_TRUE(result.ok()) << c.action << " " << c.args.dump();
    }
  }
  EXPECT_EQ(module.settings_copy(),
            (CompanionSettings{"custom:pixel.zip", "#abcdef", true, CompanionSize::Large}));

  // A colour that is not a string is the default colour, and an absent dimmed is off.
  EXPECT_TRUE(module.call("set_color", Json{{"color", 5}}).ok());
  EXPECT_TRUE(module.call("set_dimmed", Json::object()).ok());
  // The earlier "#abcdef" is cleared here, whereas an empty string was refused above because it is
  // a string but not a known colour.
  EXPECT_EQ(module.settings_copy().color, std::nullopt);
  EXPECT_FALSE(module.settings_copy().dimmed);

  // The menu's actions go through the same calls; "dimmed" toggles, "custom-color" does nothing.
  module.action("companion", "dimmed");
  EXPECT_TRUE(module.settings_copy().dimmed);
  module.action("companion", "color:pink");
  EXPECT_EQ(module.settings_copy().color, "pink");
  // "Pink" fails the exact name match, so the stored "pink" must survive both this action and the
  // next.
  module.action("companion", "color:Pink");
  module.action("companion", "custom-color");
  EXPECT_EQ(module.settings_copy().color, "pink");
  module.action("companion", "default-color");
  EXPECT_EQ(module.settings_copy().color, std::nullopt);
}

TEST_F(CompanionIdentity, ContentShowsMolfForAnIdNoLongerKnownAndNormalisesTheColour) {
  CompanionModule module;
  ASSERT_TRUE(module.call("set_companion", Json{{"id", "custom:pixel.zip"}}).ok());
  ASSERT_TRUE(module.call("set_color", Json{{"color", "#AABBCC"}}).ok());
  auto items = module.content();
  ASSERT_EQ(items.size(), 1U);
  Json json = items[0];
  EXPECT_EQ(
      json["companion"].dump(),
      R"({"id":"custom:pixel.zip","size":"medium","color":"#aabbcc","dimmed":false,"reactive":true})");
  EXPECT_EQ(json["title"], "Pixel");
  EXPECT_TRUE(json["dot"].get<bool>());

  // Only the library changes here; the module still stores the pack's id, so the fallback has to
  // happen when the content is built.
  install_library({});  // the pack was deleted
  items = module.content();
  EXPECT_EQ(items[0].companion->id, "molf");
  EXPECT_EQ(items[0].title, "Molf");
  const auto menu = module.menu("companion");
  ASSERT_EQ(menu.size(), 2U);
  // Molf is shown but not marked as selected, because the stored id matches none of the remaining
  // choices.
  for (const MenuChoice& choice : menu[0].choices) EXPECT_FALSE(choice.selected) << choice.id;
  // The stored id stays in the settings view.
  EXPECT_EQ((*module.settings())["companion"], "custom:pixel.zip");
}

TEST_F(CompanionIdentity, MenuListsColoursCustomColourAndDarker) {
  CompanionModule module;
  auto menu = module.menu("companion");
  ASSERT_EQ(menu.size(), 2U);
  // Four built-in companions plus the pixel pack; the broken one is left out.
  EXPECT_EQ(menu[0].choices.size(), 5U);
  EXPECT_EQ(menu[0].choices[0].id, "companion:molf");
  EXPECT_TRUE(menu[0].choices[0].selected);
  const auto& colors = menu[1].choices;
  ASSERT_EQ(colors.size(), 11U);  // default, nine colours, darker
  EXPECT_EQ(colors.front().id, "default-color");
  EXPECT_TRUE(colors.front().selected);
  EXPECT_EQ(colors.back().id, "dimmed");
  EXPECT_TRUE(colors.back().separator);
  // Writing the bound as i + 1 leaves out the last choice, the only one with a separator.
  for (std::size_t i = 0; i + 1 < colors.size(); ++i) EXPECT_FALSE(colors[i].separator);

  ASSERT_TRUE(module.call("set_color", Json{{"color", "#123456"}}).ok());
  // This replaces the vectors that the colors reference points into, so the checks below go
  // through menu again.
  menu = module.menu("companion");
  ASSERT_EQ(menu[1].choices.size(), 12U);
  // The custom entry appears only while a hex colour is set. It takes index 10, after the default
  // and nine named colours, and moves "dimmed" to index 11.
  EXPECT_EQ(menu[1].choices[10].id, "custom-color");
  EXPECT_TRUE(menu[1].choices[10].selected);

  const Json view = *module.settings();
  EXPECT_EQ(view["companions"].size(), 5U);
  EXPECT_EQ(view["colors"][3].dump(), R"({"id":"sky","name":"Sky blue"})");
}

}  // namespace
}  // namespace quorvel
