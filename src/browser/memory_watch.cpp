#include "memory_watch.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "memory_limit.h"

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

  bool StoppedLately() const {
    return stopped_at_ != 0 && g_get_monotonic_time() - stopped_at_ < kLatelyUs;
  }

 private:
  struct Process {
    pid_t pid = 0;
    std::optional<MemoryReading> last;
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
      processes_.push_back({pid, std::nullopt});
      if (coming_ > 0) --coming_;
    }
  }

  void Check() {
    if (Looking()) Look();
    double next = limit_.longest_wait_s;
    std::vector<Process> kept;
    for (Process& process : processes_) {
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
      kept.push_back(process);
    }
    processes_ = std::move(kept);
    if (Looking()) next = std::min(next, kLookEverySeconds);
    if (Looking() || !processes_.empty()) ScheduleWithin(next);
    // else: nothing to watch until the engine starts a process
  }

  MemoryLimit limit_;
  std::vector<Process> processes_;
  int coming_ = 0;  // processes the engine started that were not found yet
  double look_until_ = 0;
  gint64 stopped_at_ = 0;
  guint timer_ = 0;
  double due_ = 0;  // when the timer fires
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
