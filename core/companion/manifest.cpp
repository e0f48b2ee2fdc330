/*
 * Turns the JSON text of a companion manifest into a Manifest, or into the text of the reason it
 * was refused. A hand-written recursive-descent reader does the work in one pass: one cursor moves
 * over the bytes while a line and a column follow it, so an error can say where it happened. Each
 * method expects the cursor on its value and leaves it just behind; the first mistake throws and
 * ends the reading, which read_manifest turns into a returned message. Checks on the meaning of
 * the name and the sheet come after the syntax has passed. The UTF-8 decoder under the string
 * reader also serves the two white space helpers at the end, which accept malformed bytes where
 * the reader refuses them.
 */
#include "core/companion/manifest.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <set>

namespace quorvel {

namespace {

// Containers that may be open at once, the outermost object included. Values nest by recursion, so
// this bounds the stack that a deeply nested input can use.
constexpr int MAX_DEPTH = 128;
constexpr std::uint64_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

// Decodes one UTF-8 code point at `i` (advancing it); none for a malformed sequence.
std::optional<char32_t> next_code_point(std::string_view s, size_t& i) {
  // The caller guarantees i < s.size(). On failure i stays where it was, so a caller that wants to
  // go on must step over the byte itself.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  size_t extra = 0;
  char32_t cp = 0;
  if (c < 0x80) {
    ++i;
    return c;
  }
  // 0xC0 and 0xC1 could only start overlong forms of ASCII, so two-byte sequences begin at 0xC2.
  if ((c & 0xE0) == 0xC0 && c >= 0xC2) {
    extra = 1;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0 && c <= 0xF4) {
    extra = 3;
    cp = c & 0x07;
  } else {
    return std::nullopt;
  }
  // i + extra is the index of the last byte needed; a sequence cut off by the end of the text is
  // malformed and must not be read past it.
  if (i + extra >= s.size()) return std::nullopt;
  for (size_t k = 1; k <= extra; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: E2 82 AC starts with 2, becomes 0x82, then 0x20AC.
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Refuses what the lead byte alone can't rule out: overlong three- and four-byte forms, UTF-16
  // surrogates and values above 0x10FFFF.
  if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
      (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
    return std::nullopt;
  }
  i += extra + 1;
  return cp;
}

// The Unicode white space characters, not just the ASCII ones. Zero-width characters such as
// U+200B are not among them, so a name made of those does not count as blank.
bool is_space_code_point(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// A value as the reader met it, for the messages about a value of the wrong kind.
struct Scalar {
  // Tells which of the fields below holds the value; the others keep their defaults. The reader
  // relies on Null being the default kind.
  enum class Kind { String, Unsigned, Signed, Float, Bool, Null } kind = Kind::Null;
  std::string text;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  bool b = false;
};

// The shortest text that reads back as the same double, in a form that still looks like a floating
// point number.
std::string float_text(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  // to_chars writes 2.0 as "2", which a message would show like an integer; it becomes "2.0".
  // Texts with a point or an exponent, and "inf" or "nan", stay as they are.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

// Names the kind and the value for an "invalid type" or "invalid value" message, for example:
// integer `-3`. In strings just quotes and backslashes are escaped; other characters appear raw.
std::string describe(const Scalar& v) {
  switch (v.kind) {
    case Scalar::Kind::String: {
      std::string quoted = "\"";
      for (char c : v.text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
      }
      return "string " + quoted + "\"";
    }
    case Scalar::Kind::Unsigned:
      return "integer `" + std::to_string(v.u) + "`";
    case Scalar::Kind::Signed:
      return "integer `" + std::to_string(v.i) + "`";
    case Scalar::Kind::Float:
      return "floating point `" + float_text(v.f) + "`";
    case Scalar::Kind::Bool:
      return std::string("boolean `") + (v.b ? "true" : "false") + "`";
    case Scalar::Kind::Null:
      return "null";
  }
  return "null";
}

// Thrown inside the reader only; read_manifest turns it into its text.
struct ReadError {
  // Complete text, position included, so the catching side adds nothing.
  std::string message;
};

// Holds a view, not a copy: the text must outlive the reader. One reader reads one document, and
// after a throw its position and depth are not restored, so it can't be used again.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  Manifest manifest() {
    skip_space();
    Manifest manifest;
    if (peek() != '{') type_error_here("struct Manifest");
    bool have_name = false, have_width = false, have_height = false, have_animations = false;
    std::set<std::string> seen;
    // Runs before the value is read, so a repeated field is reported right after its second key.
    // Unknown keys are not recorded and may repeat; their values are parsed for syntax and
    // dropped.
    const auto check = [&](const std::string& key) {
      if (key == "name" || key == "sheet" || key == "frameWidth" || key == "frameHeight" ||
          key == "colors" || key == "fps" || key == "animations") {
        if (!seen.insert(key).second) fail("duplicate field `" + key + "`");
      }
    };
    object(check, [&](const std::string& key) {
      if (key == "name") {
        manifest.name = string_value();
        have_name = true;
      } else if (key == "sheet") {
        manifest.sheet = string_value();
      } else if (key == "frameWidth") {
        manifest.frame_width = u32_value();
        have_width = true;
      } else if (key == "frameHeight") {
        manifest.frame_height = u32_value();
        have_height = true;
      } else if (key == "colors") {
        manifest.colors = color_mode();
      } else if (key == "fps") {
        manifest.fps = optional_f32();
      } else if (key == "animations") {
        animations(manifest.animations);
        have_animations = true;
      } else {
        ignore_value();
      }
    });
    // Looked for once the whole object is read, so the position given is that of its closing
    // brace. The sheet, colors and fps may be absent and then keep the defaults of Manifest.
    if (!have_name) fail("missing field `name`");
    if (!have_width) fail("missing field `frameWidth`");
    if (!have_height) fail("missing field `frameHeight`");
    if (!have_animations) fail("missing field `animations`");
    // Nothing but white space may follow the object; a second value after it refuses the manifest.
    skip_space();
    if (!at_end()) fail_at_peek("trailing characters");
    return manifest;
  }

 private:
  // ---- Position ----
  bool at_end() const { return i_ >= s_.size(); }
  // -1 at the end equals no character, so callers can compare without testing for the end first.
  // The cast keeps byte 0xFF from turning into -1 where char is signed.
  int peek() const { return at_end() ? -1 : static_cast<unsigned char>(s_[i_]); }
  // The only way the cursor moves, which keeps line and column right. Must not be called at the
  // end. Columns count bytes: a two-byte letter advances the column by two.
  void bump() {
    if (s_[i_] == '\n') {
      ++line_;
      column_ = 0;
    } else {
      ++column_;
    }
    ++i_;
  }
  // Gives the position of the last character read; for a mistake in something already consumed.
  [[noreturn]] void fail(const std::string& message) const {
    throw ReadError{message + " at line " + std::to_string(line_) + " column " +
                    std::to_string(column_)};
  }
  // Errors about the next character point at it rather than at the last one read.
  [[noreturn]] void fail_at_peek(const std::string& message) const {
    // In {"a" 1} the cursor stands after the space, column 5, and the missing colon is reported at
    // column 6, where the 1 is. At the end or before a line break there is no such character on
    // the line, so the column stays.
    const std::size_t column = at_end() || s_[i_] == '\n' ? column_ : column_ + 1;
    throw ReadError{message + " at line " + std::to_string(line_) + " column " +
                    std::to_string(column)};
  }
  void skip_space() {
    while (!at_end() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) {
      bump();
    }
  }
  // Paired with leave on each normal return of object and array. It runs before the bracket is
  // consumed, so the error points at the bracket that is one level too deep.
  void enter() {
    if (++depth_ > MAX_DEPTH) fail_at_peek("recursion limit exceeded");
  }
  void leave() { --depth_; }

  // ---- Containers ----
  // Reads an object whose '{' is next: `check` sees each key as soon as it is read (a repeated
  // field is reported there), `member` is called with the reader placed on its value.
  template <class F>
  void object(F&& member) {
    // For objects whose keys are free, such as the map of animations or a skipped value: repeated
    // keys pass.
    object([](const std::string&) {}, member);
  }
  template <class C, class F>
  void object(C&& check, F&& member) {
    enter();
    bump();  // '{'
    skip_space();
    if (peek() == '}') {
      bump();
      leave();
      return;
    }
    while (true) {
      skip_space();
      if (at_end()) fail("EOF while parsing an object");
      if (peek() != '"') fail_at_peek("key must be a string");
      bump();
      const std::string key = string_body();
      // Before the colon is looked for, so a duplicate is reported even when the rest of the
      // member is broken.
      check(key);
      skip_space();
      if (at_end()) fail("EOF while parsing an object");
      if (peek() != ':') fail_at_peek("expected `:`");
      bump();
      skip_space();
      member(key);
      skip_space();
      if (at_end()) fail("EOF while parsing an object");
      if (peek() == '}') {
        bump();
        leave();
        return;
      }
      if (peek() != ',') fail_at_peek("expected `,` or `}`");
      bump();
      skip_space();
      // Caught here because the next round would call the brace a key that is not a string. At the
      // end of the text this test is false and the next round reports the EOF.
      if (peek() == '}') fail_at_peek("trailing comma");
    }
  }

  // Reads an array whose '[' is next, calling `element` with the reader placed on each value.
  template <class F>
  void array(F&& element) {
    enter();
    bump();  // '['
    skip_space();
    if (peek() == ']') {
      bump();
      leave();
      return;
    }
    while (true) {
      skip_space();
      // If the text ends here, the element's own reader reports it; the EOF test below covers an
      // end after a complete element.
      element();
      skip_space();
      if (at_end()) fail("EOF while parsing a list");
      if (peek() == ']') {
        bump();
        leave();
        return;
      }
      if (peek() != ',') fail_at_peek("expected `,` or `]`");
      bump();
      skip_space();
      if (peek() == ']') fail_at_peek("trailing comma");
    }
  }

  // ---- Values ----
  void ignore_value() {
    // Skipped values go through the same full checks as used ones, so bad syntax or bad UTF-8
    // under an unknown key still refuses the manifest.
    skip_space();
    if (at_end()) fail("EOF while parsing a value");
    if (peek() == '{') {
      object([&](const std::string&) { ignore_value(); });
    } else if (peek() == '[') {
      array([&] { ignore_value(); });
    } else {
      scalar();
    }
  }

  // The next value must be a scalar (containers fail with `expected`).
  Scalar scalar_or_type_error(const std::string& expected) {
    skip_space();
    // Handled before scalar, which knows no brackets and would report them as "expected value".
    if (peek() == '{' || peek() == '[') type_error_here(expected);
    return scalar();
  }

  // Never returns. Containers are reported at their opening bracket without being read. A scalar
  // is read first, so that the message can show its value; if it is itself malformed, that error
  // is thrown instead.
  [[noreturn]] void type_error_here(const std::string& expected) {
    if (at_end()) fail("EOF while parsing a value");
    if (peek() == '{') fail_at_peek("invalid type: map, expected " + expected);
    if (peek() == '[') fail_at_peek("invalid type: sequence, expected " + expected);
    const Scalar v = scalar();
    fail("invalid type: " + describe(v) + ", expected " + expected);
  }

  std::string string_value() {
    Scalar v = scalar_or_type_error("a string");
    if (v.kind != Scalar::Kind::String)
      fail("invalid type: " + describe(v) + ", expected a string");
    return std::move(v.text);
  }

  std::uint32_t u32_value() {
    const Scalar v = scalar_or_type_error("u32");
    if (v.kind == Scalar::Kind::Unsigned) {
      // 4294967296 is an integer of the right kind but out of range, hence "invalid value"; so is
      // -1. A number written as 24.0 is a float and gets "invalid type", although its value is
      // whole.
      if (v.u > U32_MAX) fail("invalid value: " + describe(v) + ", expected u32");
      return static_cast<std::uint32_t>(v.u);
    }
    if (v.kind == Scalar::Kind::Signed) fail("invalid value: " + describe(v) + ", expected u32");
    fail("invalid type: " + describe(v) + ", expected u32");
  }

  std::optional<float> optional_f32() {
    const Scalar v = scalar_or_type_error("f32");
    switch (v.kind) {
      // An explicit null means the same as leaving the field out.
      case Scalar::Kind::Null:
        return std::nullopt;
      case Scalar::Kind::Unsigned:
        return static_cast<float>(v.u);
      case Scalar::Kind::Signed:
        return static_cast<float>(v.i);
      case Scalar::Kind::Float:
        return static_cast<float>(v.f);
      default:
        fail("invalid type: " + describe(v) + ", expected f32");
    }
  }

  ColorMode color_mode() {
    const Scalar v = scalar_or_type_error("variant identifier");
    if (v.kind != Scalar::Kind::String) {
      fail("invalid type: " + describe(v) + ", expected variant identifier");
    }
    // The match is exact, including case: "Tint" is an unknown variant.
    if (v.text == "tint") return ColorMode::Tint;
    if (v.text == "own") return ColorMode::Own;
    fail("unknown variant `" + v.text + "`, expected `tint` or `own`");
  }

  void animations(std::map<std::string, AnimationSpec>& out) {
    skip_space();
    if (peek() != '{') type_error_here("a map");
    // A repeated animation name is no error; the last one replaces those before it.
    object([&](const std::string& name) { out[name] = animation_spec(); });
  }

  // No field is required, so {} gives a default AnimationSpec. The set of seen fields is new for
  // each animation.
  AnimationSpec animation_spec() {
    skip_space();
    if (peek() != '{') type_error_here("struct AnimationSpec");
    AnimationSpec spec;
    std::set<std::string> seen;
    const auto check = [&](const std::string& key) {
      if (key == "fps" || key == "frames" || key == "intro" || key == "scenes") {
        if (!seen.insert(key).second) fail("duplicate field `" + key + "`");
      }
    };
    object(check, [&](const std::string& key) {
      if (key == "fps") {
        spec.fps = optional_f32();
      } else if (key == "frames") {
        spec.frames = frame_list();
      } else if (key == "intro") {
        spec.intro = frame_list();
      } else if (key == "scenes") {
        skip_space();
        if (peek() != '[') type_error_here("a sequence");
        // A list of frame lists: [[0, 1], ["a"]] gives two scenes, the first with two frames. The
        // duplicate check keeps a second "scenes" from appending to the first.
        array([&] { spec.scenes.push_back(frame_list()); });
      } else {
        ignore_value();
      }
    });
    return spec;
  }

  std::vector<FrameRef> frame_list() {
    skip_space();
    if (peek() != '[') type_error_here("a sequence");
    std::vector<FrameRef> list;
    array([&] { list.push_back(frame_ref()); });
    return list;
  }

  FrameRef frame_ref() {
    skip_space();
    if (peek() == '{' || peek() == '[') {
      // The container is read to its end before it is refused, so a syntax error inside it takes
      // precedence and the position otherwise falls behind it.
      ignore_value();
      fail("data did not match any variant of untagged enum FrameRef");
    }
    Scalar v = scalar();
    // A frame is a number that fits 32 bits or a string. Negative numbers, 3.0, booleans and null
    // match neither.
    if (v.kind == Scalar::Kind::Unsigned && v.u <= U32_MAX) {
      return static_cast<std::uint32_t>(v.u);
    }
    if (v.kind == Scalar::Kind::String) return std::move(v.text);
    fail("data did not match any variant of untagged enum FrameRef");
  }

  // ---- Scalars ----
  Scalar scalar() {
    skip_space();
    if (at_end()) fail("EOF while parsing a value");
    const int c = peek();
    Scalar v;
    if (c == '"') {
      bump();
      v.kind = Scalar::Kind::String;
      v.text = string_body();
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      v = number();
    } else if (c == 't') {
      literal("true");
      v.kind = Scalar::Kind::Bool;
      v.b = true;
    } else if (c == 'f') {
      literal("false");
      v.kind = Scalar::Kind::Bool;
    } else if (c == 'n') {
      // The kind is already Null by default.
      literal("null");
    } else {
      fail_at_peek("expected value");
    }
    return v;
  }

  // Starts at the word's first letter, which the caller has only peeked at. What follows the word
  // is left to the caller: in [nullx] the array fails at the x.
  void literal(std::string_view word) {
    for (char expected : word) {
      if (at_end()) fail("EOF while parsing a value");
      if (s_[i_] != expected) fail_at_peek("expected ident");
      bump();
    }
  }

  // Walks the JSON grammar by hand first, because from_chars is more lenient: it would take "01"
  // or "1." as well. The conversion then sees text whose form is known to be right.
  Scalar number() {
    const size_t start = i_;
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      bump();
    }
    const auto digit = [&] { return !at_end() && s_[i_] >= '0' && s_[i_] <= '9'; };
    if (at_end()) fail("EOF while parsing a value");
    if (!digit()) fail_at_peek("invalid number");
    if (s_[i_] == '0') {
      // A leading zero must stand alone before the point or exponent: 0.5 passes, 05 does not.
      bump();
      if (digit()) fail_at_peek("invalid number");
    } else {
      while (digit()) bump();
    }
    bool is_float = false;
    if (peek() == '.') {
      is_float = true;
      bump();
      if (at_end()) fail("EOF while parsing a value");
      if (!digit()) fail_at_peek("invalid number");
      while (digit()) bump();
    }
    if (peek() == 'e' || peek() == 'E') {
      is_float = true;
      bump();
      if (peek() == '+' || peek() == '-') bump();
      if (at_end()) fail("EOF while parsing a value");
      if (!digit()) fail_at_peek("invalid number");
      while (digit()) bump();
    }
    const std::string_view text = s_.substr(start, i_ - start);
    Scalar v;
    if (!is_float) {
      if (negative) {
        std::int64_t value = 0;
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec == std::errc() && p == text.data() + text.size()) {
          // "-0" counts as unsigned zero, so it is accepted where a u32 or a frame number is
          // expected; u is 0 by default.
          v.kind = value == 0 ? Scalar::Kind::Unsigned : Scalar::Kind::Signed;
          v.i = value;
          return v;
        }
      } else {
        std::uint64_t value = 0;
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec == std::errc() && p == text.data() + text.size()) {
          v.kind = Scalar::Kind::Unsigned;
          v.u = value;
          return v;
        }
      }
    }
    // Reached by numbers with a point or an exponent, and by integers too large for 64 bits, which
    // become floats rather than errors.
    double value = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) {
      // Underflow reads as zero; only overflow is out of range.
      if (std::fabs(value) < 1.0 && text.find_first_of("eE") != std::string_view::npos &&
          text[text.find_first_of("eE") + 1] == '-') {
        // 1e-400 is too small for a double and becomes 0, keeping its sign; 1e400 goes to the
        // failure below. The character after the "e" can be read because the grammar above demands
        // a digit there.
        value = negative ? -0.0 : 0.0;
      } else {
        fail("number out of range");
      }
    } else if (ec != std::errc()) {
      fail("invalid number");
    }
    if (!std::isfinite(value)) fail("number out of range");
    v.kind = Scalar::Kind::Float;
    v.f = value;
    return v;
  }

  int hex_digit() {
    if (at_end()) fail("unexpected end of hex escape");
    const char c = s_[i_];
    int value = -1;
    if (c >= '0' && c <= '9') value = c - '0';
    if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    if (value < 0) fail_at_peek("invalid escape");
    bump();
    return value;
  }

  // Exactly four digits, the first one highest: 00e9 gives 0xE9.
  char32_t hex4() {
    char32_t value = 0;
    for (int k = 0; k < 4; ++k) value = (value << 4) | static_cast<char32_t>(hex_digit());
    return value;
  }

  // Expects a valid code point, which the surrogate checks in string_body ensure. 0xE9 becomes the
  // bytes C3 A9.
  static void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // The rest of a string whose opening quote was read.
  std::string string_body() {
    std::string out;
    while (true) {
      if (at_end()) fail("EOF while parsing a string");
      const unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        bump();
        return out;
      }
      if (c < 0x20)
        fail_at_peek("control character (\\u0000-\\u001F) found while parsing a string");
      if (c == '\\') {
        bump();
        if (at_end()) fail("EOF while parsing a string");
        const char e = s_[i_];
        bump();
        switch (e) {
          case '"':
            out += '"';
            break;
          case '\\':
            out += '\\';
            break;
          case '/':
            out += '/';
            break;
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          case 'u': {
            char32_t cp = hex4();
            // A low half may appear only as the second of a pair, which the branch below reads
            // itself.
            if (cp >= 0xDC00 && cp <= 0xDFFF) fail("invalid unicode code point");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (at_end()) fail("unexpected end of hex escape");
              if (s_[i_] != '\\') fail("lone leading surrogate in hex escape");
              bump();
              if (at_end()) fail("unexpected end of hex escape");
              if (s_[i_] != 'u') fail("lone leading surrogate in hex escape");
              bump();
              const char32_t low = hex4();
              if (low < 0xDC00 || low > 0xDFFF) fail("invalid unicode code point");
              // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
              // The largest pair gives 0x10FFFF, so the result can't leave the Unicode range.
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            append_utf8(out, cp);
            break;
          }
          default:
            fail("invalid escape");
        }
        continue;
      }
      // Decodes on a copy of the position: a malformed sequence is then reported where it starts,
      // and a good one is copied byte by byte through bump so that the column stays right.
      size_t next = i_;
      if (!next_code_point(s_, next)) fail_at_peek("invalid unicode code point");
      while (i_ < next) {
        out += s_[i_];
        bump();
      }
    }
  }

  std::string_view s_;
  size_t i_ = 0;
  std::size_t line_ = 1;
  std::size_t column_ = 0;
  int depth_ = 0;
};

}  // namespace

// Empty text is blank. A malformed byte counts as content, so text holding one is not.
bool is_blank(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const std::optional<char32_t> cp = next_code_point(text, i);
    if (!cp || !is_space_code_point(*cp)) return false;
  }
  return true;
}

std::string trim_space(std::string_view text) {
  // Find the first and last code points that are not white space.
  size_t begin = text.size();
  // begin at the text's size means that nothing but white space was met yet; end is kept one past
  // the last content.
  size_t end = 0;
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    const std::optional<char32_t> cp = next_code_point(text, i);
    if (!cp) {
      // The failed decode did not move i, so without this step the loop would never end. Going on
      // one byte lets decoding resume at the next valid character.
      i = start + 1;  // a malformed byte is not white space
    } else if (is_space_code_point(*cp)) {
      continue;
    }
    if (begin == text.size()) begin = start;
    end = i;
  }
  // Text that is empty or all white space leaves end at 0. For " a b " begin is 1 and end is 4,
  // which gives "a b"; inner spaces stay.
  if (begin >= end) return {};
  return std::string(text.substr(begin, end - begin));
}

// The string of the result is either a reader message with line and column or just "name" or
// "sheet", the field whose value was refused. A byte order mark is not skipped and fails as
// "expected value". Exceptions other than ReadError pass through.
std::variant<Manifest, std::string> read_manifest(std::string_view bytes) {
  Manifest manifest;
  try {
    manifest = Reader(bytes).manifest();
  } catch (const ReadError& error) {
    return error.message;
  }
  // The name is tested, not trimmed: an accepted one keeps the spaces around it.
  if (is_blank(manifest.name)) return std::string("name");
  const std::string& sheet = manifest.sheet;
  // An accepted sheet has no directory or drive part and does not begin with a dot: "cat.png"
  // passes, "art/cat.png", "C:cat.png" and "..\cat.png" do not. An empty sheet passes this test.
  if (sheet.find_first_of("/\\:") != std::string::npos || (!sheet.empty() && sheet[0] == '.')) {
    return std::string("sheet");
  }
  return manifest;
}

}  // namespace quorvel
