// A small MPRIS media player for the end-to-end tests: it owns org.mpris.MediaPlayer2.<name> on
// the session bus and plays nothing, but keeps the state a player has (tracks, status, a position
// that moves while playing) and answers the transport methods as a player would.
//
//   mpris_player NAME [--title T] [--artist A] [--art URL] [--length SECONDS]
//                     [--position SECONDS] [--status Playing|Paused|Stopped] [--tracks N]
//                     [--ends yes]
//
// With --ends the list of tracks has ends, as a playlist does: no previous track on the first,
// no next one on the last (CanGoPrevious and CanGoNext say so). Without it both are always there.
//
// Every method call it receives is printed on standard output, one line each ("PlayPause",
// "Next", "SetPosition /org/quorvel/track/1 42000000"). Lines on standard input change its state:
// "status Playing", "title Some title", "artist Someone", "art URL", "quit".
#include <gio/gio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// GDBus takes the shape of both interfaces from this XML: it checks argument types against it
// before on_method runs and passes on_get only the properties declared here. A property added to
// the XML therefore also needs a branch in property(), and a method added without one in on_method
// is just printed and answered with an empty reply.
const char* INTROSPECTION = R"(
<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/>
      <arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="readwrite"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

// The position is kept as a base, position_us, plus the moment it was taken, since; nothing ticks
// while the player plays. Code that changes the status or the position has to renew both fields
// together, which is what set_position does.
struct Player {
  std::string name;
  std::string title = "Test song";
  std::string artist = "Test artist";
  std::string art;
  gint64 length_us = 180'000'000;
  gint64 position_us = 0;  // at `since` while playing
  gint64 since = 0;        // monotonic µs
  std::string status = "Paused";
  int track = 1;
  int tracks = 3;
  bool ends = false;
  GDBusConnection* connection = nullptr;
  GMainLoop* loop = nullptr;
};

// The single state that the D-Bus callbacks and the standard input callback share. It needs no
// lock, because they all run on the main loop that main starts.
Player player;

// While playing, the time since the base is added and the sum stops at the track length. With
// position_us at 42,000,000 and since three seconds ago the answer is 45,000,000. In any status
// other than "Playing" the base itself is the answer.
gint64 position_now() {
  if (player.status != "Playing") return player.position_us;
  const gint64 moved = g_get_monotonic_time() - player.since;
  return std::min(player.length_us, player.position_us + moved);
}

// Clamps to the track before storing, so with the default length of 180 s a request for 210 s
// lands on 180 s and one for -5 s on 0. Restarting since at the same time keeps already elapsed
// time from being counted twice.
void set_position(gint64 us) {
  player.position_us = std::clamp<gint64>(us, 0, player.length_us);
  player.since = g_get_monotonic_time();
}

// Tracks share one title and differ by a suffix: track 1 is "Test song", track 2 is "Test song
// (2)". A "title" command on standard input thus renames them all.
std::string track_title() {
  return player.track == 1 ? player.title
                           : player.title + " (" + std::to_string(player.track) + ")";
}

// Serves both as the mpris:trackid sent to clients and as the value SetPosition is compared with,
// so the two cannot drift apart.
std::string track_path() { return "/org/quorvel/track/" + std::to_string(player.track); }

// Returns a floating variant, which the caller's builder or GDBus takes over. The strings are
// copied into it, so the temporaries from track_path() and track_title() may die at the end of
// their statements.
GVariant* metadata() {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "mpris:trackid",
                        g_variant_new_object_path(track_path().c_str()));
  g_variant_builder_add(&builder, "{sv}", "mpris:length", g_variant_new_int64(player.length_us));
  g_variant_builder_add(&builder, "{sv}", "xesam:title",
                        g_variant_new_string(track_title().c_str()));
  // xesam:artist is a list of strings in MPRIS, even for a single artist. The closing null is
  // needed because the length of -1 below tells GLib to count up to it.
  const char* artists[] = {player.artist.c_str(), nullptr};
  g_variant_builder_add(&builder, "{sv}", "xesam:artist", g_variant_new_strv(artists, -1));
  // Without a picture the key is left out altogether, so clients see a track with no art and not
  // an empty URL.
  if (!player.art.empty()) {
    g_variant_builder_add(&builder, "{sv}", "mpris:artUrl",
                          g_variant_new_string(player.art.c_str()));
  }
  return g_variant_builder_end(&builder);
}

// The one place where property values are made, used by on_get for reads and by announce for
// signals, so both report the same state. Returns null for an unknown name; on_get turns that into
// a D-Bus error, while announce must be given known names only.
GVariant* property(const char* name) {
  const std::string_view n = name;
  // With ends set and three tracks, track 1 has no previous, track 2 has both neighbours and track
  // 3 has no next.
  if (n == "CanGoPrevious") return g_variant_new_boolean(!player.ends || player.track > 1);
  if (n == "CanGoNext") return g_variant_new_boolean(!player.ends || player.track < player.tracks);
  if (n == "CanQuit" || n == "CanPlay" || n == "CanPause" || n == "CanSeek" ||
      n == "CanControl") {
    return g_variant_new_boolean(TRUE);
  }
  if (n == "CanRaise" || n == "HasTrackList") return g_variant_new_boolean(FALSE);
  if (n == "Identity") return g_variant_new_string(("Test player " + player.name).c_str());
  if (n == "SupportedUriSchemes" || n == "SupportedMimeTypes")
    return g_variant_new_strv(nullptr, 0);
  if (n == "PlaybackStatus") return g_variant_new_string(player.status.c_str());
  if (n == "Rate" || n == "MinimumRate" || n == "MaximumRate" || n == "Volume") {
    return g_variant_new_double(1.0);
  }
  if (n == "Metadata") return metadata();
  if (n == "Position") return g_variant_new_int64(position_now());
  return nullptr;
}

// Tells listeners what changed, as players do (Position is never announced this way).
void announce(std::initializer_list<const char*> names) {
  // Values are read from the player at this moment, so callers change the state first and announce
  // afterwards. The builder is consumed by g_variant_new, and the null after it stands for an
  // empty list of invalidated properties.
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE_VARDICT);
  for (const char* name : names) g_variant_builder_add(&changed, "{sv}", name, property(name));
  g_dbus_connection_emit_signal(
      player.connection, nullptr, "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties",
      "PropertiesChanged",
      g_variant_new("(sa{sv}as)", "org.mpris.MediaPlayer2.Player", &changed, nullptr), nullptr);
}

// Reports a jump in the position. Clients work out a moving position for themselves from the last
// known value, so a jump needs its own signal.
void seeked() {
  g_dbus_connection_emit_signal(player.connection, nullptr, "/org/mpris/MediaPlayer2",
                                "org.mpris.MediaPlayer2.Player", "Seeked",
                                g_variant_new("(x)", position_now()), nullptr);
}

void set_status(const std::string& status) {
  // This must come before the status changes, because position_now() depends on the old status.
  // Pausing 5 s after a start at 10 s stores 15 s; with the status set first, it would store 10 s
  // and lose the time played.
  set_position(position_now());
  player.status = status;
  announce({"PlaybackStatus"});
}

void change_track(int by) {
  // The track stays within 1 and tracks whatever ends says, so Next on the last track keeps that
  // track and starts it again from 0. std::clamp needs tracks to be at least 1, which main ensures
  // for --tracks.
  player.track = std::clamp(player.track + by, 1, player.tracks);
  set_position(0);
  // The two flags go out with the metadata because reaching or leaving an end of the list changes
  // them.
  announce({"Metadata", "CanGoPrevious", "CanGoNext"});
}

// Handles the methods of both interfaces by name alone. Those without a branch, such as Raise and
// OpenUri, change nothing but are still printed and answered.
void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  const std::string_view m = method;
  std::string line = method;
  if (m == "SetPosition") {
    const gchar* track = nullptr;
    gint64 position = 0;
    // The "&o" format lends a pointer into parameters and does not copy, so track must not be
    // freed or kept after this call.
    g_variant_get(parameters, "(&ox)", &track, &position);
    line += std::string(" ") + track + " " + std::to_string(position);
    // A request naming another track is printed but not carried out: after Next from track 1 to 2,
    // a late SetPosition for /org/quorvel/track/1 leaves track 2 alone. A position outside the
    // track is ignored too, not clamped as Seek does.
    if (track == track_path() && position >= 0 && position <= player.length_us) {
      set_position(position);
      seeked();
    }
  } else if (m == "Seek") {
    gint64 offset = 0;
    g_variant_get(parameters, "(x)", &offset);
    line += " " + std::to_string(offset);
    set_position(position_now() + offset);
    seeked();
  } else if (m == "PlayPause") {
    set_status(player.status == "Playing" ? "Paused" : "Playing");
  } else if (m == "Play") {
    set_status("Playing");
  } else if (m == "Pause") {
    set_status("Paused");
  } else if (m == "Stop") {
    set_status("Stopped");
  } else if (m == "Next") {
    change_track(1);
  } else if (m == "Previous") {
    change_track(-1);
  } else if (m == "Quit") {
    g_main_loop_quit(player.loop);
  }
  std::printf("%s\n", line.c_str());
  // Printed and flushed before the reply goes out, so a test that has its answer can count on the
  // line being written.
  std::fflush(stdout);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                 GError** error, gpointer) {
  GVariant* value = property(name);
  // GDBus expects the error to be set whenever null is returned.
  if (value == nullptr) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  }
  return value;
}

gboolean on_set(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                GError**, gpointer) {
  return TRUE;  // rate and volume stay at 1
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* raw = nullptr;
  gsize length = 0;
  const GIOStatus status = g_io_channel_read_line(channel, &raw, &length, nullptr, nullptr);
  // End of input ends the player. "Try again" keeps the watch by returning true; another failure
  // removes the watch and leaves the loop running.
  if (status != G_IO_STATUS_NORMAL) {
    if (status == G_IO_STATUS_EOF) g_main_loop_quit(player.loop);
    g_free(raw);
    return status == G_IO_STATUS_AGAIN;
  }
  std::string line(raw, length);
  g_free(raw);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  const std::size_t space = line.find(' ');
  // Splits at the first space only, so "title Some title" gives "title" and "Some title". For a
  // lone "quit", find returns npos, and substr then takes the whole line.
  const std::string command = line.substr(0, space);
  const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
  if (command == "status") {
    set_status(value);
  } else if (command == "title") {
    player.title = value;
    announce({"Metadata"});
  } else if (command == "artist") {
    player.artist = value;
    announce({"Metadata"});
  } else if (command == "art") {
    player.art = value;
    announce({"Metadata"});
  } else if (command == "quit") {
    g_main_loop_quit(player.loop);
  }
  return TRUE;
}

// Runs once the bus is reached but before the name is asked for. Registering the objects here
// means that a client which sees the name appear finds them in place.
void on_bus(GDBusConnection* connection, const gchar*, gpointer) {
  player.connection = connection;
  static const GDBusInterfaceVTable vtable = {on_method, on_get, on_set, {}};
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
  for (int i = 0; info->interfaces[i] != nullptr; ++i) {
    g_dbus_connection_register_object(connection, "/org/mpris/MediaPlayer2", info->interfaces[i],
                                      &vtable, nullptr, nullptr, nullptr);
  }
  // Each registration holds its own reference to its interface description, so the parsed node can
  // be let go.
  g_dbus_node_info_unref(info);
}

void on_name(GDBusConnection*, const gchar* name, gpointer) {
  std::printf("ready %s\n", name);
  std::fflush(stdout);
}

void on_lost(GDBusConnection*, const gchar* name, gpointer) {
  std::fprintf(stderr, "mpris_player: cannot own %s\n", name);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mpris_player NAME [options]\n");
    return 2;
  }
  player.name = argv[1];
  // Options are read in pairs. A last option without a value is ignored, and an unknown one is
  // skipped together with its value.
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const std::string value = argv[i + 1];
    if (option == "--title")
      player.title = value;
    else if (option == "--artist")
      player.artist = value;
    else if (option == "--art")
      player.art = value;
    else if (option == "--length")
      player.length_us = std::atoll(value.c_str()) * 1'000'000;
    else if (option == "--position")
      player.position_us = std::atoll(value.c_str()) * 1'000'000;
    else if (option == "--status")
      player.status = value;
    else if (option == "--tracks")
      player.tracks = std::max(1, std::atoi(value.c_str()));
    else if (option == "--ends")
      player.ends = value == "yes";
  }
  // Started after the options are read, so a player launched with --status Playing counts from
  // --position at this moment.
  player.since = g_get_monotonic_time();
  player.loop = g_main_loop_new(nullptr, FALSE);
  const std::string bus_name = "org.mpris.MediaPlayer2." + player.name;
  g_bus_own_name(G_BUS_TYPE_SESSION, bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                 on_lost, nullptr, nullptr);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, nullptr);
  g_main_loop_run(player.loop);
  return 0;
}
