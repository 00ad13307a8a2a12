#pragma once
// Runs the service binary as a child process with its standard output and
// standard error captured, for tests of the whole program.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qorv::test {

enum class Stream { kOut, kErr };

class ServiceProcess {
 public:
  // Variables to set (a value) or remove (nullopt) on top of the test's own
  // environment.
  using Environment = std::map<std::string, std::optional<std::string>>;

  // `binary` is usually QORV_SERVICE_BINARY, which takes no arguments.
  explicit ServiceProcess(std::string binary, std::vector<std::string> arguments = {});
  // Kills the child with SIGKILL when it still runs, and reaps it.
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // Starts the binary, standard input from /dev/null.
  void start(const Environment& environment = {});

  // True once a complete line containing `text` was written to `stream`;
  // false when none came within `timeout` (or the process closed the stream).
  bool waitForLine(const std::string& text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10),
                   Stream stream = Stream::kOut);

  // Do nothing once the process has ended.
  void sendSignal(int signal);
  void sendSigint();

  // Stops reading `stream`, so that the process's writes to it fill the pipe
  // and then block, as with a reader that does not read; resumeReading goes
  // on. The read end, for looking at the pipe meanwhile.
  int holdReading(Stream stream);
  void resumeReading(Stream stream);

  // The child's process id once started (for reading /proc), else -1.
  pid_t pid() const { return pid_; }

  // The exit status once the process ended and both streams are read to
  // their end (128 + signal number when a signal ended it); nothing when that
  // did not happen within `timeout`.
  std::optional<int> waitExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The exit status once the process ended, read or unread as its streams may
  // be.
  std::optional<int> waitExitStatus(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Everything read from a stream so far.
  std::string text(Stream stream) const;
  // The complete lines read from a stream so far, without their line ends.
  std::vector<std::string> lines(Stream stream) const;

 private:
  void monitor();
  // Kills the child when it still runs and reads its streams to their end.
  void stop();
  void setHeld(Stream stream, bool held);

  const std::string binary_;
  const std::vector<std::string> arguments_;
  pid_t pid_ = -1;
  int outPipe_ = -1;
  int errPipe_ = -1;
  int pidFd_ = -1;
  int wakeFd_ = -1;  // wakes the monitor when reading is held or resumed
  std::thread monitor_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_;                // guarded by mutex_
  std::string err_;                // guarded by mutex_
  bool outClosed_ = false;         // guarded by mutex_
  bool errClosed_ = false;         // guarded by mutex_
  bool outHeld_ = false;           // guarded by mutex_
  bool errHeld_ = false;           // guarded by mutex_
  std::optional<int> exitStatus_;  // guarded by mutex_
};

}  // namespace qorv::test
