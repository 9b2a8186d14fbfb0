// The floor of tools/bench-x11.py: the least a program must do to put a scene
// of kevalo3d's kind on a full-screen X window, so that the saver's costs can
// be read as ratios to it. OpenGL 1.1, GLU and GLX on an override-redirect
// window of the screen's size, no depth buffer, no extension.
//
// Usage: kevalo_bench_floor [-mode a|b|c] [-tess N] [-fps N]
//   -mode a   clear the window and swap
//   -mode b   a, then ten tiles 7.5 units square, face-on at 55 to 80 units
//             in a 45 degree field of view, textured (256x256 RGBA) and
//             blended (source alpha, one)
//   -mode c   b, then six cylinder bands around the eye (radius 75, 1.5
//             high, 50 slices), textured (256x256) and added (one, one);
//             the default
//   -tess N   each tile a grid of N quads in one display list (default 1;
//             kevalo3d's tiles carry about 320)
//   -fps N    frames a second, slept to absolute deadlines (default 30;
//             0 draws as fast as it can)
// Ends on SIGTERM or SIGINT.
#include <GL/gl.h>
#include <GL/glu.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kFieldOfView = 45.0;
constexpr int kTiles = 10;
constexpr int kBands = 6;
constexpr int kTextureSize = 256;

volatile sig_atomic_t stopRequested = 0;

void RequestStop(int) { stopRequested = 1; }

struct Options {
  char mode = 'c';
  int tess = 1;
  double fps = 30;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "-mode") == 0 && hasValue) {
      options.mode = argv[++i][0];
    } else if (std::strcmp(argv[i], "-tess") == 0 && hasValue) {
      options.tess = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "-fps") == 0 && hasValue) {
      options.fps = std::atof(argv[++i]);
    } else {
      return false;
    }
  }
  return options.mode >= 'a' && options.mode <= 'c' && options.tess >= 1 && options.fps >= 0;
}

std::int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

unsigned char Byte(double value) {
  return static_cast<unsigned char>(255.0 * std::fmin(1.0, std::fmax(0.0, value)));
}

// A tile's picture: a round emblem of rings, opaque in the middle and thinning
// towards its rim, half transparent outside it.
std::vector<unsigned char> TilePixels() {
  std::vector<unsigned char> pixels(kTextureSize * kTextureSize * 4);
  for (int y = 0; y < kTextureSize; ++y) {
    for (int x = 0; x < kTextureSize; ++x) {
      const double u = 2.0 * (x + 0.5) / kTextureSize - 1.0;
      const double v = 2.0 * (y + 0.5) / kTextureSize - 1.0;
      const double radius = std::sqrt(u * u + v * v);
      const double rings = 0.5 + 0.5 * std::sin(radius * 20.0);
      unsigned char* pixel = &pixels[(y * kTextureSize + x) * 4];
      pixel[0] = Byte(0.3 + 0.7 * rings);
      pixel[1] = Byte(1.0 - 0.6 * radius);
      pixel[2] = Byte(0.5 - 0.5 * v);
      pixel[3] = Byte(radius < 1.0 ? 1.0 - 0.4 * radius : 0.4);
    }
  }
  return pixels;
}

// A band's picture: a bright line along its length, dimming to its edges.
std::vector<unsigned char> BandPixels() {
  std::vector<unsigned char> pixels(kTextureSize * kTextureSize * 4);
  for (int y = 0; y < kTextureSize; ++y) {
    const double across = std::fabs(2.0 * (y + 0.5) / kTextureSize - 1.0);
    for (int x = 0; x < kTextureSize; ++x) {
      const double along = (x + 0.5) / kTextureSize;
      const double line = 0.2 + 0.8 * std::pow(std::sin(along * kPi), 8.0);
      unsigned char* pixel = &pixels[(y * kTextureSize + x) * 4];
      pixel[0] = pixel[1] = pixel[2] = Byte(line * (1.0 - across));
      pixel[3] = 255;
    }
  }
  return pixels;
}

GLuint MakeTexture(const std::vector<unsigned char>& pixels) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kTextureSize, kTextureSize, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               pixels.data());
  return texture;
}

// One tile, centred on the origin in the z = 0 plane: a grid of about `quads`
// quads, as near square as the count allows.
GLuint MakeTileList(int quads) {
  int columns = static_cast<int>(std::sqrt(static_cast<double>(quads)));
  while (columns > 1 && quads % columns != 0) --columns;
  const int rows = quads / columns;
  const double side = 7.5;
  const GLuint list = glGenLists(1);
  glNewList(list, GL_COMPILE);
  glBegin(GL_QUADS);
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      const double s[2] = {double(column) / columns, double(column + 1) / columns};
      const double t[2] = {double(row) / rows, double(row + 1) / rows};
      const int corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
      for (const auto& corner : corners) {
        glTexCoord2d(s[corner[0]], t[corner[1]]);
        glVertex3d(side * (s[corner[0]] - 0.5), side * (t[corner[1]] - 0.5), 0.0);
      }
    }
  }
  glEnd();
  glEndList();
  return list;
}

struct Scene {
  int width = 0;
  int height = 0;
  char mode = 'c';
  GLuint tileTexture = 0;
  GLuint bandTexture = 0;
  GLuint tileList = 0;
  GLUquadric* band = nullptr;
};

void SetUpScene(Scene& scene, const Options& options) {
  glViewport(0, 0, scene.width, scene.height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(kFieldOfView, double(scene.width) / scene.height, 1.0, 1000.0);
  glMatrixMode(GL_MODELVIEW);
  glClearColor(0, 0, 0, 1);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  if (scene.mode >= 'b') {
    scene.tileTexture = MakeTexture(TilePixels());
    scene.tileList = MakeTileList(options.tess);
  }
  if (scene.mode >= 'c') {
    scene.bandTexture = MakeTexture(BandPixels());
    scene.band = gluNewQuadric();
    gluQuadricTexture(scene.band, GL_TRUE);
    gluQuadricNormals(scene.band, GLU_NONE);
  }
}

// The tiles fill the view in two rows of five, each a little further than
// the one before, drifting on small circles.
void DrawTiles(const Scene& scene, double seconds) {
  static const float kTints[kTiles][3] = {
      {1, .4f, .3f}, {.3f, 1, .4f}, {.4f, .3f, 1}, {1, .9f, .3f}, {.9f, .3f, 1},
      {.3f, .9f, 1}, {1, .6f, .3f}, {.6f, .3f, 1}, {.3f, 1, .6f}, {1, 1, 1}};
  const double slope = std::tan(kFieldOfView / 2.0 * kPi / 180.0);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE);
  glBindTexture(GL_TEXTURE_2D, scene.tileTexture);
  for (int i = 0; i < kTiles; ++i) {
    const double depth = 55.0 + 25.0 * i / (kTiles - 1);
    const double halfHeight = depth * slope;
    const double halfWidth = halfHeight * scene.width / scene.height;
    const double phase = seconds * 0.8 + i * 1.3;
    const double x = halfWidth * (0.4 * (i % 5) - 0.8) + 2.0 * std::cos(phase);
    const double y = halfHeight * (i < 5 ? 0.45 : -0.45) + 2.0 * std::sin(phase);
    glLoadIdentity();
    glTranslated(x, y, -depth);
    glColor4f(kTints[i][0], kTints[i][1], kTints[i][2], 0.8f);
    glCallList(scene.tileList);
  }
}

// Each band a short cylinder around the eye, tilted its own way across the
// view and turning about its axis.
void DrawBands(const Scene& scene, double seconds) {
  static const float kColours[kBands][3] = {{1, .2f, .2f}, {.2f, 1, .2f}, {.2f, .2f, 1},
                                            {1, 1, .2f},   {1, .2f, 1},   {.2f, 1, 1}};
  glBlendFunc(GL_ONE, GL_ONE);
  glBindTexture(GL_TEXTURE_2D, scene.bandTexture);
  for (int i = 0; i < kBands; ++i) {
    glLoadIdentity();
    glRotated(30.0 * i + 6.0 * std::sin(seconds * 0.25 + i), 0, 0, 1);
    glRotated(90, 1, 0, 0);
    glRotated(seconds * (12.0 + 4.0 * i), 0, 0, 1);
    glTranslated(0, 0, -0.75);
    glColor3f(kColours[i][0], kColours[i][1], kColours[i][2]);
    gluCylinder(scene.band, 75.0, 75.0, 1.5, 50, 1);
  }
}

void DrawFrame(const Scene& scene, double seconds) {
  glClear(GL_COLOR_BUFFER_BIT);
  if (scene.mode == 'a') return;
  glEnable(GL_TEXTURE_2D);
  glEnable(GL_BLEND);
  DrawTiles(scene, seconds);
  if (scene.mode >= 'c') DrawBands(scene, seconds);
  glDisable(GL_BLEND);
  glDisable(GL_TEXTURE_2D);
}

// Sleeps to the next of the deadlines `periodNs` apart; a frame that came too
// late starts the deadlines again from now rather than hurrying to catch up.
void WaitForDeadline(timespec& deadline, std::int64_t periodNs) {
  std::int64_t next = deadline.tv_sec * std::int64_t(1000000000) + deadline.tv_nsec + periodNs;
  const std::int64_t now = MonotonicNs();
  if (next < now) next = now;
  deadline.tv_sec = next / 1000000000;
  deadline.tv_nsec = next % 1000000000;
  while (!stopRequested &&
         clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: kevalo_bench_floor [-mode a|b|c] [-tess N] [-fps N]\n");
    return 2;
  }
  struct sigaction stop = {};
  stop.sa_handler = RequestStop;
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "kevalo_bench_floor: cannot open the X display (is DISPLAY set?)\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  int attributes[] = {
      GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, None};
  XVisualInfo* visual = glXChooseVisual(display, screen, attributes);
  if (visual == nullptr) {
    std::fprintf(stderr, "kevalo_bench_floor: no double-buffered RGB GLX visual\n");
    return 1;
  }
  Scene scene;
  scene.width = DisplayWidth(display, screen);
  scene.height = DisplayHeight(display, screen);
  scene.mode = options.mode;
  XSetWindowAttributes set = {};
  set.colormap = XCreateColormap(display, RootWindow(display, screen), visual->visual, AllocNone);
  set.override_redirect = True;
  set.event_mask = StructureNotifyMask;
  const Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0, scene.width,
                                      scene.height, 0, visual->depth, InputOutput, visual->visual,
                                      CWColormap | CWOverrideRedirect | CWEventMask, &set);
  XMapWindow(display, window);
  for (XEvent event; XNextEvent(display, &event) == 0 && event.type != MapNotify;) {
  }
  const GLXContext context = glXCreateContext(display, visual, nullptr, True);
  if (context == nullptr || !glXMakeCurrent(display, window, context)) {
    std::fprintf(stderr, "kevalo_bench_floor: cannot make a GLX context current\n");
    return 1;
  }
  SetUpScene(scene, options);

  const std::int64_t startNs = MonotonicNs();
  const std::int64_t periodNs = options.fps > 0 ? std::int64_t(1e9 / options.fps) : 0;
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  while (!stopRequested) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
    }
    DrawFrame(scene, (MonotonicNs() - startNs) / 1e9);
    glXSwapBuffers(display, window);
    if (periodNs > 0) WaitForDeadline(deadline, periodNs);
  }

  if (scene.band != nullptr) gluDeleteQuadric(scene.band);
  glXMakeCurrent(display, None, nullptr);
  glXDestroyContext(display, context);
  XDestroyWindow(display, window);
  XFree(visual);
  XCloseDisplay(display);
  return 0;
}
