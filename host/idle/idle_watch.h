// What the compositor says about the user: away for the timeout, or back.
// Asked of the first the session offers: ext-idle-notify-v1, KDE's
// org_kde_kwin_idle, then GNOME's org.gnome.Mutter.IdleMonitor on the
// session bus. Each counts the idle time as the compositor does, so an idle
// inhibitor (a video playing) keeps the timeout from passing wherever the
// compositor honours one.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/wayland/wayland_display.h"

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
  std::string compositorName;  // as the connection names it, for messages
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

// Starts watching on the compositor connected (kept; the caller disconnects
// it after StopIdleWatch), each answer awaited within the answer limit.
// Returns "" once watching or when a stop signal came (StopSignalReceived),
// else the one line that says what is missing or did not answer.
std::string StartIdleWatch(IdleWatch& watch, const WaylandConnection& connection,
                           std::uint32_t timeoutMs);

// A name for the source in use, for messages and the manual's words.
const char* IdleSourceName(IdleSource source);

// Waits for the compositor, the bus, `also` (the caller's own descriptors,
// their revents set) or a stop signal until `deadlineUs` (monotonic, or
// kNoDeadline) or the bus's own deadline, and handles what came from the
// compositor and the bus. False when a connection is lost, with the line in
// `error`.
bool WaitForIdleNews(IdleWatch& watch, pollfd* also, std::size_t alsoCount, std::int64_t deadlineUs,
                     std::string& error);

// The saver has just been started on wentIdle: with a source that must be
// asked for the user's return each time, asks, and notes cameBack at once if
// the user was back before it asked. False when the source is lost.
bool WatchForReturn(IdleWatch& watch, std::string& error);

void StopIdleWatch(IdleWatch& watch);
