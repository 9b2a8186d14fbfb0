#include "host/idle/idle_watch.h"

#include <systemd/sd-bus.h>
#include <wayland-client.h>

#include <cstring>
#include <vector>

#include "ext-idle-notify-v1-client-protocol.h"
#include "host/linux/frame_schedule.h"
#include "host/linux/stop_signals.h"
#include "idle-client-protocol.h"

namespace {

constexpr const char* kMutterName = "org.gnome.Mutter.IdleMonitor";
constexpr const char* kMutterPath = "/org/gnome/Mutter/IdleMonitor/Core";
constexpr const char* kMutterInterface = "org.gnome.Mutter.IdleMonitor";

void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto& watch = *static_cast<IdleWatch*>(data);
  // The first seat: the one a desktop's user sits at. The first of each
  // other kind too: one announced again and again is bound once.
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && watch.seat == nullptr) {
    watch.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, ext_idle_notifier_v1_interface.name) == 0 &&
             watch.notifier == nullptr) {
    watch.notifier = static_cast<ext_idle_notifier_v1*>(
        wl_registry_bind(registry, name, &ext_idle_notifier_v1_interface, 1));
  } else if (std::strcmp(interface, org_kde_kwin_idle_interface.name) == 0 &&
             watch.kdeIdle == nullptr) {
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

// An answer of mutter's idle monitor: one number of type `type`.
struct MutterAnswer {
  char type = 'u';
  bool done = false;
  bool good = false;
  std::uint64_t value = 0;
};

int OnMutterAnswer(sd_bus_message* message, void* data, sd_bus_error*) {
  auto& answer = *static_cast<MutterAnswer*>(data);
  answer.done = true;
  if (sd_bus_message_is_method_error(message, nullptr)) return 0;
  if (answer.type == 'u') {
    std::uint32_t value = 0;
    answer.good = sd_bus_message_read(message, "u", &value) >= 0;
    answer.value = value;
  } else {
    answer.good = sd_bus_message_read(message, "t", &answer.value) >= 0;
  }
  return 0;
}

// Handles what the bus has for us. False when the connection is lost.
bool ProcessBus(sd_bus* bus) {
  int processed = 0;
  while ((processed = sd_bus_process(bus, nullptr)) > 0) {
  }
  return processed >= 0;
}

// The bus's descriptor as sd-bus wants it watched, and `deadlineUs` lowered
// to its own. False when the connection is lost.
bool BusWait(sd_bus* bus, pollfd& fd, std::int64_t& deadlineUs) {
  const int events = sd_bus_get_events(bus);
  std::uint64_t busDeadlineUs = 0;
  if (events < 0 || sd_bus_get_timeout(bus, &busDeadlineUs) < 0) return false;
  fd = {sd_bus_get_fd(bus), static_cast<short>(events), 0};
  // Both on the monotonic clock.
  if (deadlineUs != kPollOnly && busDeadlineUs < static_cast<std::uint64_t>(deadlineUs)) {
    deadlineUs = static_cast<std::int64_t>(busDeadlineUs);
  }
  return true;
}

// How a call to mutter's idle monitor went.
enum class BusAnswer {
  Good,
  Refused,  // no bus, no monitor on it, or an error in its place
  Silent,   // no answer within the answer limit, or a stop signal came
};

// A method of mutter's idle monitor that answers one number, waited for in
// the one wait with the stop signals and the answer limit: the bus or
// mutter may be stopped or hung.
BusAnswer CallMutter(IdleWatch& watch, const char* method, char reply, std::uint64_t* out,
                     const char* argTypes = nullptr, std::uint64_t arg = 0) {
  MutterAnswer answer;
  answer.type = reply;
  sd_bus_slot* call = nullptr;
  const int sent =
      argTypes == nullptr
          ? sd_bus_call_method_async(watch.bus, &call, kMutterName, kMutterPath, kMutterInterface,
                                     method, OnMutterAnswer, &answer, nullptr)
          : sd_bus_call_method_async(watch.bus, &call, kMutterName, kMutterPath, kMutterInterface,
                                     method, OnMutterAnswer, &answer, argTypes, arg);
  if (sent < 0) return BusAnswer::Refused;
  const std::int64_t limitUs = AnswerDeadline();
  bool lost = false;
  while (!answer.done && StopSignalReceived() == 0 && MonotonicUs() < limitUs) {
    pollfd bus = {};
    std::int64_t deadlineUs = limitUs;
    lost = !BusWait(watch.bus, bus, deadlineUs) || WaitWithStopSignals(&bus, 1, deadlineUs) < 0 ||
           !ProcessBus(watch.bus);
    if (lost) break;
  }
  // Unanswered, the call is dropped with its slot.
  sd_bus_slot_unref(call);
  *out = answer.value;
  if (answer.done || lost) return answer.good ? BusAnswer::Good : BusAnswer::Refused;
  return BusAnswer::Silent;
}

std::string MutterSilence() {
  return std::string(kMutterName) + " on the session bus did not answer in " +
         std::to_string(AnswerLimitS()) + " s";
}

// GNOME: no idle protocol on Wayland, its idle monitor on the session bus.
BusAnswer StartMutterWatch(IdleWatch& watch) {
  if (sd_bus_open_user(&watch.bus) < 0) {
    watch.bus = nullptr;
    return BusAnswer::Refused;
  }
  std::uint64_t id = 0;
  // Sent first on the one connection, so the bus has it before mutter
  // hears of the watch: no firing is missed.
  BusAnswer answer = BusAnswer::Refused;
  if (sd_bus_match_signal_async(watch.bus, nullptr, nullptr, kMutterPath, kMutterInterface,
                                "WatchFired", OnWatchFired, nullptr, &watch) >= 0) {
    answer = CallMutter(watch, "AddIdleWatch", 'u', &id, "t", watch.timeoutMs);
  }
  if (answer != BusAnswer::Good) {
    watch.bus = sd_bus_close_unref(watch.bus);
    return answer;
  }
  watch.idleWatchId = static_cast<std::uint32_t>(id);
  return answer;
}

}  // namespace

std::string StartIdleWatch(IdleWatch& watch, const WaylandConnection& connection,
                           std::uint32_t timeoutMs) {
  watch.display = connection.display;
  watch.compositorName = connection.name;
  watch.timeoutMs = timeoutMs;
  watch.registry = wl_display_get_registry(watch.display);
  wl_registry_add_listener(watch.registry, &registryListener, &watch);
  const WaylandWait globals = RoundtripCompositor(watch.display, AnswerDeadline());
  if (globals != WaylandWait::Ready) return WaitFailure(globals, watch.compositorName);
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
  } else if (const BusAnswer mutter = StartMutterWatch(watch); mutter == BusAnswer::Good) {
    watch.source = IdleSource::MutterIdleMonitor;
  } else if (mutter == BusAnswer::Silent) {
    return StopSignalReceived() != 0 ? "" : MutterSilence();
  } else {
    return "the Wayland session offers no idle notification (ext-idle-notify-v1, "
           "org_kde_kwin_idle, or org.gnome.Mutter.IdleMonitor on the session bus)";
  }
  return WaitFailure(RoundtripCompositor(watch.display, AnswerDeadline()), watch.compositorName);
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

bool WaitForIdleNews(IdleWatch& watch, pollfd* also, std::size_t alsoCount, std::int64_t deadlineUs,
                     std::string& error) {
  std::vector<pollfd> fds(also, also + alsoCount);
  if (watch.bus != nullptr) {
    fds.emplace_back();
    if (!BusWait(watch.bus, fds.back(), deadlineUs)) {
      error = "lost the connection to the session bus";
      return false;
    }
  }
  const WaylandWait wait = WaitForCompositor(watch.display, deadlineUs, fds.data(), fds.size());
  if (wait == WaylandWait::Lost) {
    error = WaitFailure(wait, watch.compositorName);
    return false;
  }
  for (std::size_t i = 0; i < alsoCount; ++i) also[i].revents = fds[i].revents;
  if (watch.bus != nullptr && !ProcessBus(watch.bus)) {
    error = "lost the connection to the session bus";
    return false;
  }
  return true;
}

bool WatchForReturn(IdleWatch& watch, std::string& error) {
  if (watch.source != IdleSource::MutterIdleMonitor) return true;
  std::uint64_t id = 0;
  std::uint64_t idleMs = 0;
  // Asked only now, since mutter's watch of the user's return fires on the
  // first input after it is added; input before then shows in the idle time.
  BusAnswer answer = CallMutter(watch, "AddUserActiveWatch", 'u', &id);
  if (answer == BusAnswer::Good) answer = CallMutter(watch, "GetIdletime", 't', &idleMs);
  if (answer != BusAnswer::Good) {
    error = answer == BusAnswer::Silent ? MutterSilence()
                                        : "lost GNOME's idle monitor on the session bus";
    return false;
  }
  watch.activeWatchId = static_cast<std::uint32_t>(id);
  if (idleMs < watch.timeoutMs) watch.cameBack = true;
  return true;
}

void StopIdleWatch(IdleWatch& watch) {
  if (watch.notification != nullptr) ext_idle_notification_v1_destroy(watch.notification);
  if (watch.notifier != nullptr) ext_idle_notifier_v1_destroy(watch.notifier);
  if (watch.kdeTimeout != nullptr) org_kde_kwin_idle_timeout_release(watch.kdeTimeout);
  if (watch.kdeIdle != nullptr) org_kde_kwin_idle_destroy(watch.kdeIdle);
  if (watch.seat != nullptr) wl_seat_destroy(watch.seat);
  if (watch.registry != nullptr) wl_registry_destroy(watch.registry);
  // Not flushed: a bus that takes nothing more would hold the exit up.
  if (watch.bus != nullptr) watch.bus = sd_bus_close_unref(watch.bus);
  watch = IdleWatch();
}
