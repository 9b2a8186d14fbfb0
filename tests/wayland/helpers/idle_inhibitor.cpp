// A window that keeps the session awake, as a video player does: an
// xdg-shell toplevel showing a grey buffer, with an idle inhibitor on its
// surface. Prints "ready" once the compositor shows it, and holds the
// inhibitor until its standard input closes.
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstring>

#include "idle-inhibit-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace {

// What the callbacks report to main, which passes its address as listener data. A global the
// compositor does not offer stays null, and configured turns true at the first configure event of
// the surface.
struct Window {
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* shell = nullptr;
  zwp_idle_inhibit_manager_v1* inhibitors = nullptr;
  bool configured = false;
};

// Runs once for each global during main's first roundtrip. Binding at version 1 keeps the
// compositor from sending events added in later versions, which the listeners here do not handle.
void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto& window = *static_cast<Window*>(data);
  if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
    window.compositor =
        static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 1));
  } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
    window.shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
    window.shell =
        static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
  } else if (std::strcmp(interface, zwp_idle_inhibit_manager_v1_interface.name) == 0) {
    window.inhibitors = static_cast<zwp_idle_inhibit_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_idle_inhibit_manager_v1_interface, 1));
  }
}
// Empty but required: libwayland aborts when an event arrives for a null listener entry.
void OnGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener registryListener = {OnGlobal, OnGlobalRemove};

// A client that leaves pings unanswered may be treated as hung by the compositor.
void OnPing(void*, xdg_wm_base* shell, uint32_t serial) { xdg_wm_base_pong(shell, serial); }
const xdg_wm_base_listener shellListener = {OnPing};

// The acknowledgement has to come before the commit that shows the first buffer, and main holds
// that commit back until configured is set.
void OnConfigure(void* data, xdg_surface* surface, uint32_t serial) {
  xdg_surface_ack_configure(surface, serial);
  static_cast<Window*>(data)->configured = true;
}
const xdg_surface_listener surfaceListener = {OnConfigure};

void OnToplevelConfigure(void*, xdg_toplevel*, int32_t, int32_t, wl_array*) {}
void OnClose(void*, xdg_toplevel*) {}
// Setting members by name leaves null those that newer protocol headers add. Their events belong
// to later versions and are not sent to a shell bound at version 1.
xdg_toplevel_listener MakeToplevelListener() {
  xdg_toplevel_listener listener = {};
  listener.configure = OnToplevelConfigure;
  listener.close = OnClose;
  return listener;
}
const xdg_toplevel_listener toplevelListener = MakeToplevelListener();

// Makes a shared-memory buffer of 4 bytes a pixel, 320 x 240 x 4 = 307200 bytes here, or returns
// null when the memory cannot be set up.
wl_buffer* GreyBuffer(wl_shm* shm, int width, int height) {
  const int size = width * height * 4;
  const int fd = memfd_create("kevalo-inhibitor", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, size) != 0) return nullptr;
  void* pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels == MAP_FAILED) return nullptr;
  // The same value in each byte gives equal red, green and blue, hence grey; XRGB ignores the
  // fourth byte.
  std::memset(pixels, 0x80, size);
  // The pixels live in the memory file, not in this mapping, so they remain for the compositor to
  // read.
  munmap(pixels, size);
  wl_shm_pool* pool = wl_shm_create_pool(shm, fd, size);
  wl_buffer* buffer =
      wl_shm_pool_create_buffer(pool, 0, width, height, width * 4, WL_SHM_FORMAT_XRGB8888);
  // The buffer keeps the pool's memory alive, and libwayland duplicated the descriptor when the
  // request was made, so both handles can go now.
  wl_shm_pool_destroy(pool);
  close(fd);
  return buffer;
}

}  // namespace

int main() {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return 1;
  Window window;
  wl_registry_add_listener(wl_display_get_registry(display), &registryListener, &window);
  // Waits until the compositor has announced its globals, so a pointer still null afterwards means
  // that global is not offered.
  wl_display_roundtrip(display);
  if (window.compositor == nullptr || window.shm == nullptr || window.shell == nullptr ||
      window.inhibitors == nullptr) {
    std::fputs("the compositor lacks a global this window needs\n", stderr);
    return 1;
  }
  xdg_wm_base_add_listener(window.shell, &shellListener, nullptr);
  wl_surface* surface = wl_compositor_create_surface(window.compositor);
  xdg_surface* shellSurface = xdg_wm_base_get_xdg_surface(window.shell, surface);
  xdg_surface_add_listener(shellSurface, &surfaceListener, &window);
  xdg_toplevel* toplevel = xdg_surface_get_toplevel(shellSurface);
  xdg_toplevel_add_listener(toplevel, &toplevelListener, nullptr);
  xdg_toplevel_set_title(toplevel, "kevalo inhibitor");
  // The returned object is not kept: the inhibitor lasts until the connection closes at the end of
  // main.
  zwp_idle_inhibit_manager_v1_create_inhibitor(window.inhibitors, surface);
  // This first commit carries no buffer on purpose. xdg-shell answers it with a configure event,
  // and attaching a buffer before that event is a protocol error.
  wl_surface_commit(surface);
  while (!window.configured && wl_display_dispatch(display) >= 0) {
  }
  wl_surface_attach(surface, GreyBuffer(window.shm, 320, 240), 0, 0);
  wl_surface_commit(surface);
  // Makes sure the compositor has processed the buffer's commit before "ready" is printed.
  wl_display_roundtrip(display);
  std::puts("ready");
  // Output to a pipe is held in a buffer, so without the flush a waiting parent would not see the
  // line.
  std::fflush(stdout);
  pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  for (;;) {
    // poll sends nothing itself, so queued requests such as a pong must go out before the wait.
    wl_display_flush(display);
    if (poll(fds, 2, -1) < 0) break;
    // A closed pipe may report POLLHUP without POLLIN, so both are tested. Input on stdin ends the
    // wait as well.
    if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) break;
    if ((fds[0].revents & POLLIN) != 0 && wl_display_dispatch(display) < 0) break;
  }
  wl_display_disconnect(display);
  return 0;
}
