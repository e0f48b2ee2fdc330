// The media players of the session as MPRIS services on the session bus, over GDBus. The source
// has a bus connection of its own, whose signals are delivered on a thread of the source's own
// with its own main context; every call made on it has a finite time-out.
#include <gio/gio.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/base/threads.hpp"
#include "core/platform/media_source.hpp"

namespace quorvel::platform {

namespace {

// The trailing dot matters to the test in players(): "org.mpris.MediaPlayer2.foo" is taken, the
// bare "org.mpris.MediaPlayer2" is not.
constexpr const char* PREFIX = "org.mpris.MediaPlayer2.";
constexpr const char* PATH = "/org/mpris/MediaPlayer2";
constexpr const char* PLAYER = "org.mpris.MediaPlayer2.Player";
// A player that does not answer within this is left out of the list, or its command fails.
constexpr int READ_TIMEOUT_MS = 500;
// Covers the name listing and every command. players() asks its players one after another, so with
// three silent ones it can take up to 1000 + 3 * 500 ms.
constexpr int CALL_TIMEOUT_MS = 1000;

// Takes ownership: the message is copied before the error is freed, so the caller must not touch
// the error afterwards. Null gives the fixed text.
std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown D-Bus error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// Accepts a number in any of five D-Bus types, since the type inside a variant is the sender's
// choice. Null or another type gives no value rather than 0, which would be a real position. The
// caller keeps its reference.
std::optional<std::int64_t> integer_of(GVariant* value) {
  if (value == nullptr) return std::nullopt;
  const GVariantType* type = g_variant_get_type(value);
  if (g_variant_type_equal(type, G_VARIANT_TYPE_INT64)) return g_variant_get_int64(value);
  if (g_variant_type_equal(type, G_VARIANT_TYPE_UINT64)) {
    const guint64 v = g_variant_get_uint64(value);
    // The cast would make such a value negative, so 2^63 and above count as missing.
    if (v > static_cast<guint64>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (g_variant_type_equal(type, G_VARIANT_TYPE_INT32)) return g_variant_get_int32(value);
  if (g_variant_type_equal(type, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(value);
  if (g_variant_type_equal(type, G_VARIANT_TYPE_DOUBLE)) {
    const double v = g_variant_get_double(value);
    // Written as a negation so that NaN, for which both comparisons are false, is refused too. The
    // bound lies just under 2^63 (about 9.223e18), which keeps the cast in range; it drops the
    // fraction, so 1500.7 becomes 1500.
    if (!(v >= -9.2e18 && v <= 9.2e18)) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  return std::nullopt;
}

std::string string_of(GVariant* value) {
  if (value == nullptr) return {};
  // A track id is an object path, the other texts are strings; GLib reads both with the same
  // getter. The pointer it returns belongs to the variant, so the text is copied out.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
    return g_variant_get_string(value, nullptr);
  }
  return {};
}

// xesam:artist is a list of names; some players send one string.
std::string artists_of(GVariant* value) {
  if (value == nullptr) return {};
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return string_of(value);
  if (!g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) return {};
  std::string joined;
  GVariantIter iter;
  g_variant_iter_init(&iter, value);
  const gchar* name = nullptr;
  // "&s" lends a pointer into the variant, so there is nothing to free in the loop.
  while (g_variant_iter_next(&iter, "&s", &name)) {
    // Skipping empty names avoids stray separators: "A", "", "B" gives "A, B".
    if (name[0] == '\0') continue;
    if (!joined.empty()) joined += ", ";
    joined += name;
  }
  return joined;
}

// Fills a player from an a{sv} dictionary. A key that is absent leaves the field at its
// MediaPlayer default, while a flag of the wrong type reads as false. Everything is copied, so the
// caller may release the dictionary afterwards.
MediaPlayer read_properties(const std::string& name, GVariant* properties) {
  MediaPlayer player;
  player.name = name;
  // Starts as true so that a player that leaves the key out keeps its other flags. It is applied
  // after the loop because dictionary entries come in no fixed order.
  bool can_control = true;
  GVariantIter iter;
  g_variant_iter_init(&iter, properties);
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  // Each step lends the key but hands out a new reference to the value, which is released at the
  // end of the body. A continue or break added inside would leak it.
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
    const std::string_view k = key;
    auto flag = [&] {
      return g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    };
    if (k == "PlaybackStatus") {
      const std::string status = string_of(value);
      // An unknown status, or one that is not a string, counts as stopped.
      player.status = status == "Playing"  ? PlaybackStatus::Playing
                      : status == "Paused" ? PlaybackStatus::Paused
                                           : PlaybackStatus::Stopped;
    } else if (k == "CanGoNext") {
      player.can_go_next = flag();
    } else if (k == "CanGoPrevious") {
      player.can_go_previous = flag();
    } else if (k == "CanPlay") {
      player.can_play = flag();
    } else if (k == "CanPause") {
      player.can_pause = flag();
    } else if (k == "CanSeek") {
      player.can_seek = flag();
    } else if (k == "CanControl") {
      can_control = flag();
    } else if (k == "Position") {
      player.position_us = integer_of(value);
    } else if (k == "Rate") {
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) {
        player.rate = g_variant_get_double(value);
      }
    } else if (k == "Metadata" && g_variant_is_of_type(value, G_VARIANT_TYPE_VARDICT)) {
      GVariantDict dict;
      g_variant_dict_init(&dict, value);
      // A lookup returns a new reference or null, so each hit below is released after use. The
      // dictionary itself lives on the stack and must be cleared at the end.
      auto entry = [&](const char* field) {
        return g_variant_dict_lookup_value(&dict, field, nullptr);
      };
      if (GVariant* v = entry("xesam:title")) {
        player.title = string_of(v);
        g_variant_unref(v);
      }
      if (GVariant* v = entry("xesam:artist")) {
        player.artist = artists_of(v);
        g_variant_unref(v);
      }
      if (GVariant* v = entry("mpris:artUrl")) {
        // An empty address leaves art_url unset, the same as no address.
        if (std::string url = string_of(v); !url.empty()) player.art_url = url;
        g_variant_unref(v);
      }
      if (GVariant* v = entry("mpris:trackid")) {
        player.track_id = string_of(v);
        g_variant_unref(v);
      }
      if (GVariant* v = entry("mpris:length")) {
        player.length_us = integer_of(v);
        g_variant_unref(v);
      }
      g_variant_dict_clear(&dict);
    }
    g_variant_unref(value);
  }
  if (!can_control) {
    // A player that cannot be controlled takes no command, whatever its other flags say.
    player.can_go_next = player.can_go_previous = player.can_play = player.can_pause = false;
    player.can_seek = false;
  }
  return player;
}

// A non-null connection_ marks the source as started. Signals arrive on the loop thread, while
// calls block the thread that makes them. The mutex covers changed_ alone, so start() and stop()
// must not overlap with each other or with the other methods.
class MprisSource final : public MediaSource {
 public:
  // The subscriptions hold a bare pointer to this object, so the loop thread has to be joined
  // before the members go.
  ~MprisSource() override { stop(); }

  Result<void> start(std::function<void()> changed) override {
    if (connection_ != nullptr) return fail("the media source is already started");
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address == nullptr) return fail("no session bus: " + take_error(error));
    // A connection of our own: closing it on stop leaves the program's shared one alone.
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (connection_ == nullptr)
      return fail("cannot connect to the session bus: " + take_error(error));
    // With this off, losing the bus does not end the program.
    g_dbus_connection_set_exit_on_close(connection_, FALSE);
    {
      std::lock_guard lock(mutex_);
      changed_ = std::move(changed);
    }

    // Signals are delivered in the main context that is the thread's default when subscribing.
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    g_main_context_push_thread_default(context_);
    // The match on the first argument takes the namespace and all names below it, so the handler
    // hears of players that appear and vanish.
    subscriptions_[0] = g_dbus_connection_signal_subscribe(
        connection_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
        "/org/freedesktop/DBus", "org.mpris.MediaPlayer2", G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE,
        &MprisSource::on_signal, this, nullptr);
    // No sender is given, so the signal is heard from any player at this path, including ones that
    // start later.
    subscriptions_[1] = g_dbus_connection_signal_subscribe(
        connection_, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", PATH, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &MprisSource::on_signal, this, nullptr);
    // MPRIS does not announce position changes through PropertiesChanged; a jump is told by this
    // signal.
    subscriptions_[2] = g_dbus_connection_signal_subscribe(connection_, nullptr, PLAYER, "Seeked",
                                                           PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                           &MprisSource::on_signal, this, nullptr);
    g_main_context_pop_thread_default(context_);

    // The thread gets the two pointers rather than this object. They stay valid because stop()
    // joins it before dropping its references.
    thread_ = spawn_thread("media-dbus", [context = context_, loop = loop_] {
      g_main_context_push_thread_default(context);
      g_main_loop_run(loop);
      g_main_context_pop_thread_default(context);
    });
    return {};
  }

  // Lists the bus names, keeps those with the prefix and reads each player's properties in turn.
  // Failing to list fails the whole call; a player that fails is merely left out. With no players
  // the list is empty.
  Result<std::vector<MediaPlayer>> players() override {
    if (connection_ == nullptr) return fail("the media source is not started");
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "ListNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS,
        nullptr, &error);
    if (reply == nullptr) return fail("cannot list the bus names: " + take_error(error));
    std::vector<std::string> names;
    {
      GVariantIter* iter = nullptr;
      // This allocates the iterator, which has to be freed. The names it lends belong to the
      // reply, so they are copied before the reply is released.
      g_variant_get(reply, "(as)", &iter);
      const gchar* name = nullptr;
      while (g_variant_iter_next(iter, "&s", &name)) {
        if (std::strncmp(name, PREFIX, std::strlen(PREFIX)) == 0) names.emplace_back(name);
      }
      g_variant_iter_free(iter);
    }
    g_variant_unref(reply);
    // The bus promises no order, so sorting keeps the list steady from one call to the next.
    std::sort(names.begin(), names.end());

    std::vector<MediaPlayer> players;
    for (const std::string& name : names) {
      GError* read_error = nullptr;
      // The call consumes the floating argument tuple. The expected type turns a reply of another
      // shape into an error, which is why child 0 can be read below without a test.
      GVariant* all = g_dbus_connection_call_sync(
          connection_, name.c_str(), PATH, "org.freedesktop.DBus.Properties", "GetAll",
          g_variant_new("(s)", PLAYER), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE,
          READ_TIMEOUT_MS, nullptr, &read_error);
      if (all == nullptr) {
        g_clear_error(&read_error);  // gone meanwhile, or not answering: not a player now
        continue;
      }
      GVariant* properties = g_variant_get_child_value(all, 0);
      players.push_back(read_properties(name, properties));
      g_variant_unref(properties);
      g_variant_unref(all);
    }
    return players;
  }

  Result<void> transport(const std::string& player, MediaTransport button) override {
    // Whatever is neither Previous nor PlayPause is sent as Next.
    const char* method = button == MediaTransport::Previous    ? "Previous"
                         : button == MediaTransport::PlayPause ? "PlayPause"
                                                               : "Next";
    return call(player, method, nullptr);
  }

  Result<void> set_position(const std::string& player, const std::string& track_id,
                            std::int64_t position_us) override {
    // Building an "o" value needs a valid path. A player that gave no track id has an empty one,
    // which is refused here.
    if (!g_variant_is_object_path(track_id.c_str())) {
      return fail(player + " names no track to move");
    }
    return call(player, "SetPosition",
                g_variant_new("(ox)", track_id.c_str(), static_cast<gint64>(position_us)));
  }

  // Does nothing when not started, so repeated calls are harmless. It waits for the loop thread
  // and therefore must not be called from the changed handler, which runs on that thread.
  void stop() override {
    if (connection_ == nullptr) return;
    {
      std::lock_guard lock(mutex_);
      // Cleared first, so signals handled from here on find no handler. One that has already
      // copied it may still run until the join.
      changed_ = nullptr;
    }
    for (guint& id : subscriptions_) {
      if (id != 0) g_dbus_connection_signal_unsubscribe(connection_, id);
      id = 0;
    }
    // Quit from inside the loop: a quit sent before the loop has begun to run would be lost.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    // The context takes its own reference to the source, so ours can go at once.
    g_source_attach(quit, context_);
    g_source_unref(quit);
    if (thread_.joinable()) thread_.join();
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    connection_ = nullptr;
    g_main_loop_unref(loop_);
    loop_ = nullptr;
    // Dispatches still pending for the unsubscribed signals go with the context.
    g_main_context_unref(context_);
    context_ = nullptr;
  }

 private:
  // Serves all three subscriptions on the loop thread. The handler is told only that something
  // changed; the new state has to be read with players().
  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                        const gchar*, GVariant* parameters, gpointer self_pointer) {
    auto* self = static_cast<MprisSource*>(self_pointer);
    // Properties of other interfaces on the same path (the root's identity) change nothing shown.
    if (std::strcmp(interface, "org.freedesktop.DBus.Properties") == 0) {
      const gchar* changed_interface = nullptr;
      // Reading the child needs this shape. With any other the name stays null and the signal is
      // dropped.
      if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) {
        g_variant_get_child(parameters, 0, "&s", &changed_interface);
      }
      if (changed_interface == nullptr || std::strcmp(changed_interface, PLAYER) != 0) return;
    }
    std::function<void()> changed;
    {
      // Copied under the lock but called outside it, so a slow handler does not hold up stop() at
      // the mutex.
      std::lock_guard lock(self->mutex_);
      changed = self->changed_;
    }
    if (changed) changed();
  }

  // Takes over the floating arguments on every path. The reply's content is ignored: an answer
  // without an error counts as success.
  Result<void> call(const std::string& player, const char* method, GVariant* arguments) {
    if (connection_ == nullptr) {
      // No call will consume the arguments here, so they are sunk and released by hand.
      if (arguments != nullptr) g_variant_unref(g_variant_ref_sink(arguments));
      return fail("the media source is not started");
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection_, player.c_str(), PATH, PLAYER, method,
                                                  arguments, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  CALL_TIMEOUT_MS, nullptr, &error);
    if (reply == nullptr)
      return fail(std::string(method) + " on " + player + ": " + take_error(error));
    g_variant_unref(reply);
    return {};
  }

  GDBusConnection* connection_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  // Zero means not subscribed.
  guint subscriptions_[3] = {0, 0, 0};
  std::thread thread_;
  std::mutex mutex_;
  std::function<void()> changed_;
};

}  // namespace

// The source comes back idle: until start() succeeds, reading players and sending commands fail.
std::unique_ptr<MediaSource> make_media_source() { return std::make_unique<MprisSource>(); }

}  // namespace quorvel::platform
