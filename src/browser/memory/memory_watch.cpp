#include "memory/memory_watch.h"

#include <dirent.h>
#include <glib-unix.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "memory/control_group.h"
#include "files/file_descriptor.h"
#include "memory/memory_limit.h"
#include "memory/memory_scope.h"

namespace xm {
namespace {

// The engine's web process, as /proc names it (the kernel keeps 15 characters of the name).
constexpr std::string_view kWebProcessName = "WebKitWebProces";
// A process the engine has started and that was not found yet is looked for this often, for this
// long.
constexpr double kLookEverySeconds = 0.25;
constexpr double kLookForSeconds = 5;
// How long after stopping a process the watch still says so.
constexpr gint64 kLatelyUs = 3 * G_USEC_PER_SEC;

double NowSeconds() {
  return static_cast<double>(g_get_monotonic_time()) / G_USEC_PER_SEC;
}

struct ProcStat {
  std::string name;
  pid_t parent = 0;
};

// Name and parent of a process from /proc/PID/stat ("PID (NAME) STATE PPID ..."; the name may
// hold blanks and parentheses, so it ends at the last ')').
std::optional<ProcStat> ReadStat(const std::string& pid) {
  std::ifstream file("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  const std::size_t open = line.find('(');
  const std::size_t close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  std::string state;
  long parent = 0;
  if (!(rest >> state >> parent)) return std::nullopt;
  return ProcStat{line.substr(open + 1, close - open - 1), static_cast<pid_t>(parent)};
}

// The web processes below this one (the engine's sandbox puts one or two helper processes in
// between).
std::vector<pid_t> FindWebProcesses() {
  std::multimap<pid_t, pid_t> children;
  std::map<pid_t, std::string> names;
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(proc)) {
      const std::string pid = entry->d_name;
      if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
      if (const std::optional<ProcStat> stat = ReadStat(pid)) {
        const auto id = static_cast<pid_t>(std::atol(pid.c_str()));
        children.emplace(stat->parent, id);
        names[id] = stat->name;
      }
    }
    ::closedir(proc);
  }
  std::vector<pid_t> found;
  std::vector<pid_t> todo = {::getpid()};
  while (!todo.empty()) {
    const pid_t parent = todo.back();
    todo.pop_back();
    const auto [first, last] = children.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      if (names[it->second] == kWebProcessName) found.push_back(it->second);
      todo.push_back(it->second);
    }
  }
  return found;
}

// The memory a web process holds for itself (resident anonymous memory and swap), or none when
// `pid` is no longer a web process.
std::optional<std::uint64_t> HeldBy(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  std::uint64_t kib = 0;
  bool named = false;
  while (std::getline(file, line)) {
    std::istringstream words(line);
    std::string field, value;
    words >> field >> value;
    if (field == "Name:") {
      named = value == kWebProcessName;
    } else if (field == "RssAnon:" || field == "VmSwap:") {
      kib += std::strtoull(value.c_str(), nullptr, 10);
    }
  }
  if (!named) return std::nullopt;
  return kib * 1024;
}

class Watch {
 public:
  explicit Watch(std::uint64_t limit_bytes) { limit_.limit_bytes = limit_bytes; }

  // The engine is about to start a web process: look for it until it is there. A process that has
  // just started holds next to nothing and cannot reach the stopping point sooner than the first
  // wait, so the first look (a walk through /proc) waits as long: it stays off the way of the page
  // that the process is starting for.
  void ProcessComing() {
    ++coming_;
    const double first = JudgeMemory(limit_, {0, NowSeconds()}, std::nullopt).next_reading_in_s;
    look_until_ = NowSeconds() + first + kLookForSeconds;
    ScheduleWithin(first);
  }

  bool StoppedLately() {
    // The kernel's word on a process that it ended may still wait to be read when the engine
    // reports the end.
    HearKernel();
    return stopped_at_ != 0 && g_get_monotonic_time() - stopped_at_ < kLatelyUs;
  }

 private:
  struct Process {
    pid_t pid = 0;
    std::optional<MemoryReading> last;
    // Once the kernel keeps the process's limit: its scope's group folder, the watches on the
    // group's files and how many processes the kernel has ended in the group for memory.
    std::string group;
    int events_watch = -1;
    int populated_watch = -1;
    std::uint64_t kills = 0;
    bool events_changed = false;  // memory.events changed since it was last read
  };

  static gboolean OnTimer(gpointer data) {
    auto* self = static_cast<Watch*>(data);
    self->timer_ = 0;
    self->Check();
    return G_SOURCE_REMOVE;
  }

  // The next check comes in `seconds` at the latest (sooner if it was due sooner).
  void ScheduleWithin(double seconds) {
    const double due = NowSeconds() + seconds;
    if (timer_ != 0) {
      if (due_ <= due) return;
      g_source_remove(timer_);
    }
    due_ = due;
    timer_ = g_timeout_add(static_cast<guint>(seconds * 1000), OnTimer, this);
  }

  bool Looking() const { return coming_ > 0 && NowSeconds() < look_until_; }

  void Look() {
    for (const pid_t pid : FindWebProcesses()) {
      const bool known = std::any_of(processes_.begin(), processes_.end(),
                                     [pid](const Process& p) { return p.pid == pid; });
      if (known) continue;
      Process found;
      found.pid = pid;
      processes_.push_back(found);
      if (coming_ > 0) --coming_;
      // Read until the kernel keeps the limit, and for good where it cannot.
      PlaceInMemoryScope(pid, limit_.limit_bytes,
                         [this, pid](const std::string& group) { KernelKeeps(pid, group); });
    }
  }

  void Check() {
    if (Looking()) Look();
    double next = limit_.longest_wait_s;
    bool reading = false;
    std::vector<Process> kept;
    for (Process& process : processes_) {
      if (!process.group.empty()) {  // the kernel's to keep
        kept.push_back(process);
        continue;
      }
      const std::optional<std::uint64_t> held = HeldBy(process.pid);
      if (!held) continue;  // gone
      const MemoryReading now{*held, NowSeconds()};
      const MemoryVerdict verdict = JudgeMemory(limit_, now, process.last);
      if (verdict.stop) {
        ::kill(process.pid, SIGKILL);
        stopped_at_ = g_get_monotonic_time();
        continue;
      }
      process.last = now;
      next = std::min(next, verdict.next_reading_in_s);
      reading = true;
      kept.push_back(process);
    }
    processes_ = std::move(kept);
    if (Looking()) next = std::min(next, kLookEverySeconds);
    if (Looking() || reading) ScheduleWithin(next);
    // else: nothing to read until the engine starts a process
  }

  // The process is in a scope whose limit the kernel keeps (`group` is its folder; "" when that
  // could not be had): from now on the watch hears of it from the kernel instead of reading it.
  void KernelKeeps(pid_t pid, const std::string& group) {
    const auto process = std::find_if(processes_.begin(), processes_.end(),
                                      [pid](const Process& p) { return p.pid == pid; });
    if (group.empty() || process == processes_.end()) return;
    if (!events_.valid()) {
      events_ = FileDescriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
      if (!events_.valid()) return;
      // Before the engine's own sources: its word that a process ended comes after the kernel's.
      g_unix_fd_add_full(G_PRIORITY_HIGH, events_.get(), G_IO_IN, OnKernelEvent, this, nullptr);
    }
    const int events_watch =
        ::inotify_add_watch(events_.get(), (group + "/memory.events").c_str(), IN_MODIFY);
    const int populated_watch =
        ::inotify_add_watch(events_.get(), (group + "/cgroup.events").c_str(), IN_MODIFY);
    const std::optional<std::string> events = ReadKernelFile(group + "/memory.events");
    if (events_watch < 0 || populated_watch < 0 || !events) {
      for (const int watch : {events_watch, populated_watch}) {
        if (watch >= 0) ::inotify_rm_watch(events_.get(), watch);
      }
      return;
    }
    process->group = group;
    process->events_watch = events_watch;
    process->populated_watch = populated_watch;
    process->kills = KeyedValue(*events, "oom_kill").value_or(0);
  }

  static gboolean OnKernelEvent(gint, GIOCondition, gpointer data) {
    static_cast<Watch*>(data)->HearKernel();
    return G_SOURCE_CONTINUE;
  }

  // What the kernel says of the processes it keeps: one that it ended for memory, one gone.
  void HearKernel() {
    if (!events_.valid()) return;
    alignas(inotify_event) char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(events_.get(), buffer, sizeof buffer)) > 0) {
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
        inotify_event event;
        std::memcpy(&event, buffer + at, sizeof event);
        for (Process& process : processes_) {
          // (The group's removal says IN_IGNORED, which tells nothing of its memory.)
          if (process.events_watch == event.wd && (event.mask & IN_MODIFY) != 0) {
            process.events_changed = true;
          }
        }
        at += static_cast<ssize_t>(sizeof event + event.len);
      }
    }
    std::vector<Process> kept;
    for (Process& process : processes_) {
      if (process.group.empty()) {
        kept.push_back(process);
        continue;
      }
      const std::optional<std::string> events = ReadKernelFile(process.group + "/memory.events");
      const std::optional<std::uint64_t> kills =
          events ? KeyedValue(*events, "oom_kill") : std::nullopt;
      // A group whose memory events changed and that went before they were read ended at its
      // limit: the service manager removes a group as soon as the kernel has emptied it.
      if ((kills && *kills > process.kills) || (!events && process.events_changed)) {
        stopped_at_ = g_get_monotonic_time();
      }
      if (kills) process.kills = *kills;
      process.events_changed = false;
      const std::optional<std::string> state = ReadKernelFile(process.group + "/cgroup.events");
      if (state && KeyedValue(*state, "populated").value_or(0) != 0) {
        kept.push_back(process);
        continue;
      }
      // Gone, and its group with it (or about to go).
      for (const int watch : {process.events_watch, process.populated_watch}) {
        ::inotify_rm_watch(events_.get(), watch);
      }
    }
    processes_ = std::move(kept);
  }

  MemoryLimit limit_;
  std::vector<Process> processes_;
  int coming_ = 0;  // processes the engine started that were not found yet
  double look_until_ = 0;
  gint64 stopped_at_ = 0;
  guint timer_ = 0;
  double due_ = 0;             // when the timer fires
  FileDescriptor events_{-1};  // the kernel's word on the groups' files
};

// The program's one watch, once WatchWebProcessMemory has made it.
std::optional<Watch>& TheWatch() {
  static std::optional<Watch> watch;
  return watch;
}

void OnProcessComing(WebKitWebContext*, gpointer) {
  TheWatch()->ProcessComing();
}

}  // namespace

void WatchWebProcessMemory(WebKitWebContext* context, std::uint64_t limit_bytes) {
  if (TheWatch()) return;
  TheWatch().emplace(limit_bytes);
  g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(OnProcessComing), nullptr);
}

bool WebProcessStoppedForMemoryLately() {
  return TheWatch() && TheWatch()->StoppedLately();
}

}  // namespace xm
