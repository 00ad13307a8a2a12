/*
 * Spawns the service binary with its standard output and error on pipes and a pidfd for its exit
 * and for signals. After start, a monitor thread polls both pipes, the pidfd and an eventfd. It
 * appends what it reads to buffers guarded by mutex_ and notifies changed_, which the waiting
 * methods block on. Holding a stream drops its pipe from the poll set, and the eventfd wakes poll
 * so that it rebuilds the set. Construct, start once, then wait or signal; the destructor stops
 * the child and joins the monitor only if start succeeded.
 */
#include "support/service_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace qorv::test {

namespace {

// Direct system calls: the C library's pidfd header lacks C++ linkage here.
int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
void pidfdSignal(int pidFd, int signal) {
  ::syscall(SYS_pidfd_send_signal, pidFd, signal, nullptr, 0);
}

// errno is read here, so callers that make other calls after the failure put the saved error back
// into errno first.
[[noreturn]] void throwError(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// The test's environment with the given variables set or removed, as
// "NAME=value" entries.
std::vector<std::string> mergedEnvironment(const ServiceProcess::Environment& changes) {
  // Any entry whose name, the text before its first '=', appears in changes is dropped, and then
  // each change with a value is appended. Example: environ A=0, B=2, C=3 with changes {A: "1", B:
  // nullopt} gives C=3, A=1.
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (!changes.contains(text.substr(0, text.find('=')))) entries.push_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

// Only text ended by '\n' becomes a line, and a trailing partial line is left out: "a\nb" gives
// {"a"}.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The match is a substring of a single complete line, so text that spans a line end never matches.
bool containsLine(const std::string& text, const std::string& wanted) {
  for (const std::string& line : splitLines(text)) {
    if (line.find(wanted) != std::string::npos) return true;
  }
  return false;
}

// What the sanitizers write when they report; the test build may run under one.
bool holdsSanitizerReport(const std::string& text) {
  for (const char* marker : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                             "WARNING: ThreadSanitizer", "runtime error:"}) {
    if (text.find(marker) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

ServiceProcess::ServiceProcess(std::string binary, std::vector<std::string> arguments)
    : binary_(std::move(binary)), arguments_(std::move(arguments)) {
  // The eventfd is made here rather than in start, so the destructor can close it even when
  // nothing was started.
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
  if (wakeFd_ < 0) throwError("eventfd");
}

ServiceProcess::~ServiceProcess() {
  if (monitor_.joinable()) stop();
  ::close(wakeFd_);
}

void ServiceProcess::stop() {
  // Signals go through the pidfd, which never reaches a reused pid; one that
  // has ended already is not signalled.
  pidfdSignal(pidFd_, SIGKILL);
  // The monitor ends once both streams are read to their end.
  resumeReading(Stream::kOut);
  // Both streams must be unheld, since the monitor never reads a held pipe and would never see its
  // end.
  resumeReading(Stream::kErr);
  // join returns once the monitor has seen the exit and the end of both pipes.
  monitor_.join();
  ::close(pidFd_);
  // A sanitizer report of the service fails the test that ran it, whatever the
  // test looked at.
  if (holdsSanitizerReport(err_)) ADD_FAILURE() << "sanitizer report of the service:\n" << err_;
}

void ServiceProcess::start(const Environment& environment) {
  if (pid_ >= 0) throw std::logic_error("ServiceProcess: already started");
  std::array<int, 2> out{};
  std::array<int, 2> err{};
  // Both ends are close-on-exec; dup2 in the child gives the duplicated descriptors no such flag,
  // so the child keeps only its standard streams.
  if (::pipe2(out.data(), O_CLOEXEC) != 0) throwError("pipe2");
  if (::pipe2(err.data(), O_CLOEXEC) != 0) throwError("pipe2");

  // entries must outlive posix_spawn, because envp points into its strings.
  const std::vector<std::string> entries = mergedEnvironment(environment);
  std::vector<char*> envp;
  for (const std::string& entry : entries) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  std::vector<char*> argv = {const_cast<char*>(binary_.c_str())};
  for (const std::string& argument : arguments_)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  const int spawned =
      ::posix_spawn(&pid_, binary_.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned != 0) {
    ::close(out[0]);
    ::close(err[0]);
    pid_ = -1;
    // posix_spawn returns its error number instead of setting errno.
    errno = spawned;
    throwError("posix_spawn");
  }
  outPipe_ = out[0];
  errPipe_ = err[0];
  // Without a pidfd the child is killed and reaped by pid, and its pipes are closed before the
  // throw.
  pidFd_ = pidfdOpen(pid_);
  if (pidFd_ < 0) {
    const int error = errno;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(outPipe_);
    ::close(errPipe_);
    errno = error;
    throwError("pidfd_open");
  }
  // The monitor starts last, once every descriptor it reads is set.
  monitor_ = std::thread(&ServiceProcess::monitor, this);
}

void ServiceProcess::monitor() {
  const std::array<int, 2> pipes = {outPipe_, errPipe_};
  std::array<bool, 3> done = {false, false, false};  // out, err, exit
  while (!done[0] || !done[1] || !done[2]) {
    std::array<pollfd, 4> watched{};
    {
      std::lock_guard lock(mutex_);
      // A held or finished pipe gets fd -1, which poll ignores, so a held pipe fills up and the
      // child's writes block.
      const std::array<bool, 2> held = {outHeld_, errHeld_};
      for (size_t i = 0; i < pipes.size(); ++i)
        watched[i] = {done[i] || held[i] ? -1 : pipes[i], POLLIN, 0};
    }
    watched[2] = {done[2] ? -1 : pidFd_, POLLIN, 0};
    watched[3] = {wakeFd_, POLLIN, 0};
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[3].revents != 0) {
      // Reading an eventfd resets its counter, so several setHeld calls before this read collapse
      // into one wake.
      uint64_t wakes = 0;
      [[maybe_unused]] const ssize_t length = ::read(wakeFd_, &wakes, sizeof(wakes));
    }
    if (watched[2].revents != 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      std::lock_guard lock(mutex_);
      // A signal-ended child reports 128 plus the signal: SIGKILL (9) gives 137.
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      done[2] = true;
      changed_.notify_all();
    }
    for (size_t i = 0; i < pipes.size(); ++i) {
      if (watched[i].fd < 0 || watched[i].revents == 0) continue;
      char buffer[4096];
      // At most 4096 bytes are read per poll round. A read of 0 (end of stream) or -1 closes the
      // pipe and marks it done.
      const ssize_t length = ::read(pipes[i], buffer, sizeof(buffer));
      std::lock_guard lock(mutex_);
      if (length > 0) {
        (i == 0 ? out_ : err_).append(buffer, static_cast<size_t>(length));
      } else {
        ::close(pipes[i]);
        (i == 0 ? outClosed_ : errClosed_) = true;
        done[i] = true;
      }
      changed_.notify_all();
    }
  }
}

bool ServiceProcess::waitForLine(const std::string& text, std::chrono::milliseconds timeout,
                                 Stream stream) {
  std::unique_lock lock(mutex_);
  const std::string& buffer = stream == Stream::kOut ? out_ : err_;
  const bool& closed = stream == Stream::kOut ? outClosed_ : errClosed_;
  // The wait also ends when the stream closes, and the check is repeated afterwards, so a closed
  // stream without the line returns false.
  changed_.wait_for(lock, timeout, [&] { return containsLine(buffer, text) || closed; });
  return containsLine(buffer, text);
}

void ServiceProcess::sendSignal(int signal) {
  // Before start pidFd_ is -1 and nothing is sent.
  if (pidFd_ >= 0) pidfdSignal(pidFd_, signal);
}

void ServiceProcess::sendSigint() { sendSignal(SIGINT); }

int ServiceProcess::holdReading(Stream stream) {
  setHeld(stream, true);
  return stream == Stream::kOut ? outPipe_ : errPipe_;
}

void ServiceProcess::resumeReading(Stream stream) { setHeld(stream, false); }

void ServiceProcess::setHeld(Stream stream, bool held) {
  {
    std::lock_guard lock(mutex_);
    (stream == Stream::kOut ? outHeld_ : errHeld_) = held;
  }
  const uint64_t wake = 1;
  // The write makes the blocked poll return so that the monitor rebuilds its set with the new
  // flag; without it, poll would keep waiting on the old set.
  [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &wake, sizeof(wake));
}

std::optional<int> ServiceProcess::waitExit(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return exitStatus_ && outClosed_ && errClosed_; });
  // A known exit status is still withheld while either stream is unread to its end.
  if (!outClosed_ || !errClosed_) return std::nullopt;
  return exitStatus_;
}

std::optional<int> ServiceProcess::waitExitStatus(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return exitStatus_.has_value(); });
  return exitStatus_;
}

std::string ServiceProcess::text(Stream stream) const {
  std::lock_guard lock(mutex_);
  return stream == Stream::kOut ? out_ : err_;
}

std::vector<std::string> ServiceProcess::lines(Stream stream) const {
  return splitLines(text(stream));
}

}  // namespace qorv::test
