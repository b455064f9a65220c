// Test support: runs a function in a child process made by fork() (or by the
// raw fork system call), and waits for it with a deadline, killing it when the
// deadline passes, so that a child that hangs fails its test instead of
// stopping the test run. Whatever the test process was started with, its
// children can be waited for: SIGCHLD is set back to the default before a
// fork when it is ignored.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

namespace kestrano::testing {

// Whether a child forked while other threads of the parent may be inside the
// allocator can allocate. Not under AddressSanitizer: its allocator (GCC 12's
// runtime) takes no lock around fork(), so such a child can wait for ever on
// an allocator lock that a parent thread held. Tests that fork beside busy
// threads skip themselves there; the plain build runs them.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool FORK_BESIDE_BUSY_THREADS = false;
#else
inline constexpr bool FORK_BESIDE_BUSY_THREADS = true;
#endif

// Makes the children of this process waitable. A launcher may start the
// process with SIGCHLD ignored (some service managers do); the kernel then
// reaps every child as it ends and waitpid finds none. Set back to the
// default in that case; a handler is left alone.
inline void make_children_waitable() {
  struct sigaction current {};
  if (sigaction(SIGCHLD, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
    signal(SIGCHLD, SIG_DFL);
  }
}

// In a new child (pid 0): calls fn() and exits with its result (99 when it
// throws). Elsewhere returns `pid`.
inline pid_t run_if_child(pid_t pid, const std::function<int()>& fn) {
  if (pid == 0) {
    int code = 99;
    try {
      code = fn();
    } catch (...) {
    }
    _exit(code);
  }
  return pid;
}

// fork() of the C library (its atfork handlers run), with a child that can
// be waited for.
inline pid_t libc_fork() {
  make_children_waitable();
  return fork();
}

// Forks; the child calls fn() and exits with its result (99 when it throws).
// Returns the child's id to the parent.
inline pid_t start_child(const std::function<int()>& fn) { return run_if_child(libc_fork(), fn); }

// fork() made by the system call itself, as a C library or a launcher may
// do: no atfork handler runs, so the child keeps its parent's fork
// generation. Only for a parent whose other threads are idle at that moment
// (no allocator lock is taken around this fork).
inline pid_t raw_fork() {
  make_children_waitable();
#ifdef SYS_fork
  return static_cast<pid_t>(syscall(SYS_fork));
#else
  // clone with only the exit signal is fork (aarch64 has no SYS_fork).
  return static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
#endif
}

// Waits until every other thread of this process sleeps (state S in
// /proc/self/task), as idle pool workers do, and returns true; false when
// they do not by `deadline`. For raw_fork(): a thread that has just finished
// its work may still be in the allocator a while later, however long one
// waits on a busy machine, but not once it sleeps.
inline bool other_threads_asleep_by(std::chrono::steady_clock::time_point deadline) {
  const long self = ::syscall(SYS_gettid);
  while (true) {
    bool asleep = true;
    if (DIR* dir = opendir("/proc/self/task")) {
      while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.' || std::stol(entry->d_name) == self) continue;
        std::ifstream file(std::string("/proc/self/task/") + entry->d_name + "/stat");
        const std::string stat{std::istreambuf_iterator<char>(file), {}};
        // "tid (name) state ...": the name may hold anything but ends at the last ')'.
        const size_t name_end = stat.rfind(')');
        // A thread that ended meanwhile has no stat left.
        if (name_end != std::string::npos && name_end + 2 < stat.size() &&
            stat[name_end + 2] != 'S') {
          asleep = false;
        }
      }
      closedir(dir);
    } else {
      asleep = false;
    }
    if (asleep) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Like start_child, but the child is made by raw_fork().
inline pid_t start_raw_child(const std::function<int()>& fn) {
  return run_if_child(raw_fork(), fn);
}

// How the child ended: "exit N", "signal N", or "hung" when it had not ended
// by `deadline` (it is then killed). "fork failed" for a negative id.
inline std::string wait_child(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  if (pid < 0) return "fork failed";
  int status = 0;
  while (true) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) return "lost";
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return "hung";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  return "signal " + std::to_string(WTERMSIG(status));
}

// start_child, then wait_child with a deadline `timeout` from now.
inline std::string run_in_child(const std::function<int()>& fn,
                                std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const pid_t pid = start_child(fn);
  return wait_child(pid, std::chrono::steady_clock::now() + timeout);
}

// start_raw_child, then wait_child with a deadline `timeout` from now.
inline std::string run_in_raw_child(const std::function<int()>& fn,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const pid_t pid = start_raw_child(fn);
  return wait_child(pid, std::chrono::steady_clock::now() + timeout);
}

}  // namespace kestrano::testing
