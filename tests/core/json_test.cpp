#include "core/base/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

TEST(JsonReader, NumbersBeyondADoubleReadAsInfinities) {
  struct Case {
    std::string text;
    double expected;
  };
  const Case cases[] = {
      {"1e400", INF},
      {"-1e999", -INF},
      {"1.8e308", INF},
      {"1E+309", INF},
      {"0.0001e313", INF},
      {"1" + std::string(400, '0'), INF},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"1e308", 1e308},
      {"1e-400", 0.0},         // too small: zero, as before
      {"0e99999999999", 0.0},  // zero whatever its exponent
      {"99999999999999999999", 1e20},
      {"-12.5", -12.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<Json> parsed = parse_json(c.text);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    ASSERT_TRUE(parsed.value().is_number());
    EXPECT_EQ(parsed.value().get<double>(), c.expected);
  }
}

TEST(JsonReader, InfinitiesLandWhereTheyStoodAndNothingElseMoves) {
  const Result<Json> parsed = parse_json(
      R"({"a": 1e400, "s": "1e400 \" -1e999", "list": [1, -1e400, 2.5, true, null, 1e400],)"
      R"( "b": 3, "a": -1e500})");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const Json& value = parsed.value();
  // A key given twice keeps its first place and takes its last value.
  EXPECT_EQ(value.begin().key(), "a");
  EXPECT_EQ(value["a"].get<double>(), -INF);
  EXPECT_EQ(value["s"], "1e400 \" -1e999");
  const Json& list = value["list"];
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[0], 1);
  EXPECT_EQ(list[1].get<double>(), -INF);
  EXPECT_EQ(list[2], 2.5);
  EXPECT_EQ(list[3], true);
  EXPECT_TRUE(list[4].is_null());
  EXPECT_EQ(list[5].get<double>(), INF);
  EXPECT_EQ(value["b"], 3);
}

TEST(JsonReader, EveryFailureIsAnErrorTextWithItsPlace) {
  struct Case {
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"", "line 1, column 1"},       {"{\"a\": 1e400,\n  oops}", "line 2, column 3"},
      {"[1e400", "line 1, column 7"}, {"1e400 1", "line 1, column 7"},
      {"\"\xFF\"", "invalid string"}, {"-", "line 1, column 2"},
      {"1e", "line 1, column 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Json> parsed = Json();
    EXPECT_NO_THROW(parsed = parse_json(c.text));
    ASSERT_FALSE(parsed.ok());
    EXPECT_NE(parsed.error().find(c.error), std::string::npos) << parsed.error();
    EXPECT_FALSE(parsed.error().starts_with("[json.exception")) << parsed.error();
  }
}

// Events reach a page as script source that parses the payload's JSON text from a string literal,
// so that literal must give back every text exactly and stay one line of any script reader.
TEST(JsStringLiteral, GivesBackEveryTextOnOneLine) {
  using namespace std::string_literals;
  const std::string texts[] = {
      "",
      "say \"hi\" to C:\\temp\\",
      "nul\0here, bell\a, tab\t, cr\r, lf\n, del\x7f"s,
      "line\u2028paragraph\u2029end",
      "\u2028\u2029\u2028",
      "non-BMP \U0001F600 \U00010348 and BMP \u00e9\u65e5",
      "</script><!-- ${x} `tpl` 'single'",
      R"({"json":"text","with":["\"escapes\"", "\u2028"]})",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    const std::string literal = js_string_literal(text);
    ASSERT_GE(literal.size(), 2u);
    EXPECT_EQ(literal.front(), '"');
    EXPECT_EQ(literal.back(), '"');
    for (unsigned char c : literal) EXPECT_GE(c, 0x20) << "raw control byte in the literal";
    EXPECT_EQ(literal.find("\u2028"), std::string::npos);
    EXPECT_EQ(literal.find("\u2029"), std::string::npos);
    // A JSON string's escapes all mean the same in a script, so reading it as JSON is reading it
    // as the page does.
    const auto back = parse_json(literal);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back.value().get<std::string>(), text);
  }
  // A byte that is not UTF-8 cannot reach the page as it is; it is replaced, never dropped whole.
  const auto bad = parse_json(js_string_literal("a\xff\xfe b"));
  ASSERT_TRUE(bad.ok());
  EXPECT_EQ(bad.value().get<std::string>(), "a\uFFFD\uFFFD b");
  // Also beside escapes and separators, and cut short at the end.
  std::string appended = "x(";
  append_js_string_literal(appended, "\xff\"\xe2\x80\xa8\xc3");
  const auto mixed = parse_json(std::string_view(appended).substr(2));
  ASSERT_TRUE(mixed.ok()) << appended;
  EXPECT_EQ(mixed.value().get<std::string>(), "\uFFFD\"\u2028\uFFFD");
}

// What the page gets from JSON.parse of the literal of a payload's compact text is the payload:
// same values, same key order.
TEST(JsStringLiteral, CarriesAPayloadWholeInItsKeyOrder) {
  Json payload = Json::object();
  payload["zeta \"quoted\""] = "back\\slash";
  payload["alpha\u2028"] = Json::array({"\u2029", std::string("nul\0inside", 10), "\U0001F600"});
  payload["mid"] = Json{{"b", 1}, {"a", -2.5}, {"c", nullptr}, {"d", true}};
  const auto text = parse_json(js_string_literal(to_compact(payload)));
  ASSERT_TRUE(text.ok());
  const auto back = parse_json(text.value().get<std::string>());
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(to_compact(back.value()), to_compact(payload));
}

TEST(WrittenJson, AnArrayOfSharedElementsReadsAsItsWholeText) {
  const auto piece = [](const char* text) { return std::make_shared<const JsonPiece>(text); };
  const JsonPieceRef a = piece(R"({"id":"a"})");
  struct Case {
    std::vector<JsonPieceRef> elements;
    std::string text;
  };
  const Case cases[] = {
      {{}, "[]"},
      {{a}, R"([{"id":"a"}])"},
      {{a, piece("null"), a}, R"([{"id":"a"},null,{"id":"a"}])"},
  };
  for (const Case& c : cases) {
    const WrittenJson json(c.elements);
    EXPECT_EQ(json.str(), c.text);
    EXPECT_EQ(json.size(), c.text.size()) << c.text;
    EXPECT_TRUE(json.is_array());
  }
  const WrittenJson whole(std::string(R"({"a":[1]})"));
  EXPECT_FALSE(whole.is_array());
  EXPECT_EQ(whole.str(), R"({"a":[1]})");
  ASSERT_EQ(whole.elements().size(), 1U);
  // Equal texts share a key, and texts that differ do not.
  EXPECT_EQ(piece(R"({"id":"a"})")->key, a->key);
  EXPECT_NE(piece(R"({"id":"b"})")->key, a->key);
  EXPECT_NE(piece(R"({"id":"ab"})")->key, a->key);
}

}  // namespace
}  // namespace quorvel
