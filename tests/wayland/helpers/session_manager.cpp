// GNOME's session manager as mutter sees it, reduced to the one thing mutter
// reads of it: the InhibitedActions property of org.gnome.SessionManager,
// whose idle bit (8) is set while an application, a video player say, keeps
// the session awake. Starts with the bit set and prints "ready" once it owns
// the name; the line "clear" clears the bit; it ends when its input closes.
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

constexpr const char* kPath = "/org/gnome/SessionManager";
constexpr const char* kInterface = "org.gnome.SessionManager";
constexpr std::uint32_t kInhibitIdle = 8;

std::uint32_t inhibited = kInhibitIdle;

int GetInhibited(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                 sd_bus_error*) {
  return sd_bus_message_append(reply, "u", inhibited);
}

const sd_bus_vtable vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("InhibitedActions", "u", GetInhibited, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_VTABLE_END};

}  // namespace

int main() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0 ||
      sd_bus_add_object_vtable(bus, nullptr, kPath, kInterface, vtable, nullptr) < 0 ||
      sd_bus_request_name(bus, kInterface, 0) < 0) {
    std::fputs("could not take org.gnome.SessionManager on the session bus\n", stderr);
    return 1;
  }
  std::puts("ready");
  std::fflush(stdout);
  std::string pending;
  for (;;) {
    while (sd_bus_process(bus, nullptr) > 0) {
    }
    pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                     {STDIN_FILENO, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) return 1;
    if ((fds[1].revents & (POLLIN | POLLHUP)) == 0) continue;
    char text[64];
    const ssize_t got = read(STDIN_FILENO, text, sizeof text);
    if (got <= 0) break;
    pending.append(text, static_cast<std::size_t>(got));
    if (pending.find("clear\n") != std::string::npos) {
      pending.clear();
      inhibited = 0;
      sd_bus_emit_properties_changed(bus, kPath, kInterface, "InhibitedActions", nullptr);
      sd_bus_flush(bus);
      std::puts("done");
      std::fflush(stdout);
    }
  }
  sd_bus_flush_close_unref(bus);
  return 0;
}
