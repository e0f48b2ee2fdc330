// Localisation lookup, language choice and the built-in tables.
#include "core/i18n/i18n.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/log.hpp"
#include "core/state/module.hpp"

namespace quorvel {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The smallest Module that can carry translations. Each pair holds a language code first and the
// JSON text of a table second, and is handed on exactly as given, so tests can pass bad codes and
// broken JSON.
class FakeModule : public Module {
 public:
  explicit FakeModule(Pairs pairs) : pairs_(std::move(pairs)) {}
  std::string id() const override { return "fake"; }
  std::string name() const override { return "Fake"; }
  std::string description() const override { return ""; }
  std::vector<std::pair<std::string, std::string>> translations() const override { return pairs_; }

 private:
  Pairs pairs_;
};

// Passes the pairs through one module, in order. Nothing here takes merged keys out again, so the
// tests use keys of their own starting with "test." and leave the built-in ones alone.
void merge(Pairs pairs) {
  merge_module_translations({std::make_shared<FakeModule>(std::move(pairs))});
}

// Runs fn and returns what the logger wrote to standard output meanwhile.
template <class Fn>
std::string logged(Fn&& fn) {
  log::Options options;
  options.to_stdout = true;
  options.max_level = log::Level::Info;
  (void)log::init(options);
  // GoogleTest allows one capture of standard output at a time, so fn must not call logged itself.
  testing::internal::CaptureStdout();
  fn();
  return testing::internal::GetCapturedStdout();
}

// The search moves on by one byte after a match, so overlapping matches count: "aa" is found twice
// in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Restores English after a test that switches the language.
struct EnglishAfter {
  // The language is shared by the whole process. A destructor puts it back even when a failed
  // ASSERT leaves the test early.
  ~EnglishAfter() { set_current_locale("en"); }
};

// Parses the built-in JSON directly instead of going through translate. The fallback to English
// therefore cannot hide a missing key, and keys merged by other tests do not show up in the
// counts.
std::map<std::string, nlohmann::json> parsed_tables() {
  std::map<std::string, nlohmann::json> tables;
  for (const auto& locale : builtin_locales()) {
    tables[std::string(locale.code)] = nlohmann::json::parse(locale.json);
  }
  return tables;
}

// Returns the names between braces as a set, so languages may reorder or repeat a placeholder and
// still compare equal. "Gap between {min} and {max} px" gives max and min.
std::set<std::string> placeholders(const std::string& text) {
  static const std::regex placeholder(R"(\{([^{}]*)\})");
  std::set<std::string> names;
  for (std::sregex_iterator it(text.begin(), text.end(), placeholder), end; it != end; ++it) {
    names.insert((*it)[1].str());
  }
  return names;
}

// ---- the built-in tables ----

TEST(BuiltinTables, FiveTablesInOrder) {
  auto locales = builtin_locales();
  // ASSERT ends the test here on a wrong size, since the loop below indexes five entries.
  ASSERT_EQ(locales.size(), 5u);
  const char* order[] = {"en", "de", "es", "fr", "ja"};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(locales[i].code, order[i]);
}

TEST(BuiltinTables, FlatObjectsOfTextsPrettyPrinted) {
  for (const auto& locale : builtin_locales()) {
    SCOPED_TRACE(std::string(locale.code));
    auto table = nlohmann::json::parse(locale.json);
    ASSERT_TRUE(table.is_object());
    for (auto& [key, value] : table.items()) EXPECT_TRUE(value.is_string()) << key;
    // Two-space indentation, one member per line.
    std::string text(locale.json);
    EXPECT_TRUE(text.starts_with("{\n  \""));
    // Parsing keeps one value per key, so a key written twice in the text would make the count of
    // member lines larger than the table.
    EXPECT_EQ(count(text, "\n  \""), table.size());
    // One line break follows the opening brace and one follows each member, which makes size + 1,
    // plus one more if the text ends in a line break. For 336 members that is 337 or 338.
    EXPECT_EQ(count(text, "\n"), table.size() + 2 - (text.ends_with("\n") ? 0 : 1));
  }
}

TEST(BuiltinTables, SameKeysEverywhere) {
  auto tables = parsed_tables();
  const auto& en = tables.at("en");
  // A new key changes this number, the count of its group in KeyGroups and all five tables.
  EXPECT_EQ(en.size(), 336u);
  for (const auto& [code, table] : tables) {
    SCOPED_TRACE(code);
    // The two loops check both directions: the first finds keys a language lacks, the second finds
    // keys English does not have.
    for (auto& [key, value] : en.items()) EXPECT_TRUE(table.contains(key)) << key;
    for (auto& [key, value] : table.items()) EXPECT_TRUE(en.contains(key)) << key;
  }
}

TEST(BuiltinTables, KeyGroups) {
  std::map<std::string, int> groups;
  // The map needs a name of its own. Before C++23, a temporary one would be destroyed before the
  // loop ran, leaving items() with a dangling reference.
  const auto tables = parsed_tables();
  for (auto& [key, value] : tables.at("en").items()) {
    // The group is the part before the first dot: "clock.date.long" counts under "clock". A key
    // without a dot would count under its whole name and fails the next check.
    groups[key.substr(0, key.find('.'))]++;
    EXPECT_NE(key.find('.'), std::string::npos) << key;
    for (char c : key) {
      EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                  c == '-')
          << key;
    }
  }
  const std::map<std::string, int> expected{
      {"action", 3},    {"blank", 2},  {"claude-code", 41}, {"clock", 20},  {"companion", 40},
      {"item", 1},      {"media", 19}, {"notch", 4},        {"screen", 2},  {"settings", 166},
      {"stopwatch", 2}, {"timer", 18}, {"tray", 4},         {"updates", 4}, {"volume", 10}};
  // Comparing whole maps fails on an unexpected group as well as on a missing one. The counts add
  // up to the 336 keys of the English table.
  EXPECT_EQ(groups, expected);
}

TEST(BuiltinTables, SamePlaceholdersInEveryLanguage) {
  auto tables = parsed_tables();
  for (auto& [key, value] : tables.at("en").items()) {
    auto names = placeholders(value.get<std::string>());
    for (const auto& [code, table] : tables) {
      // at() throws when a language lacks the key, which fails the test instead of comparing with
      // an empty text.
      EXPECT_EQ(placeholders(table.at(key).get<std::string>()), names) << code << " " << key;
    }
  }
}

TEST(BuiltinTables, EnglishTemplatesAsWritten) {
  const std::pair<const char*, const char*> rows[] = {
      {"settings.gap_range", "Gap between {min} and {max} px"},
      {"timer.decrease", "Take off {step}"},
      {"screen.label", "Screen {number} · {width} × {height}"},
      {"companion.pack.invalid_frame",
       "\"{name}\" animation: \"{frame}\" is neither a number nor an \"a-b\" range"},
      {"claude-code.port_unavailable", "Port {port} unavailable: {error}"},
      {"settings.crash.hint",
       "On {date}. The report helps fix the problem: copy it to attach it to your message. It "
       "only holds the version, the system and the end of the log, without your home folder."},
      {"tray.update", "Update available ({version})"},
      {"updates.check_failed", "Cannot check for updates. Check the Internet connection."},
      {"settings.module_disabled", "{name} is disabled"},
  };
  // With no arguments given, the placeholders stay in the result, so this compares the template
  // itself.
  for (const auto& [key, text] : rows) EXPECT_EQ(translate("en", key), text) << key;
}

// Pins the texts where the languages differ in order, punctuation or spacing. The five texts of a
// row follow the order of codes below, and a row must hold all five because the loop indexes them
// without a check. The {day} marks and the % fields come back as written, since translate gets no
// arguments.
TEST(BuiltinTables, TellingRows) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> rows{
      {"clock.date.long",
       {"%A, %B {day}", "%A, {day}. %B", "%A, {day} de %B", "%A {day} %B", "%B{day}日 %A"}},
      {"clock.date.short",
       {"%a, %b {day}", "%a, {day}. %b", "%a {day} %b", "%a {day} %b", "%-m/{day}(%a)"}},
      {"clock.date.numeric", {"%m/%d/%Y", "%d.%m.%Y", "%d/%m/%Y", "%d/%m/%Y", "%Y/%m/%d"}},
      {"clock.date.first_day", {"1", "1", "1", "1er", "1"}},
      {"volume.percent", {"{percent}%", "{percent} %", "{percent} %", "{percent} %", "{percent}%"}},
      {"settings.percent", {"{value}%", "{value} %", "{value} %", "{value} %", "{value}%"}},
      {"timer.minutes",
       {"{minutes} min", "{minutes} Min.", "{minutes} min", "{minutes} min", "{minutes} 分"}},
      {"timer.seconds",
       {"{seconds} s", "{seconds} s", "{seconds} s", "{seconds} s", "{seconds} 秒"}},
      {"clock.example.long",
       {"Monday, October 5", "Montag, 5. Oktober", "lunes, 5 de octubre", "lundi 5 octobre",
        "10月5日 月曜日"}},
      {"clock.example.short", {"Mon, Oct 5", "Mo, 5. Okt", "lun 5 oct", "lun. 5 oct.", "10/5(月)"}},
      {"clock.example.numeric",
       {"10/05/2026", "05.10.2026", "05/10/2026", "05/10/2026", "2026/10/05"}},
  };
  const char* codes[] = {"en", "de", "es", "fr", "ja"};
  for (const auto& [key, texts] : rows) {
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(translate(codes[i], key), texts[i]) << key;
  }
}

TEST(BuiltinTables, GermanTrayAndJapaneseCompanions) {
  EXPECT_EQ(translate("de", "tray.settings"), "Einstellungen…");
  EXPECT_EQ(translate("de", "tray.toggle"), "Notch ein- / ausblenden");
  EXPECT_EQ(translate("de", "tray.quit"), "Quorvel beenden");
  EXPECT_EQ(translate("ja", "companion.bit"), "ビット");
  EXPECT_EQ(translate("fr", "companion.bit"), "Bit");
}

// French puts the day before the month, where the English template has "%a, %b {day}".
TEST(BuiltinTables, FrenchShortDateKeepsDay) {
  EXPECT_EQ(translate("fr", "clock.date.short"), "%a {day} %b");
}

// Texts that describe this desktop, and one typographic rule: German, Spanish and French put a
// space between a number and its per cent sign, English and Japanese do not. A "%" followed by a
// letter or "-" is a date-format field, not a per cent sign.
TEST(BuiltinTables, PlatformWordingAndPerCentSpacing) {
  // The lookahead skips fields such as "%A" and "%-m", and matches a "%" at the end of the text or
  // before a space or punctuation.
  static const std::regex per_cent(R"(%(?![A-Za-z-]))");
  for (const auto& [code, table] : parsed_tables()) {
    const bool spaced = code == "de" || code == "es" || code == "fr";
    for (auto& [key, value] : table.items()) {
      const std::string text = value.get<std::string>();
      SCOPED_TRACE(code + " " + key + ": " + text);
      EXPECT_EQ(text.find("Windows"), std::string::npos);
      for (std::sregex_iterator it(text.begin(), text.end(), per_cent), end; it != end; ++it) {
        // position() counts from the start of the whole text for each match, not from the end of
        // the previous one, so it can index text directly.
        const auto at = static_cast<std::size_t>(it->position());
        // A "%" as the first byte would make at - 1 wrap around, so the test has to stop before
        // the next line.
        ASSERT_GT(at, 0u);
        // In "{percent} %" the sign is at byte 10 and byte 9 is a space. In "{percent}%" it is at
        // byte 9, after the brace. Only an ordinary space counts as spacing here.
        EXPECT_EQ(text[at - 1] == ' ', spaced);
      }
    }
  }
}

// English reads "Date and time is disabled". The other languages would make the adjective agree
// with the name ("Minuteur" is masculine, "Uhr" feminine): there the name stands alone after a
// colon, the way they write a label, and reads alike whatever its gender.
TEST(BuiltinTables, DisabledModuleNameStandsAlone) {
  const std::pair<const char*, const char*> rows[] = {
      {"en", "Date and time is disabled"},
      {"de", "Modul deaktiviert: Datum und Uhrzeit"},
      {"es", "Módulo desactivado: Fecha y hora"},
      {"fr", "Module désactivé\u202f: Date et heure"},
      {"ja", "無効なモジュール：日付と時刻"},
  };
  for (const auto& [code, expected] : rows) {
    // The inner call fetches the module's name in the same language, and the outer one puts it in
    // place of {name}.
    EXPECT_EQ(translate(code, "settings.module_disabled", {{"name", translate(code, "clock.name")}}),
              expected)
        << code;
  }
}

// French sets ; : ! ? and the guillemets apart with spaces that never break: an ordinary space
// would let "»" or ":" wrap alone onto the next line. A narrow no-break space before ; : ! ? and
// a no-break space inside « ».
TEST(BuiltinTables, FrenchPunctuationKeepsToItsWord) {
  // These marks and spaces take two or three bytes each in UTF-8, so they are compared as strings
  // and not as single characters.
  const std::string nnbsp = "\u202f";
  const std::string nbsp = "\u00a0";
  const std::string open = "«";
  const std::string close = "»";
  // Tells whether the bytes just before position at are part. The size check comes first because
  // the subtraction would wrap around near the start of the text.
  const auto ends_with_at = [](const std::string& text, std::size_t at, const std::string& part) {
    return at >= part.size() && text.compare(at - part.size(), part.size(), part) == 0;
  };
  const auto tables = parsed_tables();
  for (auto& [key, value] : tables.at("fr").items()) {
    const std::string text = value.get<std::string>();
    SCOPED_TRACE("fr " + key + ": " + text);
    // Going byte by byte is enough for these four marks: every byte of a longer UTF-8 character is
    // 0x80 or above, so none can be mistaken for one of them.
    for (std::size_t at = 0; at < text.size(); ++at) {
      const char c = text[at];
      if (c != ';' && c != ':' && c != '!' && c != '?') continue;
      // Only an ordinary space or a wide no-break space fails. A mark directly after a character
      // passes, as in a time like 10:30.
      EXPECT_FALSE(ends_with_at(text, at, " ") || ends_with_at(text, at, nbsp))
          << "a breaking or wide space before " << c << " at " << at;
    }
    for (auto at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
      // When the text ends right after the opening mark, compare sees a shorter string and returns
      // non-zero, so that case fails too.
      EXPECT_EQ(text.compare(at + open.size(), nbsp.size(), nbsp), 0) << "after « at " << at;
    }
    for (auto at = text.find(close); at != std::string::npos; at = text.find(close, at + 1)) {
      EXPECT_TRUE(ends_with_at(text, at, nbsp)) << "before » at " << at;
    }
  }
  EXPECT_EQ(translate("fr", "claude-code.failed"), "Échec" + nnbsp + ": voir le journal");
  // The no-break spaces belong to the template, so they stay around whatever name is filled in.
  EXPECT_EQ(translate("fr", "companion.pack.missing_animation", {{"name", "idle"}}),
            "L'animation «" + nbsp + "idle" + nbsp + "» est manquante");
}

// Dragging moves the notch along its edge only; the edge itself is chosen in its own list.
TEST(BuiltinTables, MoveHintSaysAlongItsEdge) {
  // Each word means "another" or "other" in its language. Finding it in the hint would suggest
  // that dragging can take the notch to a different edge.
  const std::pair<const char*, const char*> other_edge[] = {
      {"en", "another"}, {"de", "anderen"}, {"es", "otro"}, {"fr", "autre"}, {"ja", "別"},
  };
  for (const auto& [code, word] : other_edge) {
    const std::string hint = translate(code, "settings.move.hint");
    EXPECT_EQ(hint.find(word), std::string::npos) << code << ": " << hint;
  }
}

// ---- translate ----

TEST(Translate, FillsInTheGivenLanguage) {
  // An argument may be a number or a text. Both 5 and "5" come out as the same digit.
  EXPECT_EQ(translate("en", "timer.minutes", {{"minutes", 5}}), "5 min");
  EXPECT_EQ(translate("de", "timer.minutes", {{"minutes", 5}}), "5 Min.");
  EXPECT_EQ(translate("ja", "timer.minutes", {{"minutes", "5"}}), "5 分");
  EXPECT_EQ(translate("en", "settings.gap_range", {{"min", 4}, {"max", 40}}),
            "Gap between 4 and 40 px");
}

TEST(Translate, NumbersInPlainDecimal) {
  // A uint8_t is a character type to C++ streams, where 42 would print as "*". It has to come out
  // as a number.
  std::uint8_t percent = 42;
  std::size_t big = 1024;
  EXPECT_EQ(translate("en", "volume.percent", {{"percent", percent}}), "42%");
  // No grouping mark is put in: 1024 must not become "1,024".
  EXPECT_EQ(translate("en", "timer.seconds", {{"seconds", big}}), "1024 s");
  EXPECT_EQ(translate("en", "timer.seconds", {{"seconds", -3}}), "-3 s");
  std::string owned = "7";
  EXPECT_EQ(translate("en", "timer.seconds", {{"seconds", owned}}), "7 s");
  EXPECT_EQ(translate("en", "timer.seconds", {{"seconds", std::string_view("8")}}), "8 s");
}

TEST(Translate, VectorArguments) {
  // Arguments can also be gathered in a vector, for calls whose list is put together at run time.
  std::vector<MessageArg> args;
  args.emplace_back("min", 4);
  args.emplace_back("max", 40);
  EXPECT_EQ(translate("fr", "settings.gap_range", args), "Écart entre 4 et 40 px");
}

TEST(Translate, MissingPlaceholderStays) {
  // A placeholder without an argument stays visible in the text, and an argument without a
  // placeholder is ignored. Neither is an error.
  EXPECT_EQ(translate("en", "settings.gap_range", {{"min", 4}}), "Gap between 4 and {max} px");
  EXPECT_EQ(translate("en", "settings.gap_range", {{"unused", 1}}),
            "Gap between {min} and {max} px");
}

TEST(Translate, EveryOccurrenceReplaced) {
  merge({{"en", R"({"test.twice": "{x} and {x} and {y}"})"}});
  EXPECT_EQ(translate("en", "test.twice", {{"x", "1"}, {"y", "2"}}), "1 and 1 and 2");
  // A value holding its own placeholder is not replaced again by the same argument.
  EXPECT_EQ(translate("en", "test.twice", {{"x", "{x}"}}), "{x} and {x} and {y}");
}

// Arguments are applied one after the other, each over the whole text as it stands by then. Their
// order therefore matters when a value contains another argument's placeholder.
TEST(Translate, LaterArgumentRewritesEarlierValue) {
  merge({{"en", R"({"test.chain": "{a} / {b}"})"}});
  // The first argument turns "{a} / {b}" into "{b} / {b}", and the second then replaces both.
  EXPECT_EQ(translate("en", "test.chain", {{"a", "{b}"}, {"b", "x"}}), "x / x");
  // Here b goes first and gives "{a} / x". The "{b}" that a then brings in comes too late to be
  // replaced.
  EXPECT_EQ(translate("en", "test.chain", {{"b", "x"}, {"a", "{b}"}}), "{b} / x");
}

TEST(Translate, FallsBackToEnglishSilently) {
  // The key goes into the English table alone, so the German lookup has to fall back.
  merge({{"en", R"({"test.only_english": "Only {what}"})"}});
  std::string result;
  auto out = logged([&] { result = translate("de", "test.only_english", {{"what", "English"}}); });
  EXPECT_EQ(result, "Only English");
  EXPECT_EQ(out.find("missing translation"), std::string::npos);
}

TEST(Translate, UnknownLanguageUsesEnglish) {
  // An unsupported code and an empty one both get the English text, not an error or the bare key.
  EXPECT_EQ(translate("pt", "tray.quit"), "Quit Quorvel");
  EXPECT_EQ(translate("", "tray.quit"), "Quit Quorvel");
}

// When English lacks the key too, the key itself is the result. Each lookup logs its own warning,
// with no memory of keys already reported, hence two for the two calls.
TEST(Translate, MissingKeyGivesKeyAndWarnsEachTime) {
  std::string first, second;
  auto out = logged([&] {
    first = translate("en", "no.such.key", {{"a", "b"}});
    second = translate("de", "no.such.key");
  });
  EXPECT_EQ(first, "no.such.key");
  EXPECT_EQ(second, "no.such.key");
  EXPECT_EQ(count(out, "[quorvel_lib::i18n][WARN] missing translation: no.such.key"), 2u) << out;
}

// The fallback result is the key untouched: arguments are filled into templates only, even if the
// key contains braces.
TEST(Translate, KeyWithPlaceholderSyntaxIsNotFilled) {
  std::string result;
  (void)logged([&] { result = translate("en", "no.{a}", {{"a", "b"}}); });
  EXPECT_EQ(result, "no.{a}");
}

TEST(Translate, CurrentLanguageOverload) {
  // Declared before the first switch, so leaving the test by any path brings English back.
  EnglishAfter restore;
  set_current_locale("fr");
  EXPECT_EQ(translate("tray.quit"), "Quitter Quorvel");
  EXPECT_EQ(translate("settings.gap_range", {{"min", 4}, {"max", 40}}), "Écart entre 4 et 40 px");
  set_current_locale("en");
  EXPECT_EQ(translate("tray.quit"), "Quit Quorvel");
}

// ---- match_language, choose_language, current_locale ----

TEST(MatchLanguage, TwoBytesIgnoringAsciiCase) {
  // The result is the lower-case code whatever the case given. Longer or shorter input is refused,
  // so a region has to be cut off beforehand.
  EXPECT_EQ(match_language("de"), "de");
  EXPECT_EQ(match_language("DE"), "de");
  EXPECT_EQ(match_language("Ja"), "ja");
  EXPECT_EQ(match_language("eS"), "es");
  EXPECT_EQ(match_language("pt"), std::nullopt);
  EXPECT_EQ(match_language("d"), std::nullopt);
  EXPECT_EQ(match_language("deu"), std::nullopt);
  EXPECT_EQ(match_language(""), std::nullopt);
  EXPECT_EQ(match_language("\xc3\xa9"), std::nullopt);  // é: two bytes, not ASCII
}

// A setting that is present decides alone. An unsupported one gives English and does not fall
// through to the preferred languages, which is why "pt-BR" yields "en" here and not "ja".
TEST(ChooseLanguage, FromTheSetting) {
  const std::vector<std::string> windows{"ja-JP"};
  EXPECT_EQ(choose_language("de-AT", windows), "de");
  EXPECT_EQ(choose_language("de_AT", windows), "de");
  EXPECT_EQ(choose_language("EN", windows), "en");
  EXPECT_EQ(choose_language("ja", {}), "ja");
  EXPECT_EQ(choose_language("fr-CA-x", windows), "fr");
  EXPECT_EQ(choose_language("es_ES-x", windows), "es");
  // A setting is cut at "-" or "_" only, and spaces are not trimmed. "de.UTF-8" is therefore
  // unknown here, although the preferred languages below accept that form.
  for (const char* unsupported : {"pt-BR", "english", "e", "", " de", "de.UTF-8", "xx"}) {
    EXPECT_EQ(choose_language(std::string(unsupported), windows), "en") << unsupported;
  }
}

// Without a setting, only the first preferred language is looked at. German in second place does
// not help after "pt-BR" or "C": the answer is English.
TEST(ChooseLanguage, FromTheFirstPreferredLanguage) {
  EXPECT_EQ(choose_language(std::nullopt, {"fr-FR", "en-US"}), "fr");
  EXPECT_EQ(choose_language(std::nullopt, {"pt-BR", "de-DE"}), "en");
  EXPECT_EQ(choose_language(std::nullopt, {}), "en");
  // The forms of g_get_language_names().
  EXPECT_EQ(choose_language(std::nullopt, {"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C"}), "de");
  // In this list the language also ends at a "." or "@", so encodings and modifiers do not get in
  // the way.
  EXPECT_EQ(choose_language(std::nullopt, {"ja_JP.eucJP"}), "ja");
  EXPECT_EQ(choose_language(std::nullopt, {"es.UTF-8"}), "es");
  EXPECT_EQ(choose_language(std::nullopt, {"fr@euro"}), "fr");
  EXPECT_EQ(choose_language(std::nullopt, {"C", "de"}), "en");
  EXPECT_EQ(choose_language(std::nullopt, {"POSIX"}), "en");
  EXPECT_EQ(choose_language(std::nullopt, {""}), "en");
}

TEST(CurrentLocale, SetAndRead) {
  EnglishAfter restore;
  set_current_locale("de");
  EXPECT_EQ(current_locale(), "de");
  // The code is stored in its lower-case form, so readers can compare it with "ja" directly.
  set_current_locale("JA");
  EXPECT_EQ(current_locale(), "ja");
  // An unsupported code is logged and the language stays as it was. choose_language differs: it
  // answers English in that case.
  auto out = logged([] { set_current_locale("pt-BR"); });
  EXPECT_EQ(current_locale(), "ja");
  EXPECT_NE(out.find("pt-BR"), std::string::npos);
  // choose_language cuts "de-CH" down to "de", so the setter receives a plain code.
  set_current_locale(choose_language("de-CH", {}));
  EXPECT_EQ(current_locale(), "de");
}

// This list is sorted by code, with German first, while builtin_locales starts with English. An
// index into one must not be used for the other.
TEST(Languages, CodesAndNativeNames) {
  ASSERT_EQ(LANGUAGES.size(), 5u);
  const std::pair<const char*, const char*> expected[] = {{"de", "Deutsch"},
                                                          {"en", "English"},
                                                          {"es", "Español"},
                                                          {"fr", "Français"},
                                                          {"ja", "日本語"}};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(LANGUAGES[i].code, expected[i].first);
    EXPECT_EQ(LANGUAGES[i].name, expected[i].second);
  }
}

// ---- merge_module_translations ----

TEST(MergeModuleTranslations, MatchedLanguageWhole) {
  // Module codes are matched as a whole, ignoring case: "DE" is German, but "de-AT" is not cut
  // down to it. Its texts are dropped with a warning that gives the code as the module wrote it.
  std::string out = logged([] {
    merge({{"DE", R"({"test.merge.de": "Hallo"})"},
           {"de-AT", R"({"test.merge.at": "Servus"})"},
           {"pt", R"({"test.merge.pt": "Olá"})"}});
  });
  EXPECT_EQ(translate("de", "test.merge.de"), "Hallo");
  EXPECT_EQ(count(out, "[quorvel_lib::i18n][WARN] translations for unknown language de-AT ignored"),
            1u)
      << out;
  EXPECT_EQ(count(out, "translations for unknown language pt ignored"), 1u) << out;
  (void)logged([] {
    // Getting the key back shows that the dropped text reached neither the named table nor the
    // English fallback. The lookups run inside logged to keep their warnings out of the test
    // output.
    EXPECT_EQ(translate("de", "test.merge.at"), "test.merge.at");
    EXPECT_EQ(translate("en", "test.merge.pt"), "test.merge.pt");
  });
}

// A table must be one JSON object whose values are all texts. Five entries break that: no JSON, a
// number, an array, a nested object and extra text after the end. Each is skipped by itself, so
// the good entry after them still gets in.
TEST(MergeModuleTranslations, InvalidJsonSkipped) {
  std::string out = logged([] {
    merge({{"fr", "not json"},
           {"fr", R"({"test.bad": 1})"},
           {"fr", R"(["test.bad"])"},
           {"fr", R"({"test.nested": {"a": "b"}})"},
           {"fr", R"({"test.trailer": "x"} y)"},
           {"Fr", R"({"test.good": "bon"})"}});
  });
  EXPECT_EQ(count(out, "[quorvel_lib::i18n][WARN] invalid fr translations: "), 5u) << out;
  // Warnings use the matched code "fr". The last entry, spelled "Fr", is valid and must not cause
  // one.
  EXPECT_EQ(count(out, "invalid Fr translations"), 0u) << out;
  EXPECT_EQ(translate("fr", "test.good"), "bon");
  (void)logged([] { EXPECT_EQ(translate("fr", "test.trailer"), "test.trailer"); });
}

TEST(MergeModuleTranslations, TrailingWhitespaceAccepted) {
  // Spaces, tabs and line breaks after the closing brace are fine, unlike the stray "y" in the
  // test above.
  merge({{"es", "{\"test.ws\": \"sí\"} \t\r\n "}});
  EXPECT_EQ(translate("es", "test.ws"), "sí");
}

TEST(MergeModuleTranslations, ModuleTemplateReplacesExistingKey) {
  merge({{"ja", R"({"test.replace": "one"})"}});
  // The later merge wins for a key that is already there, and its other keys are added beside it.
  merge({{"ja", R"({"test.replace": "two", "test.other": "three"})"}});
  EXPECT_EQ(translate("ja", "test.replace"), "two");
  EXPECT_EQ(translate("ja", "test.other"), "three");
  // Built-in keys of other tables stay.
  EXPECT_EQ(translate("en", "tray.quit"), "Quit Quorvel");
}

TEST(MergeModuleTranslations, NoTranslationsNoChange) {
  merge_module_translations({});
  // A module without translations and a null pointer in the list are both passed over.
  merge_module_translations({std::make_shared<FakeModule>(Pairs{}), nullptr});
  EXPECT_EQ(translate("de", "tray.quit"), "Quorvel beenden");
}

// ---- concurrency ----

TEST(Concurrency, MessagesAreWhollyInOneLanguage) {
  EnglishAfter restore;
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    // The threads hold references to stop and bad, so they must be joined before this test
    // returns.
    readers.emplace_back([&] {
      while (!stop) {
        auto text = translate("settings.gap_range", {{"min", 4}, {"max", 40}});
        // Both counters are atomic because the threads share them. GoogleTest checks are left to
        // the main thread, which reads the total at the end.
        if (text != "Gap between 4 and 40 px" && text != "Abstand zwischen 4 und 40 px") ++bad;
      }
    });
  }
  // The last pass has i = 1999, which is odd and leaves German set. EnglishAfter then restores
  // English for the following tests.
  for (int i = 0; i < 2000; ++i) set_current_locale(i % 2 ? "de" : "en");
  // This has to come before the joins: the readers loop until they see it, and join would
  // otherwise wait for ever.
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace quorvel
