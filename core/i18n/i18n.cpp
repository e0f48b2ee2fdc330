/*
 * Looks up interface texts by language and key and fills in their placeholders. One table per
 * language, built from the built-in JSON on first use, is shared by the whole process together
 * with the index of the current language; a shared_mutex lets lookups run side by side while a
 * language change or a merge excludes them. A lookup tries the requested language, then English,
 * and at last gives back the key itself. Codes for the current language and for merges pass
 * through match_language first, which yields the exact spelling that language_index needs.
 */
#include "core/i18n/i18n.hpp"

#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <unordered_map>

#include "core/base/log.hpp"
#include "core/base/result.hpp"

namespace quorvel {
namespace {

constexpr std::string_view TARGET = "quorvel_lib::i18n";

// Hashing that lets a table be searched with a string_view, without building a string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

using Table = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

// The index in LANGUAGES of an exact code.
constexpr std::optional<std::size_t> language_index(std::string_view code) {
  for (std::size_t i = 0; i < LANGUAGES.size(); ++i) {
    if (LANGUAGES[i].code == code) return i;
  }
  return std::nullopt;
}

// Evaluated at compile time: without "en" in LANGUAGES, dereferencing the empty optional would
// stop the build.
constexpr std::size_t ENGLISH = *language_index("en");

struct I18n {
  // Guards `current` and the tables. Texts leave as copies, because a later merge may overwrite
  // the stored ones.
  std::shared_mutex lock;
  std::size_t current = ENGLISH;               // index in LANGUAGES
  std::array<Table, LANGUAGES.size()> tables;  // by index in LANGUAGES
};

// A flat JSON object of strings: blanks, tabs and line ends may follow it, nothing else.
Result<Table> parse_table(std::string_view json_text) {
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(json_text.begin(), json_text.end());
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
  if (!parsed.is_object()) return fail("expected a JSON object of key to text");
  Table table;
  table.reserve(parsed.size());
  for (auto& [key, value] : parsed.items()) {
    // One value of another type rejects the whole text, so callers get a complete table or none.
    if (!value.is_string()) return fail("the value of \"" + key + "\" is not a text");
    table.insert_or_assign(key, value.get<std::string>());
  }
  return table;
}

// Runs once, on the first use of any operation here.
I18n* load_builtin_locales() {
  auto* state = new I18n();  // lives until the process ends
  for (const BuiltinLocale& locale : builtin_locales()) {
    auto index = language_index(locale.code);
    auto table = parse_table(locale.json);
    if (!index || !table) {
      // A defect of the build, not of the user's data.
      log::error(TARGET, "built-in locales are valid: table " + std::string(locale.code) + ": " +
                             (table ? std::string("unknown language") : table.error()));
      std::terminate();
    }
    // A language with no built-in text keeps an empty table, and its lookups fall through to
    // English.
    state->tables[*index] = std::move(table).value();
  }
  state->current = ENGLISH;
  return state;
}

I18n& state() {
  static I18n* instance = load_builtin_locales();  // thread-safe, once
  return *instance;
}

// Replaces every "{name}" of each argument in turn, over the text as it reads at that moment.
void fill(std::string& text, const MessageArg* args, std::size_t count) {
  std::string placeholder;
  for (std::size_t i = 0; i < count; ++i) {
    if (text.find('{') == std::string::npos) return;
    const MessageArg& arg = args[i];
    // The order of arguments matters: with the text "{a}" and the arguments a="{b}", b="x", the
    // first pass leaves "{b}" and the second turns it into "x".
    placeholder.assign("{").append(arg.name).append("}");
    std::size_t at = text.find(placeholder);
    while (at != std::string::npos) {
      text.replace(at, placeholder.size(), arg.value);
      // Searching on behind the inserted value keeps a value that holds its own placeholder, such
      // as n="{n}", from being replaced forever.
      at = text.find(placeholder, at + arg.value.size());
    }
  }
}

std::string translate_args(std::string_view language, std::string_view key, const MessageArg* args,
                           std::size_t count) {
  I18n& s = state();
  // Held until the text is copied and filled, since `found` points into a table that
  // merge_translations could change.
  std::shared_lock lock(s.lock);
  const std::string* found = nullptr;
  // An unknown code is no error here and leads to the English table. The comparison is exact, so
  // "FR" does not find the table of "fr".
  if (auto index = language_index(language)) {
    const Table& table = s.tables[*index];
    if (auto it = table.find(key); it != table.end()) found = &it->second;
  }
  if (!found) {
    const Table& english = s.tables[ENGLISH];
    if (auto it = english.find(key); it != english.end()) found = &it->second;
  }
  if (!found) {
    log::warn(TARGET, "missing translation: " + std::string(key));
    return std::string(key);
  }
  std::string text = *found;
  fill(text, args, count);
  return text;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// What stands before the first of the separators (the whole text when there is none).
std::string_view cut_at(std::string_view text, std::string_view separators) {
  return text.substr(0, text.find_first_of(separators));
}

std::string matched_or_english(std::string_view text) {
  auto code = match_language(text);
  return std::string(code ? *code : std::string_view("en"));
}

}  // namespace

std::string translate(std::string_view language, std::string_view key,
                      std::initializer_list<MessageArg> args) {
  return translate_args(language, key, args.begin(), args.size());
}

std::string translate(std::string_view language, std::string_view key,
                      const std::vector<MessageArg>& args) {
  return translate_args(language, key, args.data(), args.size());
}

std::string translate(std::string_view key, std::initializer_list<MessageArg> args) {
  // current_locale gives up its lock before the lookup takes it again, so one thread never holds
  // it twice.
  return translate(current_locale(), key, args);
}

std::string translate(std::string_view key, const std::vector<MessageArg>& args) {
  return translate(current_locale(), key, args);
}

std::string current_locale() {
  I18n& s = state();
  std::shared_lock lock(s.lock);
  return std::string(LANGUAGES[s.current].code);
}

void set_current_locale(std::string_view code) {
  auto matched = match_language(code);
  if (!matched) {
    log::warn(TARGET, "unknown interface language " + std::string(code) + " ignored");
    return;
  }
  I18n& s = state();
  std::unique_lock lock(s.lock);
  // The matched code was taken from LANGUAGES itself, so the index is present.
  s.current = *language_index(*matched);
}

std::optional<std::string_view> match_language(std::string_view text) {
  // Only bare two-character codes can match: "EN" gives "en", while "en-US" has to be cut first,
  // as choose_language does.
  if (text.size() != 2) return std::nullopt;
  for (const Language& language : LANGUAGES) {
    if (ascii_equal_ignoring_case(text, language.code)) return language.code;
  }
  return std::nullopt;
}

// A configured language wins even when it is unknown: it then gives English, and the preferred
// list is not consulted. Of that list only the first entry counts, so "fr_FR.UTF-8" is tried as
// "fr", and "C", too short to match, gives "en".
std::string choose_language(const std::optional<std::string>& configured,
                            const std::vector<std::string>& preferred_ui_languages) {
  if (configured) return matched_or_english(cut_at(*configured, "_-"));
  if (preferred_ui_languages.empty()) return "en";
  // Windows names ("fr-FR") and POSIX locale names ("fr_FR.UTF-8", "fr@euro", "C") alike.
  return matched_or_english(cut_at(preferred_ui_languages.front(), "_-.@"));
}

void merge_translations(const std::vector<std::pair<std::string, std::string>>& translations) {
  I18n& s = state();
  for (const auto& [language, json_text] : translations) {
    auto code = match_language(language);
    if (!code) {
      log::warn(TARGET, "translations for unknown language " + language + " ignored");
      continue;
    }
    auto table = parse_table(json_text);
    if (!table) {
      log::warn(TARGET, "invalid " + language + " translations: " + table.error());
      continue;
    }
    // Taken only after parsing, once per entry, so lookups wait just for the inserts and a bad
    // entry leaves its table as it was.
    std::unique_lock lock(s.lock);
    Table& target = s.tables[*language_index(*code)];
    // Known keys get the new text, new keys are added and the others stay, so a partial
    // translation is enough; of two entries for one language the later wins.
    for (auto& [key, text] : table.value()) target.insert_or_assign(key, std::move(text));
  }
}

}  // namespace quorvel
