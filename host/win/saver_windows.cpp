// The saver window's procedure and the scene window that carries the OpenGL
// surface: the Windows host of the scene.
#include <cstdlib>

#include "host/win/palette_levels.h"
#include "host/win/saver_library.h"
#include "render/texture_image.h"
#include "scene/scene.h"

namespace {

constexpr UINT_PTR kSaverTimerId = 101;  // 16 ms; its ticks do no work
constexpr UINT_PTR kFrameTimerId = 102;  // 33 ms; each tick repaints
constexpr char kSceneClass[] = "NTDEVCLASS";

struct SaverHostState {
  int saverClientWidth = 0;
  int saverClientHeight = 0;
  HWND sceneWindow = nullptr;
  HDC sceneDC = nullptr;
  HGLRC sceneGLContext = nullptr;
  HPALETTE scenePalette = nullptr;  // kept until the process ends
  bool acceleratedFormat = false;
  bool sceneRunning = false;  // the context is current and the scene set up
  // The request; the chosen format's description is written back over it.
  // The fields are laid out by what they mean:
  // clang-format off
  PIXELFORMATDESCRIPTOR requestedPixelFormat = {
      sizeof(PIXELFORMATDESCRIPTOR),
      1,
      PFD_DOUBLEBUFFER | PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DEPTH_DONTCARE,
      PFD_TYPE_RGBA,
      24,
      0, 0, 0, 0, 0, 0,  // red, green, blue sizes and shifts
      0, 0,              // alpha size and shift
      0, 0, 0, 0, 0,     // accumulation
      0,                 // depth: the platform decides
      0, 0,              // stencil, auxiliary buffers
      PFD_MAIN_PLANE,
      0,
      0, 0, 0};
  // clang-format on
};

SaverHostState host;

std::uint32_t WindowsTick() { return GetTickCount(); }
bool WglContextIsCurrent() { return wglGetCurrentContext() != nullptr; }

void SetupPalette() {
  PIXELFORMATDESCRIPTOR described = {};
  const int format = GetPixelFormat(host.sceneDC);
  DescribePixelFormat(host.sceneDC, format, sizeof described, &described);
  if ((described.dwFlags & PFD_NEED_PALETTE) == 0) return;
  const int entries = PaletteEntryCount(described.cColorBits);
  if (entries == 0) return;
  LOGPALETTE* palette = static_cast<LOGPALETTE*>(
      std::malloc(sizeof(LOGPALETTE) + static_cast<std::size_t>(entries) * sizeof(PALETTEENTRY)));
  if (palette == nullptr) return;
  palette->palVersion = 0x300;
  palette->palNumEntries = static_cast<WORD>(entries);
  for (int i = 0; i < entries; ++i) {
    palette->palPalEntry[i].peRed =
        static_cast<BYTE>(PaletteComponent(i, described.cRedShift, described.cRedBits));
    palette->palPalEntry[i].peGreen =
        static_cast<BYTE>(PaletteComponent(i, described.cGreenShift, described.cGreenBits));
    palette->palPalEntry[i].peBlue =
        static_cast<BYTE>(PaletteComponent(i, described.cBlueShift, described.cBlueBits));
    palette->palPalEntry[i].peFlags = 0;
  }
  host.scenePalette = CreatePalette(palette);
  if (host.scenePalette != nullptr) {
    SelectPalette(host.sceneDC, host.scenePalette, FALSE);
    RealizePalette(host.sceneDC);
  }
  std::free(palette);
}

// A line for the platform's debug output: which format the platform chose.
void ReportPixelFormat(int format) {
  char line[160];
  wsprintfA(line, "KEVALO: pixel format %d, flags 0x%lx, depth bits %d, accelerated %d\n", format,
            host.requestedPixelFormat.dwFlags, host.requestedPixelFormat.cDepthBits,
            host.acceleratedFormat ? 1 : 0);
  OutputDebugStringA(line);
}

// The drawing surface and the scene. A step that fails leaves the window
// black, closing on input as ever, and no scene operation runs without a
// current context.
void CreateSceneSurface(HWND window) {
  host.sceneDC = GetDC(window);
  if (host.sceneDC == nullptr) return;
  const int format = ChoosePixelFormat(host.sceneDC, &host.requestedPixelFormat);
  if (format == 0 || !SetPixelFormat(host.sceneDC, format, &host.requestedPixelFormat)) return;
  DescribePixelFormat(host.sceneDC, format, sizeof host.requestedPixelFormat,
                      &host.requestedPixelFormat);
  const DWORD flags = host.requestedPixelFormat.dwFlags;
  host.acceleratedFormat =
      (flags & PFD_GENERIC_FORMAT) == 0 || (flags & PFD_GENERIC_ACCELERATED) != 0;
  ReportPixelFormat(format);
  SetupPalette();
  host.sceneGLContext = wglCreateContext(host.sceneDC);
  if (host.sceneGLContext == nullptr || !wglMakeCurrent(host.sceneDC, host.sceneGLContext)) return;
  SetSceneTickSource(WindowsTick);
  SetGlContextQuery(WglContextIsCurrent);
  SceneSetup(host.acceleratedFormat);
  host.sceneRunning = true;
}

void DestroySceneSurface(HWND window) {
  KillTimer(window, kFrameTimerId);
  if (host.sceneRunning) SceneTeardown();
  host.sceneRunning = false;
  if (host.sceneGLContext != nullptr) {
    wglMakeCurrent(host.sceneDC, nullptr);
    wglDeleteContext(host.sceneGLContext);
    host.sceneGLContext = nullptr;
  }
  if (host.sceneDC != nullptr) ReleaseDC(window, host.sceneDC);
  host.sceneDC = nullptr;
  PostQuitMessage(0);
}

void PaintScene(HWND window) {
  PAINTSTRUCT paint;
  HDC paintDc = BeginPaint(window, &paint);
  if (host.sceneRunning) {
    // The frame goes through the window's own device context.
    SceneFrame();
    SwapBuffers(host.sceneDC);
  } else if (paintDc != nullptr) {
    FillRect(paintDc, &paint.rcPaint, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  }
  EndPaint(window, &paint);
}

LRESULT CALLBACK SceneWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      CreateSceneSurface(window);
      SetTimer(window, kFrameTimerId, 33, nullptr);
      return 0;
    case WM_DESTROY:
      DestroySceneSurface(window);
      return 0;
    case WM_SIZE:
      if (host.sceneRunning) SceneResize(LOWORD(lParam), HIWORD(lParam));
      return 0;
    case WM_PAINT:
      PaintScene(window);
      return 0;
    case WM_ERASEBKGND:
      return 1;  // the double-buffered frame is the only drawing
    case WM_TIMER:
      InvalidateRect(window, nullptr, FALSE);
      return 0;
    // The scene window covers the saver window, so input lands here: hand it
    // on as the saver window's, for the library to hide the cursor and close.
    case WM_ACTIVATE:
    case WM_ACTIVATEAPP:
    case WM_SETCURSOR:
    case WM_NCACTIVATE:
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_SYSCOMMAND:
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      return DefScreenSaverProc(SaverWindow(), message, wParam, lParam);
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

void CreateSceneWindow(HWND saverWindow) {
  WNDCLASSA sceneClass = {};
  sceneClass.style = CS_OWNDC | CS_HREDRAW | CS_VREDRAW;
  sceneClass.lpfnWndProc = SceneWindowProc;
  sceneClass.hInstance = SaverInstance();
  sceneClass.lpszClassName = kSceneClass;
  RegisterClassA(&sceneClass);
  if (host.saverClientWidth == 0) {
    RECT client = {};
    GetClientRect(saverWindow, &client);
    host.saverClientWidth = client.right;
    host.saverClientHeight = client.bottom;
  }
  // Its own creation builds the surface and the scene before this returns.
  host.sceneWindow = CreateWindowExA(0, kSceneClass, "Child1",
                                     WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0,
                                     0, host.saverClientWidth, host.saverClientHeight, saverWindow,
                                     nullptr, SaverInstance(), nullptr);
}

}  // namespace

LRESULT WINAPI ScreenSaverProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      CreateSceneWindow(window);
      SetTimer(window, kSaverTimerId, 16, nullptr);
      return 0;
    case WM_DESTROY:
      KillTimer(window, kSaverTimerId);
      DestroyWindow(host.sceneWindow);
      PostQuitMessage(0);
      return 0;
    case WM_TIMER:
      return 0;
    default:
      return DefScreenSaverProc(window, message, wParam, lParam);
  }
}
