// What the compositor says about the user: away for the timeout, or back.
// Asked of the first the session offers: ext-idle-notify-v1, KDE's
// org_kde_kwin_idle, then GNOME's org.gnome.Mutter.IdleMonitor on the
// session bus. Each counts the idle time as the compositor does, so an idle
// inhibitor (a video playing) keeps the timeout from passing wherever the
// compositor honours one.
#pragma once

#include <poll.h>

#include <cstdint>
#include <string>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct ext_idle_notifier_v1;
struct ext_idle_notification_v1;
struct org_kde_kwin_idle;
struct org_kde_kwin_idle_timeout;
struct sd_bus;

enum class IdleSource { None, ExtIdleNotify, KdeIdle, MutterIdleMonitor };

struct IdleWatch {
  IdleSource source = IdleSource::None;
  std::uint32_t timeoutMs = 0;
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  ext_idle_notifier_v1* notifier = nullptr;
  ext_idle_notification_v1* notification = nullptr;
  org_kde_kwin_idle* kdeIdle = nullptr;
  org_kde_kwin_idle_timeout* kdeTimeout = nullptr;
  sd_bus* bus = nullptr;
  std::uint32_t idleWatchId = 0;    // fires each time the timeout passes
  std::uint32_t activeWatchId = 0;  // fires once, on the first input after
  // News since the loop last looked: each set by the compositor's event.
  bool wentIdle = false;
  bool cameBack = false;
};

// Starts watching on `display` (kept; the caller disconnects it after
// StopIdleWatch). Returns "" once watching, else the one line that says
// what is missing.
std::string StartIdleWatch(IdleWatch& watch, wl_display* display, std::uint32_t timeoutMs);

// A name for the source in use, for messages and the manual's words.
const char* IdleSourceName(IdleSource source);

// Appends the descriptors to wait on to `fds` and lowers `waitMs` (-1: no
// limit) to the bus's own deadline. False when a connection is lost, with
// the line in `error`.
bool PrepareIdleWait(IdleWatch& watch, std::vector<pollfd>& fds, int& waitMs, std::string& error);

// After poll(): reads and handles what came on the descriptors that
// PrepareIdleWait appended from `first`. False when a connection is lost,
// with the line in `error`.
bool HandleIdleWait(IdleWatch& watch, const std::vector<pollfd>& fds, std::size_t first,
                    std::string& error);

// The saver has just been started on wentIdle: with a source that must be
// asked for the user's return each time, asks, and notes cameBack at once if
// the user was back before it asked. False when the source is lost.
bool WatchForReturn(IdleWatch& watch, std::string& error);

void StopIdleWatch(IdleWatch& watch);
