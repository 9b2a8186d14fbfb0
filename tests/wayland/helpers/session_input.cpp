// Input for a headless compositor that wayvnc cannot reach: KWin's
// org_kde_kwin_fake_input, or mutter's org.gnome.Mutter.RemoteDesktop on the
// session bus. Usage: kevalo_test_input kwin|mutter; then one command a line
// on standard input ("key", "move DX DY", "warp X Y"), each answered "done"
// once the compositor has it; "ready" first.
#include <systemd/sd-bus.h>
#include <wayland-client.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "fake-input-client-protocol.h"

namespace {

// The same key in two numberings: KWin's request takes the evdev code, mutter's method takes the
// keysym.
constexpr unsigned kEvdevKeyA = 30;
constexpr unsigned kKeysymA = 0x61;

struct Kwin {
  wl_display* display = nullptr;
  org_kde_kwin_fake_input* input = nullptr;
};

void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
              uint32_t version) {
  auto& kwin = *static_cast<Kwin*>(data);
  // Key requests entered this protocol in version 4, and binding a version above the advertised
  // one is a protocol error. An older KWin therefore leaves input null, which RunKwin reports.
  if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4) {
    kwin.input = static_cast<org_kde_kwin_fake_input*>(
        wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
  }
}
void OnGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener registryListener = {OnGlobal, OnGlobalRemove};

// Serves commands until standard input ends, which returns 0; a failed setup or a lost connection
// returns 1.
int RunKwin() {
  Kwin kwin;
  kwin.display = wl_display_connect(nullptr);
  if (kwin.display == nullptr) return 1;
  wl_registry_add_listener(wl_display_get_registry(kwin.display), &registryListener, &kwin);
  wl_display_roundtrip(kwin.display);
  if (kwin.input == nullptr) {
    std::fputs("no org_kde_kwin_fake_input 4\n", stderr);
    return 1;
  }
  // Comes before the first input request, since KWin ignores input from a client that has not
  // authenticated.
  org_kde_kwin_fake_input_authenticate(kwin.input, "kevalo tests", "input for the tests");
  wl_display_roundtrip(kwin.display);
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    double x = 0;
    double y = 0;
    // "key" has no numbers after it; the reads then fail and x and y keep their 0.
    words >> command >> x >> y;
    if (command == "key") {
      // Press, then release, so that the key is not left held down for later commands.
      org_kde_kwin_fake_input_keyboard_key(kwin.input, kEvdevKeyA, 1);
      org_kde_kwin_fake_input_keyboard_key(kwin.input, kEvdevKeyA, 0);
    } else if (command == "move") {
      // Wayland's fixed-point numbers have 8 fractional bits, so 1.5 travels as 384 and steps
      // finer than 1/256 are lost.
      org_kde_kwin_fake_input_pointer_motion(kwin.input, wl_fixed_from_double(x),
                                             wl_fixed_from_double(y));
    } else if (command == "warp") {
      org_kde_kwin_fake_input_pointer_motion_absolute(kwin.input, wl_fixed_from_double(x),
                                                      wl_fixed_from_double(y));
    }
    // Sends the queued requests and waits until the compositor has handled them, which is what
    // lets "done" be printed.
    if (wl_display_roundtrip(kwin.display) < 0) return 1;
    std::cout << "done" << std::endl;
  }
  return 0;
}

constexpr const char* kDesktop = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kSession = "org.gnome.Mutter.RemoteDesktop.Session";

// Calls one method of the session interface and waits for its reply. types is a D-Bus signature
// matching the arguments after it, or null for a method without arguments. Each step runs only if
// the one before succeeded, and the cleanup runs either way because the unref functions accept
// null.
bool Call(sd_bus* bus, const char* path, const char* method, const char* types, ...) {
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
  bool good = sd_bus_message_new_method_call(bus, &call, kDesktop, path, kSession, method) >= 0;
  if (good && types != nullptr) {
    va_list args;
    va_start(args, types);
    // The va_list is read by the signature alone, so a type that does not match it is undefined
    // behaviour. "u" takes an unsigned, "b" an int and "d" a double.
    good = sd_bus_message_appendv(call, types, args) >= 0;
    va_end(args);
  }
  // The 0 asks for the bus's default timeout. Only this step fills error, so a failure while
  // building the message prints "failed".
  good = good && sd_bus_call(bus, call, 0, &error, &reply) >= 0;
  if (!good) std::fprintf(stderr, "%s: %s\n", method, error.message ? error.message : "failed");
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  return good;
}

// Serves the same kind of command loop over the session bus. Each call waits for mutter's reply,
// so no extra roundtrip is needed before "done".
int RunMutter() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return 1;
  sd_bus_message* reply = nullptr;
  sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
  const char* path = nullptr;
  if (sd_bus_call_method(bus, kDesktop, "/org/gnome/Mutter/RemoteDesktop", kDesktop,
                         "CreateSession", &error, &reply, nullptr) < 0 ||
      sd_bus_message_read(reply, "o", &path) < 0) {
    std::fprintf(stderr, "CreateSession: %s\n", error.message ? error.message : "failed");
    return 1;
  }
  // path points into the reply message, so it is copied before the reply is released.
  const std::string session = path;
  sd_bus_message_unref(reply);
  // The session has to be started before it accepts the Notify calls below.
  if (!Call(bus, session.c_str(), "Start", nullptr)) return 1;
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    double x = 0;
    double y = 0;
    words >> command >> x >> y;
    bool good = true;
    if (command == "key") {
      // The second call is the release, and it is skipped if the press failed, since the program
      // then exits.
      good = Call(bus, session.c_str(), "NotifyKeyboardKeysym", "ub", kKeysymA, 1) &&
             Call(bus, session.c_str(), "NotifyKeyboardKeysym", "ub", kKeysymA, 0);
    } else if (command == "move") {
      good = Call(bus, session.c_str(), "NotifyPointerMotionRelative", "dd", x, y);
    }
    if (!good) return 1;
    std::cout << "done" << std::endl;
  }
  return 0;
}

}  // namespace

// Exits with 2 for wrong usage, which keeps it apart from the 1 of a failed session.
int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "kwin") == 0) return RunKwin();
  if (argc == 2 && std::strcmp(argv[1], "mutter") == 0) return RunMutter();
  std::fputs("usage: kevalo_test_input kwin|mutter\n", stderr);
  return 2;
}
