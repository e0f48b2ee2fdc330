#include "core/platform/linux/keys_x11.hpp"

#include <X11/XF86keysym.h>
#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/base/log.hpp"
#include "core/base/threads.hpp"
#include "core/platform/linux/xcb_thread.hpp"

namespace quorvel::platform {

namespace {

constexpr const char* TARGET = "quorvel_lib::platform::linux";

struct KeyRow {
  xcb_keysym_t keysym;
  const char* name;
  KeyCode code;
};

// The keys that can be taken. Stop has no code of its own and stays with the desktop; both play
// and pause keys mean play or pause.
constexpr std::array<KeyRow, 7> KEY_TABLE{{
    {XF86XK_AudioMute, "XF86AudioMute", KeyCode::VolumeMute},
    {XF86XK_AudioLowerVolume, "XF86AudioLowerVolume", KeyCode::VolumeDown},
    {XF86XK_AudioRaiseVolume, "XF86AudioRaiseVolume", KeyCode::VolumeUp},
    {XF86XK_AudioNext, "XF86AudioNext", KeyCode::NextTrack},
    {XF86XK_AudioPrev, "XF86AudioPrev", KeyCode::PreviousTrack},
    {XF86XK_AudioPlay, "XF86AudioPlay", KeyCode::PlayPause},
    {XF86XK_AudioPause, "XF86AudioPause", KeyCode::PlayPause},
}};

bool any_taken(const KeyGroups& groups) { return groups[0] || groups[1]; }
bool row_taken(const KeyRow& row, const KeyGroups& groups) {
  return groups[static_cast<std::size_t>(key_kind(row.code))];
}

// One connection to the X server, its keyboard mapping and the grabs it holds.
class KeySession {
 public:
  bool connect(std::string* error) {
    if (!x_.connect(error)) return false;
    read_mapping();
    return true;
  }

  const XcbConnection& x() const { return x_; }

  // Brings the grabs in line with the taken groups. A row refused earlier is tried again.
  void apply(const KeyGroups& taken) {
    for (std::size_t i = 0; i < KEY_TABLE.size(); ++i) {
      const bool want = row_taken(KEY_TABLE[i], taken);
      if (want && !grabbed_[i]) grabbed_[i] = grab(i);
      if (!want && grabbed_[i]) {
        ungrab(i);
        grabbed_[i] = false;
      }
    }
    xcb_flush(x_.get());
  }

  // The code of a grabbed key that was pressed; none for anything else.
  std::optional<KeyCode> pressed(xcb_keycode_t keycode) const {
    for (std::size_t i = 0; i < KEY_TABLE.size(); ++i) {
      if (!grabbed_[i]) continue;
      for (xcb_keycode_t k : keycodes_[i]) {
        if (k == keycode) return KEY_TABLE[i].code;
      }
    }
    return std::nullopt;
  }

  // The keyboard was remapped: the grabs follow the keys to their new key codes.
  void remap(const KeyGroups& taken) {
    for (std::size_t i = 0; i < KEY_TABLE.size(); ++i) {
      if (grabbed_[i]) ungrab(i);
      grabbed_[i] = false;
    }
    read_mapping();
    apply(taken);
  }

 private:
  bool grab(std::size_t row) {
    if (keycodes_[row].empty()) {
      log::warn(TARGET, std::string("cannot register the hotkey ") + KEY_TABLE[row].name +
                            ": no key of the keyboard produces it");
      return false;
    }
    // The key is ours whatever modifiers are held with it: Shift, Ctrl, Alt, the logo key, and
    // the lock modifiers (Caps Lock, Num Lock) in any combination.
    std::vector<xcb_void_cookie_t> cookies;
    for (xcb_keycode_t keycode : keycodes_[row]) {
      cookies.push_back(xcb_grab_key_checked(x_.get(), 0, x_.root(), XCB_MOD_MASK_ANY, keycode,
                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
    bool refused = false;
    for (xcb_void_cookie_t cookie : cookies) {
      if (xcb_generic_error_t* error = xcb_request_check(x_.get(), cookie)) {
        refused = true;
        std::free(error);
      }
    }
    if (refused) {
      // Another program holds the key (at least with some modifiers): it stays with that program
      // entirely rather than answering to us only with the others.
      ungrab(row);
      log::warn(TARGET, std::string("cannot register the hotkey ") + KEY_TABLE[row].name +
                            ": another program holds it");
      return false;
    }
    return true;
  }

  void ungrab(std::size_t row) {
    for (xcb_keycode_t keycode : keycodes_[row]) {
      xcb_ungrab_key(x_.get(), keycode, x_.root(), XCB_MOD_MASK_ANY);
    }
  }

  void read_mapping() {
    for (auto& codes : keycodes_) codes.clear();
    const xcb_setup_t* setup = xcb_get_setup(x_.get());
    const xcb_keycode_t first = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
        x_.get(), xcb_get_keyboard_mapping(x_.get(), first, static_cast<std::uint8_t>(count)),
        nullptr);
    if (mapping == nullptr) return;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping);
    const int per = mapping->keysyms_per_keycode;
    for (int k = 0; k < count; ++k) {
      const auto keycode = static_cast<xcb_keycode_t>(first + k);
      for (int s = 0; s < per; ++s) {
        const xcb_keysym_t sym = syms[k * per + s];
        for (std::size_t i = 0; i < KEY_TABLE.size(); ++i) {
          if (sym == KEY_TABLE[i].keysym &&
              (keycodes_[i].empty() || keycodes_[i].back() != keycode)) {
            keycodes_[i].push_back(keycode);
          }
        }
      }
    }
    std::free(mapping);
  }

  XcbConnection x_;  // closing it gives every grab of it back as well
  std::array<std::vector<xcb_keycode_t>, KEY_TABLE.size()> keycodes_;
  std::array<bool, KEY_TABLE.size()> grabbed_{};
};

class X11Keys final : public Keys, public std::enable_shared_from_this<X11Keys> {
 public:
  void set_press_handler(std::function<void(KeyCode)> on_press) override {
    std::lock_guard lock(mutex_);
    on_press_ = std::move(on_press);
  }

  void set_taken(KeyGroups taken) override {
    std::lock_guard lock(mutex_);
    wanted_ = taken;
    if (running_) {
      pipe_.wake();
      return;
    }
    if (!any_taken(taken) || !pipe_.ok()) return;
    running_ = true;
    try {
      spawn_thread("keys", [self = shared_from_this()] { self->key_thread(); }).detach();
    } catch (const std::system_error& e) {
      running_ = false;
      log::error(TARGET, std::string("cannot start the key thread: ") + e.what());
    }
  }

 private:
  KeyGroups wanted() {
    std::lock_guard lock(mutex_);
    return wanted_;
  }

  void key_thread() {
    for (;;) {
      const bool ran = run_session();
      std::lock_guard lock(mutex_);
      // A take that came while this session was ending starts the next one at once; after a
      // failure the next change of the taken groups tries again.
      if (!ran || !any_taken(wanted_)) {
        running_ = false;
        return;
      }
    }
  }

  // One connection from the first take to the last give-back. False when it could not start.
  bool run_session() {
    KeySession session;
    std::string error;
    if (!session.connect(&error)) {
      log::error(TARGET, "cannot take the media keys over: " + error);
      return false;
    }
    pipe_.drain();
    KeyGroups taken = wanted();
    if (!any_taken(taken)) return true;
    log::info(TARGET, "media keys taken over");
    session.apply(taken);

    const auto on_event = [&](xcb_generic_event_t* event) { handle(session, event, taken); };
    while (handle_until_woken(session.x(), pipe_, "key", on_event) == XcbWait::Woken) {
      taken = wanted();
      if (!any_taken(taken)) break;
      session.apply(taken);
    }
    log::info(TARGET, "media keys given back");
    return true;
  }

  void handle(KeySession& session, xcb_generic_event_t* event, const KeyGroups& taken) {
    switch (event->response_type & 0x7f) {
      case XCB_KEY_PRESS: {
        auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
        if (std::optional<KeyCode> code = session.pressed(press->detail)) {
          std::function<void(KeyCode)> on_press;
          {
            std::lock_guard lock(mutex_);
            on_press = on_press_;
          }
          if (on_press) on_press(*code);
        }
        break;
      }
      case XCB_MAPPING_NOTIFY: {
        auto* notify = reinterpret_cast<xcb_mapping_notify_event_t*>(event);
        if (notify->request == XCB_MAPPING_KEYBOARD || notify->request == XCB_MAPPING_MODIFIER) {
          session.remap(taken);
        }
        break;
      }
      default:
        break;  // key releases of the grabbed keys go nowhere else either
    }
  }

  std::mutex mutex_;
  std::function<void(KeyCode)> on_press_;
  KeyGroups wanted_{};
  bool running_ = false;
  WakePipe pipe_{"key"};  // the thread holds this object while it runs
};

}  // namespace

std::shared_ptr<Keys> make_x11_keys() { return std::make_shared<X11Keys>(); }

}  // namespace quorvel::platform
