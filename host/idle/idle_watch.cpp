/*
 * Turns idle and return events from one of three sources into two flags, wentIdle and cameBack,
 * which the caller's loop reads and clears. StartIdleWatch binds what the compositor offers, picks
 * the source and hands the IdleWatch to the callbacks by address, so it must not move while
 * watching. Each turn of the loop then runs PrepareIdleWait, poll and HandleIdleWait, in that
 * order, and the callbacks run inside the last. WatchForReturn follows a wentIdle, and
 * StopIdleWatch releases everything, after a failed start too.
 */
#include "host/idle/idle_watch.h"

#include <systemd/sd-bus.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "ext-idle-notify-v1-client-protocol.h"
#include "idle-client-protocol.h"

namespace {

constexpr const char* kMutterName = "org.gnome.Mutter.IdleMonitor";
constexpr const char* kMutterPath = "/org/gnome/Mutter/IdleMonitor/Core";
constexpr const char* kMutterInterface = "org.gnome.Mutter.IdleMonitor";

// Runs inside the first roundtrip of StartIdleWatch, once for each global announced. Version 1 is
// bound because any compositor that has the global can serve it, and the listeners below cover
// just that version's events.
void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto& watch = *static_cast<IdleWatch*>(data);
  // The first seat: the one a desktop's user sits at.
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && watch.seat == nullptr) {
    watch.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, ext_idle_notifier_v1_interface.name) == 0) {
    watch.notifier = static_cast<ext_idle_notifier_v1*>(
        wl_registry_bind(registry, name, &ext_idle_notifier_v1_interface, 1));
  } else if (std::strcmp(interface, org_kde_kwin_idle_interface.name) == 0) {
    watch.kdeIdle = static_cast<org_kde_kwin_idle*>(
        wl_registry_bind(registry, name, &org_kde_kwin_idle_interface, 1));
  }
}

// Has nothing to do but must exist: libwayland aborts when an event arrives for a null listener
// entry.
void OnGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener registryListener = {OnGlobal, OnGlobalRemove};

// Leaves cameBack alone, so a return followed by a new idle shows as both flags; the loop then
// ends the old saver before it starts the next.
void OnIdle(void* data) { static_cast<IdleWatch*>(data)->wentIdle = true; }

// Events come in order: a return cancels an idle before it, and an idle
// after it (both read in one wake-up, after a suspend say) stands.
void OnBack(void* data) {
  auto& watch = *static_cast<IdleWatch*>(data);
  watch.cameBack = true;
  watch.wentIdle = false;
}

void OnIdled(void* data, ext_idle_notification_v1*) { OnIdle(data); }
void OnResumed(void* data, ext_idle_notification_v1*) { OnBack(data); }
const ext_idle_notification_v1_listener notificationListener = {OnIdled, OnResumed};

void OnKdeIdle(void* data, org_kde_kwin_idle_timeout*) { OnIdle(data); }
void OnKdeResumed(void* data, org_kde_kwin_idle_timeout*) { OnBack(data); }
const org_kde_kwin_idle_timeout_listener kdeListener = {OnKdeIdle, OnKdeResumed};

int OnWatchFired(sd_bus_message* message, void* data, sd_bus_error*) {
  auto& watch = *static_cast<IdleWatch*>(data);
  std::uint32_t id = 0;
  // A signal without a readable id is dropped, and the watch goes on.
  if (sd_bus_message_read(message, "u", &id) < 0) return 0;
  // Zero stands for no watch held, so it is ruled out before the comparison.
  if (id != 0 && id == watch.idleWatchId) OnIdle(&watch);
  if (id != 0 && id == watch.activeWatchId) {
    // This watch fires once, so its id is forgotten; the idle watch keeps its id because it fires
    // again after the next timeout.
    watch.activeWatchId = 0;
    OnBack(&watch);
  }
  return 0;
}

// A method of mutter's idle monitor that answers one number; false when
// the monitor is not there or did not answer.
bool CallMutter(IdleWatch& watch, const char* method, const char* reply, std::uint64_t* out,
                const char* argTypes = nullptr, std::uint64_t arg = 0) {
  sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
  sd_bus_message* answer = nullptr;
  // `arg` travels through C varargs as 64 bits, so "t" is the type string that fits it. A timeout
  // of 300 seconds goes out as 300000.
  const int called = argTypes == nullptr
                         ? sd_bus_call_method(watch.bus, kMutterName, kMutterPath, kMutterInterface,
                                              method, &error, &answer, nullptr)
                         : sd_bus_call_method(watch.bus, kMutterName, kMutterPath, kMutterInterface,
                                              method, &error, &answer, argTypes, arg);
  sd_bus_error_free(&error);
  bool good = called >= 0;
  if (good && reply[0] == 'u') {
    // sd-bus writes four bytes for "u", so they go to a 32-bit variable first and are widened
    // after; `out` itself has the eight bytes that "t" fills.
    std::uint32_t value = 0;
    good = sd_bus_message_read(answer, "u", &value) >= 0;
    *out = value;
  } else if (good) {
    good = sd_bus_message_read(answer, "t", out) >= 0;
  }
  // `answer` is still null when the call failed, which unref accepts.
  sd_bus_message_unref(answer);
  return good;
}

// GNOME: no idle protocol on Wayland, its idle monitor on the session bus.
bool StartMutterWatch(IdleWatch& watch) {
  if (sd_bus_open_user(&watch.bus) < 0) {
    // A null bus is how the other functions know that there is no session bus to wait on, so both
    // failure paths leave it null.
    watch.bus = nullptr;
    return false;
  }
  // Matched before the watch is added, so that no firing is missed.
  std::uint64_t id = 0;
  // No slot is kept, so the match lasts as long as the bus connection and needs no release of its
  // own.
  if (sd_bus_match_signal(watch.bus, nullptr, nullptr, kMutterPath, kMutterInterface, "WatchFired",
                          OnWatchFired, &watch) < 0 ||
      !CallMutter(watch, "AddIdleWatch", "u", &id, "t", watch.timeoutMs)) {
    watch.bus = sd_bus_flush_close_unref(watch.bus);
    return false;
  }
  watch.idleWatchId = static_cast<std::uint32_t>(id);
  return true;
}

}  // namespace

// A failure leaves what was already bound in `watch`, so the caller must run StopIdleWatch in that
// case too.
std::string StartIdleWatch(IdleWatch& watch, wl_display* display, std::uint32_t timeoutMs) {
  watch.display = display;
  watch.timeoutMs = timeoutMs;
  watch.registry = wl_display_get_registry(display);
  wl_registry_add_listener(watch.registry, &registryListener, &watch);
  // The registry's globals arrive as events, so the listener has to be in place first, and the
  // seat and the idle objects are known only once this roundtrip returns.
  if (wl_display_roundtrip(display) < 0) return "lost the connection to the Wayland compositor";
  // The order of the branches is the order of preference. Both Wayland protocols need a seat, so a
  // session without one goes on to the session bus.
  if (watch.seat != nullptr && watch.notifier != nullptr) {
    watch.source = IdleSource::ExtIdleNotify;
    // Not the input-only kind of a later version: this one honours the
    // session's idle inhibitors.
    watch.notification =
        ext_idle_notifier_v1_get_idle_notification(watch.notifier, timeoutMs, watch.seat);
    ext_idle_notification_v1_add_listener(watch.notification, &notificationListener, &watch);
  } else if (watch.seat != nullptr && watch.kdeIdle != nullptr) {
    watch.source = IdleSource::KdeIdle;
    watch.kdeTimeout = org_kde_kwin_idle_get_idle_timeout(watch.kdeIdle, watch.seat, timeoutMs);
    org_kde_kwin_idle_timeout_add_listener(watch.kdeTimeout, &kdeListener, &watch);
  } else if (StartMutterWatch(watch)) {
    watch.source = IdleSource::MutterIdleMonitor;
  } else {
    return "the Wayland session offers no idle notification (ext-idle-notify-v1, "
           "org_kde_kwin_idle, or org.gnome.Mutter.IdleMonitor on the session bus)";
  }
  // Sends the request just made and waits until the compositor has handled it, so a refusal shows
  // here. An idle event may already set wentIdle during this wait.
  if (wl_display_roundtrip(display) < 0) return "lost the connection to the Wayland compositor";
  return "";
}

const char* IdleSourceName(IdleSource source) {
  // There is no default branch, so a compiler that checks enum switches can point out a source
  // added later.
  switch (source) {
    case IdleSource::ExtIdleNotify:
      return "ext-idle-notify-v1";
    case IdleSource::KdeIdle:
      return "org_kde_kwin_idle";
    case IdleSource::MutterIdleMonitor:
      return "org.gnome.Mutter.IdleMonitor";
    case IdleSource::None:
      break;
  }
  return "none";
}

// Success leaves a read announced on the display, which HandleIdleWait must complete or cancel;
// the false returns leave none behind.
bool PrepareIdleWait(IdleWatch& watch, std::vector<pollfd>& fds, int& waitMs, std::string& error) {
  // Set ahead of the steps that can fail, so `error` holds text even after success: go by the
  // return value.
  error = "lost the connection to the Wayland compositor";
  // Preparing fails while events sit undispatched in the queue. They are handled first, or poll
  // could sleep on news that has already been read.
  while (wl_display_prepare_read(watch.display) != 0) {
    if (wl_display_dispatch_pending(watch.display) < 0) return false;
  }
  // EAGAIN only means that the socket is full for now; what is left stays buffered for a later
  // flush.
  if (wl_display_flush(watch.display) < 0 && errno != EAGAIN) {
    wl_display_cancel_read(watch.display);
    return false;
  }
  error = "lost the connection to the session bus";
  // The display comes first and the bus second, and HandleIdleWait relies on that by looking at
  // `fds[first]`.
  fds.push_back({wl_display_get_fd(watch.display), POLLIN, 0});
  if (watch.bus == nullptr) return true;
  const int events = sd_bus_get_events(watch.bus);
  std::uint64_t deadlineUs = 0;
  if (events < 0 || sd_bus_get_timeout(watch.bus, &deadlineUs) < 0) {
    wl_display_cancel_read(watch.display);
    return false;
  }
  fds.push_back({sd_bus_get_fd(watch.bus), static_cast<short>(events), 0});
  // The deadline is an absolute time on the monotonic clock, in microseconds, and UINT64_MAX means
  // none.
  if (deadlineUs != UINT64_MAX) {
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t nowUs = static_cast<std::uint64_t>(now.tv_sec) * 1000000 +
                                static_cast<std::uint64_t>(now.tv_nsec) / 1000;
    // Rounded up, so 1500 us left gives 2 ms; rounded down, poll would return before the deadline
    // and the loop would spin. A deadline already past gives 0.
    const std::uint64_t leftMs = deadlineUs > nowUs ? (deadlineUs - nowUs + 999) / 1000 : 0;
    const int limit = static_cast<int>(std::min<std::uint64_t>(leftMs, 1000000));
    // -1 means no limit and must not reach std::min, which would prefer it to any real deadline.
    waitMs = waitMs < 0 ? limit : std::min(waitMs, limit);
  }
  return true;
}

bool HandleIdleWait(IdleWatch& watch, const std::vector<pollfd>& fds, std::size_t first,
                    std::string& error) {
  // A hang-up or an error is read as well, since the failing read is what reports the lost
  // connection.
  if ((fds[first].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
    if (wl_display_read_events(watch.display) < 0) {
      error = "lost the connection to the Wayland compositor";
      return false;
    }
  } else {
    wl_display_cancel_read(watch.display);
  }
  if (wl_display_dispatch_pending(watch.display) < 0) {
    error = "lost the connection to the Wayland compositor";
    return false;
  }
  if (watch.bus == nullptr) return true;
  int processed = 0;
  // Run whatever poll said of the bus: a WatchFired that came while CallMutter waited for its
  // answer is queued inside sd-bus and no longer shows on the descriptor. A positive result means
  // there may be more to do.
  while ((processed = sd_bus_process(watch.bus, nullptr)) > 0) {
  }
  if (processed < 0) {
    error = "lost the connection to the session bus";
    return false;
  }
  return true;
}

bool WatchForReturn(IdleWatch& watch, std::string& error) {
  // The two Wayland protocols report the return unasked.
  if (watch.source != IdleSource::MutterIdleMonitor) return true;
  std::uint64_t id = 0;
  std::uint64_t idleMs = 0;
  // Asked only now, since mutter's watch of the user's return fires on the
  // first input after it is added; input before then shows in the idle time.
  if (!CallMutter(watch, "AddUserActiveWatch", "u", &id) ||
      !CallMutter(watch, "GetIdletime", "t", &idleMs)) {
    error = "lost GNOME's idle monitor on the session bus";
    return false;
  }
  watch.activeWatchId = static_cast<std::uint32_t>(id);
  // With a timeout of 300000 ms, an idle time of 1200 means that input came before the watch was
  // added, so it will not report that input; 300450 means the user is still away. Asking in the
  // other order would miss input between the two calls.
  if (idleMs < watch.timeoutMs) watch.cameBack = true;
  return true;
}

// Objects go before the ones that made them, and the display must still be connected. The null
// tests let this run after a start that got only part of the way.
void StopIdleWatch(IdleWatch& watch) {
  if (watch.notification != nullptr) ext_idle_notification_v1_destroy(watch.notification);
  if (watch.notifier != nullptr) ext_idle_notifier_v1_destroy(watch.notifier);
  if (watch.kdeTimeout != nullptr) org_kde_kwin_idle_timeout_release(watch.kdeTimeout);
  if (watch.kdeIdle != nullptr) org_kde_kwin_idle_destroy(watch.kdeIdle);
  if (watch.seat != nullptr) wl_seat_destroy(watch.seat);
  if (watch.registry != nullptr) wl_registry_destroy(watch.registry);
  if (watch.bus != nullptr) watch.bus = sd_bus_flush_close_unref(watch.bus);
  // Clears the display pointer too, so the caller needs its own copy to disconnect.
  watch = IdleWatch();
}
