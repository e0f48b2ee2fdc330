/*
 * Puts a refused pack into words twice over: a translated sentence for the user and a fixed,
 * untranslated form for the log. Both functions switch on the error's kind, which decides which of
 * text, frame and number are read; the rest is ignored. A new kind needs a case in both switches,
 * or it falls through to the invalid-zip wording after them.
 */
#include <cstdio>

#include "core/companion/pack.hpp"
#include "core/i18n/i18n.hpp"

namespace quorvel {

namespace {

using Kind = PackError::Kind;

// Wraps text in double quotes and escapes what would blur a log line, since the names come out of
// the pack. A line break becomes a backslash and an n, so one error stays on one line. Bytes from
// 0x80 up pass unchanged, which keeps UTF-8 letters readable.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  // With a signed char, the byte 0xC3 would be negative, pass the test c < 0x20 and be escaped as
  // a control character.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buffer[12];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

// ---- Errors -----------------------------------------------------------------------------------

std::string pack_error_message(const PackError& error, std::string_view language) {
  switch (error.kind) {
    case Kind::MissingManifest:
      return translate(language, "companion.pack.missing_manifest");
    case Kind::InvalidZip:
      return translate(language, "companion.pack.invalid_zip");
    case Kind::InvalidManifest:
      return translate(language, "companion.pack.invalid_manifest", {{"detail", error.text}});
    case Kind::MissingSheet:
      return translate(language, "companion.pack.missing_sheet", {{"file", error.text}});
    case Kind::InvalidSheet:
      return translate(language, "companion.pack.invalid_sheet");
    case Kind::TooBig:
      return translate(language, "companion.pack.too_big");
    case Kind::FrameSize:
      return translate(language, "companion.pack.frame_size");
    case Kind::SheetSize:
      return translate(language, "companion.pack.sheet_size");
    case Kind::TooManyFrames:
      // The limit comes from the constant, so the sentence follows when the constant changes.
      return translate(language, "companion.pack.too_many_frames", {{"max", MAX_PICTURES}});
    case Kind::TooManyColors:
      return translate(language, "companion.pack.too_many_colors", {{"max", MAX_COLORS}});
    case Kind::TooManyReferences:
      return translate(language, "companion.pack.too_many_references",
                       {{"max", MAX_RESOLVED_PICTURES}});
    case Kind::MissingAnimation:
      return translate(language, "companion.pack.missing_animation", {{"name", error.text}});
    case Kind::UnknownAnimation:
      return translate(language, "companion.pack.unknown_animation", {{"name", error.text}});
    case Kind::EmptyAnimation:
      return translate(language, "companion.pack.empty_animation", {{"name", error.text}});
    case Kind::InvalidFrame:
      return translate(language, "companion.pack.invalid_frame",
                       {{"name", error.text}, {"frame", error.frame}});
    // Here the frame is the picture number, whereas InvalidFrame passes the reference as text.
    case Kind::FrameOutOfRange:
      return translate(language, "companion.pack.frame_out_of_range",
                       {{"name", error.text}, {"frame", error.number}});
    case Kind::InvalidFps:
      return translate(language, "companion.pack.invalid_fps", {{"name", error.text}});
  }
  // Each case returns, so this is reached just when kind holds a value outside the enumerators.
  return translate(language, "companion.pack.invalid_zip");
}

std::string pack_error_message(const PackError& error) {
  return pack_error_message(error, current_locale());
}

// Kinds without data give their bare name; strings go through debug_quoted, so quotes inside a
// name cannot be taken for its end.
std::string pack_error_log(const PackError& error) {
  switch (error.kind) {
    case Kind::MissingManifest:
      return "MissingManifest";
    case Kind::InvalidZip:
      return "InvalidZip";
    case Kind::InvalidManifest:
      return "InvalidManifest(" + debug_quoted(error.text) + ")";
    case Kind::MissingSheet:
      return "MissingSheet(" + debug_quoted(error.text) + ")";
    case Kind::InvalidSheet:
      return "InvalidSheet";
    case Kind::TooBig:
      return "TooBig";
    case Kind::FrameSize:
      return "FrameSize";
    case Kind::SheetSize:
      return "SheetSize";
    case Kind::TooManyFrames:
      return "TooManyFrames";
    case Kind::TooManyColors:
      return "TooManyColors";
    case Kind::TooManyReferences:
      return "TooManyReferences";
    case Kind::MissingAnimation:
      return "MissingAnimation(" + debug_quoted(error.text) + ")";
    case Kind::UnknownAnimation:
      return "UnknownAnimation(" + debug_quoted(error.text) + ")";
    case Kind::EmptyAnimation:
      return "EmptyAnimation(" + debug_quoted(error.text) + ")";
    case Kind::InvalidFrame:
      return "InvalidFrame { animation: " + debug_quoted(error.text) +
             ", frame: " + debug_quoted(error.frame) + " }";
    // The number stands without quotes: picture 600 of run ends in frame: 600 }.
    case Kind::FrameOutOfRange:
      return "FrameOutOfRange { animation: " + debug_quoted(error.text) +
             ", frame: " + std::to_string(error.number) + " }";
    case Kind::InvalidFps:
      return "InvalidFps(" + debug_quoted(error.text) + ")";
  }
  return "InvalidZip";
}

}  // namespace quorvel
