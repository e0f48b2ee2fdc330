// Cover pictures on Linux: decoded and scaled with gdk-pixbuf, downloaded with libcurl.
#include <curl/curl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>
#include <string>

#include "core/platform/media_source.hpp"

namespace quorvel::platform {

namespace {

std::string take_error(GError* error, const char* otherwise) {
  std::string text = error != nullptr ? error->message : otherwise;
  if (error != nullptr) g_error_free(error);
  return text;
}

#ifdef QUORVEL_COVER_TEST_CA
// A certificate file named with CURLOPT_CAINFO would take the place of the system's bundle, so
// that a test build would trust its test server and none of the authorities a release build
// trusts. Instead the bundle libcurl reads by default and the test certificate go as one list;
// the system's certificate folder stays in use as it is. Read once: neither changes while the
// program runs.
const std::string& test_build_authorities(CURL* curl) {
  static const std::string authorities = [curl] {
    const auto read = [](const char* path) {
      std::string text;
      if (path == nullptr) return text;
      GError* error = nullptr;
      gchar* contents = nullptr;
      gsize length = 0;
      if (g_file_get_contents(path, &contents, &length, &error)) {
        text.assign(contents, length);
        g_free(contents);
      } else {
        g_error_free(error);
      }
      return text;
    };
    char* bundle = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CAINFO, &bundle);
    return read(bundle) + "\n" + read(QUORVEL_COVER_TEST_CA);
  }();
  return authorities;
}
#endif

struct SizeRequest {
  const CoverTools::Plan* plan;
  std::optional<PixelSize> refused;  // the size the decoder found, when it was too large
};

// Decodes straight to the wanted size where the format allows it, so a large picture is never
// held at full size; a picture too large to decode at all is stopped here, before its pixels are
// allocated (a size of zero makes the loaders give up).
void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
  auto* request = static_cast<SizeRequest*>(data);
  const PixelSize size{static_cast<std::uint32_t>(std::max(width, 0)),
                       static_cast<std::uint32_t>(std::max(height, 0))};
  const std::optional<PixelSize> wanted = (*request->plan)(size);
  if (!wanted) {
    request->refused = size;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  gdk_pixbuf_loader_set_size(loader, static_cast<int>(wanted->width),
                             static_cast<int>(wanted->height));
}

std::string too_large(PixelSize size) {
  return "the picture has " + std::to_string(size.width) + " x " + std::to_string(size.height) +
         " pixels, too many to decode";
}

gboolean append_bytes(const gchar* buffer, gsize count, GError**, gpointer data) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(data);
  out->insert(out->end(), reinterpret_cast<const std::uint8_t*>(buffer),
              reinterpret_cast<const std::uint8_t*>(buffer) + count);
  return TRUE;
}

struct Download {
  std::vector<std::uint8_t> bytes;
  std::size_t max_bytes = 0;
  bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* download = static_cast<Download*>(user);
  const size_t length = size * count;
  if (download->bytes.size() + length > download->max_bytes) {
    download->too_large = true;
    return 0;  // ends the transfer
  }
  download->bytes.insert(download->bytes.end(), data, data + length);
  return length;
}

class LinuxCoverTools final : public CoverTools {
 public:
  LinuxCoverTools() { curl_global_init(CURL_GLOBAL_DEFAULT); }

  Result<std::vector<std::uint8_t>> shrink(const std::vector<std::uint8_t>& picture,
                                           const Plan& plan) override {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    SizeRequest request{&plan, {}};
    g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &request);
    GError* error = nullptr;
    if (!gdk_pixbuf_loader_write(loader, picture.data(), picture.size(), &error)) {
      gdk_pixbuf_loader_close(loader, nullptr);
      g_object_unref(loader);
      if (request.refused) {
        if (error != nullptr) g_error_free(error);
        return fail(too_large(*request.refused));
      }
      return fail(take_error(error, "cannot decode the picture"));
    }
    if (!gdk_pixbuf_loader_close(loader, &error) || request.refused) {
      g_object_unref(loader);
      if (request.refused) {
        if (error != nullptr) g_error_free(error);
        return fail(too_large(*request.refused));
      }
      return fail(take_error(error, "cannot decode the picture"));
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf == nullptr) {
      g_object_unref(loader);
      return fail("the picture holds no image");
    }
    std::string format = "png";
    if (GdkPixbufFormat* decoded = gdk_pixbuf_loader_get_format(loader)) {
      gchar* name = gdk_pixbuf_format_get_name(decoded);
      if (gdk_pixbuf_format_is_writable(decoded) && name != nullptr &&
          (std::string_view(name) == "jpeg" || std::string_view(name) == "png" ||
           std::string_view(name) == "bmp" || std::string_view(name) == "webp")) {
        format = name;
      }
      g_free(name);
    }
    // Loaders that ignore the size request leave the scaling to us.
    const PixelSize decoded{static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf)),
                            static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf))};
    const std::optional<PixelSize> planned = plan(decoded);
    if (!planned) {
      g_object_unref(loader);
      return fail(too_large(decoded));
    }
    const PixelSize wanted = *planned;
    GdkPixbuf* scaled = nullptr;
    if (static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf)) != wanted.width ||
        static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf)) != wanted.height) {
      scaled = gdk_pixbuf_scale_simple(pixbuf, static_cast<int>(wanted.width),
                                       static_cast<int>(wanted.height), GDK_INTERP_HYPER);
      if (scaled == nullptr) {
        g_object_unref(loader);
        return fail("cannot scale the picture");
      }
    }
    std::vector<std::uint8_t> out;
    const gboolean saved =
        format == "jpeg"
            ? gdk_pixbuf_save_to_callback(scaled ? scaled : pixbuf, append_bytes, &out,
                                          format.c_str(), &error, "quality", "90", nullptr)
            : gdk_pixbuf_save_to_callback(scaled ? scaled : pixbuf, append_bytes, &out,
                                          format.c_str(), &error, nullptr);
    if (scaled != nullptr) g_object_unref(scaled);
    g_object_unref(loader);
    if (!saved) return fail(take_error(error, "cannot encode the picture"));
    return out;
  }

  Result<FetchedFile> fetch_https(const std::string& url, std::size_t max_bytes,
                                  std::chrono::milliseconds timeout) override {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return fail("cannot start a download");
    Download download;
    download.max_bytes = max_bytes;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // HTTPS only, for the first request and for every redirect.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &download);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
#ifdef QUORVEL_COVER_TEST_CA
    // Test builds only: what a release build trusts, and the test server's own certificate.
    const std::string& authorities = test_build_authorities(curl);
    curl_blob blob{const_cast<char*>(authorities.data()), authorities.size(), CURL_BLOB_COPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
#endif
    const CURLcode code = curl_easy_perform(curl);
    std::string content_type;
    if (code == CURLE_OK) {
      char* type = nullptr;
      curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
      if (type != nullptr) content_type = type;
    }
    curl_easy_cleanup(curl);
    if (download.too_large) return fail("the picture at " + url + " is larger than allowed");
    if (code != CURLE_OK) return fail(url + ": " + curl_easy_strerror(code));
    content_type = content_type.substr(0, content_type.find(';'));
    content_type.erase(std::remove_if(content_type.begin(), content_type.end(),
                                      [](unsigned char c) { return std::isspace(c); }),
                       content_type.end());
    std::transform(content_type.begin(), content_type.end(), content_type.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return FetchedFile{std::move(download.bytes), std::move(content_type)};
  }
};

}  // namespace

std::shared_ptr<CoverTools> make_cover_tools() {
  static std::shared_ptr<CoverTools> tools = std::make_shared<LinuxCoverTools>();
  return tools;
}

}  // namespace quorvel::platform
