// Fuzz target of the companion pack reader. The first byte picks what the rest is:
//   0: a manifest, read and built against a small sheet made here;
//   1: a manifest, packed into a zip with that sheet and read as a zip pack;
//   other: the bytes of a zip pack as they stand.
// Nothing may crash, hang, take unbounded memory or trip a sanitizer, whatever the bytes.
#include <spng.h>
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/companion/pack.hpp"

namespace {

// A 48 x 32 sheet of 24 x 16 pictures in a few colours.
const std::string& sheet() {
  static const std::string png = [] {
    std::vector<std::uint8_t> rgba(48 * 32 * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 37);
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = 48;
    ihdr.height = 32;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_ihdr(ctx, &ihdr);
    spng_encode_image(ctx, rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    std::size_t size = 0;
    int error = 0;
    void* buffer = spng_get_png_buffer(ctx, &size, &error);
    std::string bytes(static_cast<const char*>(buffer), size);
    std::free(buffer);
    spng_ctx_free(ctx);
    return bytes;
  }();
  return png;
}

std::string zip_of(std::string_view manifest) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(buffer);
  zip_t* zip = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  zip_file_add(zip, "companion.json", zip_source_buffer(zip, manifest.data(), manifest.size(), 0),
               0);
  zip_file_add(zip, "sheet.png", zip_source_buffer(zip, sheet().data(), sheet().size(), 0), 0);
  zip_close(zip);
  std::string out;
  if (zip_source_open(buffer) == 0) {
    char chunk[4096];
    zip_int64_t got = 0;
    while ((got = zip_source_read(buffer, chunk, sizeof chunk)) > 0) out.append(chunk, got);
    zip_source_close(buffer);
  }
  zip_source_free(buffer);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      auto manifest = quorvel::parse_manifest(rest);
      if (auto* m = std::get_if<quorvel::Manifest>(&manifest)) {
        const std::string& png = sheet();
        (void)quorvel::build_definition(
            *m, {reinterpret_cast<const std::uint8_t*>(png.data()), png.size()});
      }
      break;
    }
    case 1:
      (void)quorvel::load_zip_bytes(zip_of(rest));
      break;
    default:
      (void)quorvel::load_zip_bytes(rest);
      break;
  }
  return 0;
}

#ifndef QUORVEL_LIBFUZZER
// Without libFuzzer: every seed, then seeded random edits of them.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>

int main(int argc, char** argv) {
  std::vector<std::string> seeds;
  long runs = 20000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("-runs=", 0) == 0) {
      runs = std::stol(arg.substr(6));
      continue;
    }
    for (const auto& entry : std::filesystem::directory_iterator(arg)) {
      std::ifstream file(entry.path(), std::ios::binary);
      seeds.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
  }
  if (seeds.empty()) return 1;
  std::mt19937_64 random(7);
  for (long run = 0; run < runs; ++run) {
    std::string input = seeds[random() % seeds.size()];
    for (int e = 0; e < 1 + static_cast<int>(random() % 6) && !input.empty(); ++e) {
      const std::size_t at = random() % input.size();
      if (random() % 2) {
        input[at] = static_cast<char>(random());
      } else {
        input.erase(at, random() % 8);
      }
    }
    if (run % 50 == 0 && !input.empty())
      input[0] = static_cast<char>(2);  // now and then, raw zip bytes
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  }
  std::cout << "ran " << runs << " mutated inputs over " << seeds.size() << " seeds\n";
  return 0;
}
#endif
