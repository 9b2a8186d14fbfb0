// A window for the X11 tests to hand to kevalo3d: prints its id, then obeys
// lines on standard input ("resize W H", "destroy") until that closes.
//
// Usage: kevalo_test_window [WIDTHxHEIGHT]
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  unsigned width = 640;
  unsigned height = 400;
  if (argc > 1 && std::sscanf(argv[1], "%ux%u", &width, &height) != 2) {
    std::fprintf(stderr, "usage: kevalo_test_window [WIDTHxHEIGHT]\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "kevalo_test_window: no display\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, width, height, 0,
                                      BlackPixel(display, screen), BlackPixel(display, screen));
  XStoreName(display, window, "kevalo test window");
  XMapWindow(display, window);
  XSync(display, False);
  std::printf("0x%lx\n", window);
  std::fflush(stdout);
  std::string pending;
  for (;;) {
    pollfd fds[2] = {{0, POLLIN, 0}, {ConnectionNumber(display), POLLIN, 0}};
    poll(fds, 2, -1);
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
    }
    if ((fds[0].revents & (POLLIN | POLLHUP)) == 0) continue;
    char buffer[256];
    const ssize_t got = read(0, buffer, sizeof buffer);
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t newline = 0;
    while ((newline = pending.find('\n')) != std::string::npos) {
      const std::string command = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      unsigned w = 0;
      unsigned h = 0;
      if (std::sscanf(command.c_str(), "resize %u %u", &w, &h) == 2) {
        XResizeWindow(display, window, w, h);
      } else if (command == "destroy" && window != 0) {
        XDestroyWindow(display, window);
        window = 0;
      }
      XSync(display, False);
      std::printf("ok\n");
      std::fflush(stdout);
    }
  }
  XCloseDisplay(display);
  return 0;
}
