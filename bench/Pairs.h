// What every benchmark shares: a road of the project and its practical limit
// doing the same work, run in interleaved pairs (project, limit, project,
// limit, ...), reported as the median of the per-pair ratios with the median
// time of each side, one line per road:
//   <road>: <ratio> (project <median>, limit <median>)
// and the raw durable write that the file roads are measured against.
// Header only; benchmarks are programs of their own, not tests.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qvbench {

struct PairResult {
  double ratio = 0;    // median of project / limit over the pairs
  double project = 0;  // median time of the project's road
  double limit = 0;    // median time of the limit
};

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Milliseconds one call of fn takes.
inline double TimeMs(const std::function<void()>& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Milliseconds of processor time the whole process (every thread of it)
// spends during one call of fn.
inline double CpuMs(const std::function<void()>& fn) {
  auto now = [] {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
  };
  const double t0 = now();
  fn();
  return now() - t0;
}

// From per-pair times (same length): the median ratio and the medians.
inline PairResult FromTimes(const std::vector<double>& project, const std::vector<double>& limit) {
  std::vector<double> ratios;
  for (size_t i = 0; i < project.size() && i < limit.size(); ++i)
    if (limit[i] > 0) ratios.push_back(project[i] / limit[i]);
  return {Median(ratios), Median(project), Median(limit)};
}

// `warmup` unmeasured pairs, then `pairs` measured ones, each the project
// first and then the limit; `measure` gives what one call costs (its time,
// unless told otherwise).
// QV_BENCH_SIDE: "project" or "limit" when only that side is to run (for
// counting its cost with outside tools that a busy machine does not
// disturb: instructions, system calls, thread switches), else empty.
inline std::string_view OneSide() {
  const char* side = std::getenv("QV_BENCH_SIDE");
  return side ? side : "";
}

// With QV_BENCH_SIDE set, only that side runs, `pairs` times after the
// warm-up, and nothing is timed; the benchmarks then skip comparing what the
// two sides made, which runs both.
inline PairResult RunPairs(int pairs, int warmup, const std::function<void()>& project,
                           const std::function<void()>& limit,
                           const std::function<double(const std::function<void()>&)>& measure = TimeMs) {
  if (!OneSide().empty()) {
    const std::function<void()>& only = OneSide() == "limit" ? limit : project;
    for (int i = 0; i < warmup + pairs; ++i) only();
    return {};
  }
  for (int i = 0; i < warmup; ++i) {
    project();
    limit();
  }
  std::vector<double> p, l;
  for (int i = 0; i < pairs; ++i) {
    p.push_back(measure(project));
    l.push_back(measure(limit));
  }
  return FromTimes(p, l);
}

// The time text of a median: milliseconds, or microseconds below 1 ms.
inline std::string TimeText(double ms) {
  char text[32];
  if (ms < 1)
    std::snprintf(text, sizeof text, "%.1f us", ms * 1000);
  else
    std::snprintf(text, sizeof text, "%.2f ms", ms);
  return text;
}

// Prints nothing when only one side ran.
inline void PrintRoad(const std::string& road, const PairResult& r) {
  if (!OneSide().empty()) return;
  std::printf("%s: %.2f (project %s, limit %s)\n", road.c_str(), r.ratio, TimeText(r.project).c_str(),
              TimeText(r.limit).c_str());
  std::fflush(stdout);
}

// The same line with values of another unit (e.g. "MB").
inline void PrintRoad(const std::string& road, double project, double limit, const char* unit) {
  std::printf("%s: %.2f (project %.1f %s, limit %.1f %s)\n", road.c_str(), limit > 0 ? project / limit : 0,
              project, unit, limit, unit);
  std::fflush(stdout);
}

[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "benchmark failed: %s\n", what.c_str());
  std::exit(1);
}

// The check every saving road makes before it touches the logger: that the
// folder takes a new file with a name as long as the save's (made, closed
// and removed again).
inline void ProbeSaveTarget(const std::string& path) {
  const size_t slash = path.rfind('/') + 1;  // 0 without a folder
  if (path.size() <= slash) Fail("no file name in " + path);
  const std::string probe = path.substr(0, slash) + "." + path.substr(slash + 1);
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) Fail("cannot create " + probe);
  ::close(fd);
  ::unlink(probe.c_str());
}

// All of `bytes` written to fd, the file at `temp`.
inline void RawWriteAll(int fd, std::string_view bytes, const std::string& temp) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n <= 0) Fail("cannot write " + temp);
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// The finish of a durable write for a file the caller has written through
// fd at `temp`: fsync, close, rename over `path`, fsync of the folder.
inline void RawDurableFinish(int fd, const std::string& temp, const std::string& path) {
  if (::fsync(fd) != 0 || ::close(fd) != 0) Fail("cannot store " + temp);
  if (::rename(temp.c_str(), path.c_str()) != 0) Fail("cannot rename " + temp);
  const std::string folder = path.substr(0, path.rfind('/') + 1);
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// The durable write of the file roads, done with nothing but system calls:
// a new temporary file beside the target, the bytes, fsync, close, rename
// over the target, fsync of the folder.
inline void RawDurableWrite(const std::string& path, std::string_view bytes) {
  const std::string temp = path + ".raw-tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) Fail("cannot create " + temp);
  RawWriteAll(fd, bytes, temp);
  RawDurableFinish(fd, temp, path);
}

inline std::string ReadWhole(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// Fails `road` unless its limit saves the same file at `path` and gives the
// same answer as the project's side. What a save holds may follow the clock
// (a second may turn between the two sides), so each side runs up to three
// times in turn. `project` returns its answer once its file is whole;
// `saved`, when given, sees each of the project's files before the limit
// runs (to take from it what the limit writes too). Nothing is compared when
// only one side runs.
inline void CheckSameSave(const std::string& road, const std::function<std::string()>& project,
                          const std::function<std::string()>& limit, const std::string& path,
                          const std::function<void(const std::string&)>& saved = {}) {
  if (!OneSide().empty()) return;
  for (int i = 0; i < 3; ++i) {
    const std::string answer = project();
    const std::string file = ReadWhole(path);
    if (saved) saved(file);
    if (limit() == answer && ReadWhole(path) == file) return;
  }
  Fail(road + ": the limit does not save the same file and answer");
}

// The folders the file roads write into: a disk folder (TMPDIR, else /tmp)
// and a memory one (/dev/shm, where a sync costs nothing), each a fresh
// folder removed by the caller.
inline std::string MakeFolder(const std::string& parent, const char* name) {
  std::string pattern = parent + "/" + name + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data())) Fail("cannot make a folder in " + parent);
  return buffer.data();
}

inline std::string DiskParent() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

inline std::string MemoryParent() {
  struct stat st {};
  return ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : DiskParent();
}

// Whether a road runs: all of them, or with QV_BENCH_ROADS set, those whose
// name holds that text.
inline bool Selected(const std::string& road) {
  const char* v = std::getenv("QV_BENCH_ROADS");
  return !v || !*v || road.find(v) != std::string::npos;
}

// Pairs per road: QV_BENCH_PAIRS, else the road's own default.
inline int Pairs(int fallback) {
  const char* v = std::getenv("QV_BENCH_PAIRS");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : fallback;
}

}  // namespace qvbench
