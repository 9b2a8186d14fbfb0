#include "host/wayland/wayland_input.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

void IgnoreXkbLog(xkb_context*, xkb_log_level, const char*, va_list) {}

// A keymap is some tens of KiB of text; one past this is no keymap, and is
// not read into memory.
constexpr std::uint32_t kMostKeymapBytes = 4u << 20;

// The keymap the compositor sends is a file of `size` bytes. Read, not
// mapped: a file shorter than it says would end a mapping's reader by
// SIGBUS, and the text need not end in the NUL it should.
void OnKeymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
  auto& host = *static_cast<WaylandHost*>(data);
  std::string text;
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size <= kMostKeymapBytes) {
    text.resize(size);
    std::size_t got = 0;
    while (got < text.size()) {
      const ssize_t read = pread(fd, &text[got], text.size() - got, static_cast<off_t>(got));
      if (read <= 0) break;
      got += static_cast<std::size_t>(read);
    }
    text.resize(got);
  }
  close(fd);
  text.resize(std::strlen(text.c_str()));
  if (text.empty()) return;
  if (host.xkbContext == nullptr) {
    host.xkbContext = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    // A keymap the library cannot read is the compositor's fault, and any
    // key still ends full screen: its complaints are no line of ours.
    if (host.xkbContext != nullptr) xkb_context_set_log_fn(host.xkbContext, IgnoreXkbLog);
  }
  xkb_keymap* keymap =
      host.xkbContext == nullptr
          ? nullptr
          : xkb_keymap_new_from_buffer(host.xkbContext, text.data(), text.size(),
                                       XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (keymap == nullptr) return;
  if (host.xkbState != nullptr) xkb_state_unref(host.xkbState);
  if (host.keymap != nullptr) xkb_keymap_unref(host.keymap);
  host.keymap = keymap;
  host.xkbState = xkb_state_new(keymap);
}

void OnKeyboardEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
void OnKeyboardLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {}

void OnKey(void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
  auto& host = *static_cast<WaylandHost*>(data);
  // Releases are ignored: letting go of the key that started a full-screen saver would otherwise
  // end it.
  if (state != WL_KEYBOARD_KEY_STATE_PRESSED) return;
  if (host.xkbState == nullptr) {
    // No keymap to read the key by: full screen, any key still ends it.
    if (host.fullscreen) host.quit = true;
    return;
  }
  // Wayland key codes are evdev codes; XKB's are 8 higher.
  const xkb_keysym_t keysym = xkb_state_key_get_one_sym(host.xkbState, key + 8);
  // The call gives -1 for a keymap without Control, hence the test for more than 0.
  const bool control =
      xkb_state_mod_name_is_active(host.xkbState, XKB_MOD_NAME_CTRL, XKB_STATE_MODS_EFFECTIVE) > 0;
  TakeKey(host, keysym, control);
}

// The compositor sends complete masks, so modifiers are not worked out from key presses. Its
// single group goes in as the locked layout; the depressed and latched layouts stay 0.
void OnModifiers(void* data, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched,
                 uint32_t locked, uint32_t group) {
  auto& host = *static_cast<WaylandHost*>(data);
  if (host.xkbState != nullptr)
    xkb_state_update_mask(host.xkbState, depressed, latched, locked, 0, 0, group);
}

void OnRepeatInfo(void*, wl_keyboard*, int32_t, int32_t) {}

const wl_keyboard_listener keyboardListener = {OnKeymap, OnKeyboardEnter, OnKeyboardLeave,
                                               OnKey,    OnModifiers,     OnRepeatInfo};

void OnPointerEnter(void* data, wl_pointer* pointer, uint32_t serial, wl_surface*, wl_fixed_t x,
                    wl_fixed_t y) {
  auto& host = *static_cast<WaylandHost*>(data);
  if (!host.fullscreen) return;
  // No cursor over the saver.
  wl_pointer_set_cursor(pointer, serial, nullptr, 0, 0);
  TakePointerPosition(host, wl_fixed_to_double(x), wl_fixed_to_double(y));
}

void OnPointerLeave(void*, wl_pointer*, uint32_t, wl_surface*) {}

// Coordinates come in 1/256 pixel: 2624 becomes 10.25.
void OnPointerMotion(void* data, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
  TakePointerPosition(*static_cast<WaylandHost*>(data), wl_fixed_to_double(x),
                      wl_fixed_to_double(y));
}

void OnPointerButton(void* data, wl_pointer*, uint32_t, uint32_t, uint32_t, uint32_t state) {
  auto& host = *static_cast<WaylandHost*>(data);
  if (host.fullscreen && state == WL_POINTER_BUTTON_STATE_PRESSED) host.quit = true;
}

void OnPointerAxis(void* data, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {
  // A scroll is input like a click.
  auto& host = *static_cast<WaylandHost*>(data);
  if (host.fullscreen) host.quit = true;
}
// These stay as empty functions because libwayland aborts on an event whose listener entry is
// null.
void OnPointerFrame(void*, wl_pointer*) {}
void OnPointerAxisSource(void*, wl_pointer*, uint32_t) {}
void OnPointerAxisStop(void*, wl_pointer*, uint32_t, uint32_t) {}
void OnPointerAxisDiscrete(void*, wl_pointer*, uint32_t, int32_t) {}

// Up to the seat version bound (5): later events never arrive.
wl_pointer_listener MakePointerListener() {
  wl_pointer_listener listener = {};
  listener.enter = OnPointerEnter;
  listener.leave = OnPointerLeave;
  listener.motion = OnPointerMotion;
  listener.button = OnPointerButton;
  listener.axis = OnPointerAxis;
  listener.frame = OnPointerFrame;
  listener.axis_source = OnPointerAxisSource;
  listener.axis_stop = OnPointerAxisStop;
  listener.axis_discrete = OnPointerAxisDiscrete;
  return listener;
}
const wl_pointer_listener pointerListener = MakePointerListener();

// The mask is the whole current set, not a change, so it is compared with the devices held. Going
// from 3 (pointer 1, keyboard 2) to 1 releases the keyboard and leaves the pointer alone; a
// repeated mask does nothing.
void OnCapabilities(void* data, wl_seat* seat, uint32_t capabilities) {
  auto& host = *static_cast<WaylandHost*>(data);
  const bool keyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
  const bool pointer = (capabilities & WL_SEAT_CAPABILITY_POINTER) != 0;
  if (keyboard && host.keyboard == nullptr) {
    host.keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(host.keyboard, &keyboardListener, &host);
  } else if (!keyboard && host.keyboard != nullptr) {
    wl_keyboard_release(host.keyboard);
    host.keyboard = nullptr;
  }
  if (pointer && host.pointer == nullptr) {
    host.pointer = wl_seat_get_pointer(seat);
    wl_pointer_add_listener(host.pointer, &pointerListener, &host);
  } else if (!pointer && host.pointer != nullptr) {
    wl_pointer_release(host.pointer);
    host.pointer = nullptr;
  }
}

void OnSeatName(void*, wl_seat*, const char*) {}

const wl_seat_listener seatListener = {OnCapabilities, OnSeatName};

}  // namespace

// The listeners keep the address of `host`, so it must not move or go away while events can be
// dispatched.
void ListenToSeat(WaylandHost& host) { wl_seat_add_listener(host.seat, &seatListener, &host); }

// The null checks cover devices that never came, and clearing the pointers makes a second call
// harmless. The seat itself is not released here.
void StopListeningToSeat(WaylandHost& host) {
  if (host.keyboard != nullptr) wl_keyboard_release(host.keyboard);
  if (host.pointer != nullptr) wl_pointer_release(host.pointer);
  host.keyboard = nullptr;
  host.pointer = nullptr;
  if (host.xkbState != nullptr) xkb_state_unref(host.xkbState);
  if (host.keymap != nullptr) xkb_keymap_unref(host.keymap);
  if (host.xkbContext != nullptr) xkb_context_unref(host.xkbContext);
  host.xkbState = nullptr;
  host.keymap = nullptr;
  host.xkbContext = nullptr;
}

// In full screen even Shift alone ends the saver, as its press arrives as a key too.
void TakeKey(WaylandHost& host, xkb_keysym_t key, bool control) {
  if (host.fullscreen) {
    host.quit = true;
    return;
  }
  if (IsQuitKey(key, control)) host.quit = true;
}

// In a window the first test fails, so pointerRest is not consulted.
void TakePointerPosition(WaylandHost& host, double x, double y) {
  if (host.fullscreen && PointerMovedAway(host.pointerRest, x, y)) host.quit = true;
}
