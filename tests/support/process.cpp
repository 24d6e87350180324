/*
 * Runs child processes for tests and gives them temporary files, directories and ports. A child's
 * output goes to two temporary files, which the readers and the WaitFor methods simply read again
 * from the start, so output stays available after the child ends. Wait is the one place that
 * collects the exit status; running() and the destructor go through it. ListensOn links a port to
 * the child by matching socket inodes from the kernel's tables with the child's open descriptors.
 */
#include "process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fathomly::testing {
namespace {

// The generator is seeded once and shared by all calls, so successive paths differ; the process id
// keeps test programs running side by side apart.
std::filesystem::path UniqueTempPath(const std::string& prefix) {
  static std::mt19937_64 random{std::random_device{}()};
  return std::filesystem::temp_directory_path() /
         (prefix + std::to_string(getpid()) + "-" + std::to_string(random()));
}

bool WaitForText(const std::filesystem::path& path, const std::string& text,
                 std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // The whole file is read each time, so text that arrives split over several writes is still
    // found.
    if (ReadFile(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look catches text written during the final sleep, and makes a timeout of 0 a single
  // check.
  return ReadFile(path).find(text) != std::string::npos;
}

// The inodes of the sockets listening on the port, from one of the kernel's
// tables (/proc/net/tcp or tcp6): rows of "sl local rem st queues tr
// retransmits uid timeout inode ...", addresses as "HEX:PORT".
std::set<std::string> ListeningSocketInodes(const std::filesystem::path& table, int port) {
  constexpr char kListen[] = "0A";
  char port_text[8];
  // The table writes ports as four upper-case hex digits: 8080 becomes ":1F90" and 80 becomes
  // ":0050". The colon keeps the match from starting inside the address.
  std::snprintf(port_text, sizeof port_text, ":%04X", port);
  std::set<std::string> inodes;
  std::istringstream rows(ReadFile(table));
  std::string row;
  std::getline(rows, row);  // the heading
  while (std::getline(rows, row)) {
    std::istringstream fields(row);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    if (state == kListen && local.ends_with(port_text)) inodes.insert(inode);
  }
  return inodes;
}

}  // namespace

// A file that is missing or cannot be opened reads as "", which lets WaitForText poll before the
// child has created its output.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

bool ProcStatReportsMemory() {
  // The fields after the command name, whose brackets may hold spaces: the
  // state is field 3 and the virtual size field 23.
  const std::string stat = ReadFile("/proc/self/stat");
  // The last closing bracket ends the command name even when the name holds brackets itself. What
  // follows begins with field 3, hence the count from 3 to 23.
  std::istringstream fields(stat.substr(stat.rfind(')') + 1));
  std::string field;
  for (int number = 3; number <= 23; ++number) fields >> field;
  return !fields.fail() && field != "0";
}

Process::Process(std::filesystem::path program, ProcessOptions options)
    : out_path_(UniqueTempPath("fathomly-out-")), err_path_(UniqueTempPath("fathomly-err-")) {
  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());

  // The child redirects its streams, adjusts its environment and directory, then becomes the
  // program. Failures there cannot throw to the caller; they show as exit code 126 (directory) or
  // 127 (exec) from Wait.
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    const int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (const auto& name : options.unset_env) unsetenv(name.c_str());
    // Set after the removals, so a name in both lists ends up set.
    for (const auto& [name, value] : options.set_env) setenv(name.c_str(), value.c_str(), 1);
    if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0)
      _exit(126);
    std::vector<char*> argv;
    for (auto& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // execv does not search PATH, and a relative program path is resolved from the new working
    // directory. _exit is used after a failure so that the copied parent's exit handlers and
    // buffered output are not run a second time.
    execv(argv[0], argv.data());
    _exit(127);
  }
}

// Only a child not yet collected is killed: once it is, the system may give its id to another
// process.
Process::~Process() {
  if (running()) {
    kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(5));
  }
  std::error_code ignored;
  std::filesystem::remove(out_path_, ignored);
  std::filesystem::remove(err_path_, ignored);
}

void Process::Signal(int signal_number) const { kill(pid_, signal_number); }

// A child can be collected only once, so the result is kept in status_ and later calls return it
// at once. Death by a signal is reported as 128 plus its number, for example 137 for SIGKILL (9).
std::optional<int> Process::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int raw = 0;
    const pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      break;
    }
    // Checked after waitpid, so a timeout of 0 still looks once; running() relies on this.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

bool Process::running() { return pid_ > 0 && !Wait(std::chrono::milliseconds(0)); }

std::string Process::Stdout() const { return ReadFile(out_path_); }
std::string Process::Stderr() const { return ReadFile(err_path_); }

bool Process::WaitForStdout(const std::string& text, std::chrono::milliseconds timeout) const {
  return WaitForText(out_path_, text, timeout);
}
bool Process::WaitForStderr(const std::string& text, std::chrono::milliseconds timeout) const {
  return WaitForText(err_path_, text, timeout);
}

// Being open on the port is not enough: the listening socket must be among this child's own
// descriptors, so another process holding the port gives false.
bool Process::ListensOn(int port) const {
  std::set<std::string> inodes = ListeningSocketInodes("/proc/net/tcp", port);
  inodes.merge(ListeningSocketInodes("/proc/net/tcp6", port));
  if (inodes.empty()) return false;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    // A link reads like "socket:[12345]": 8 characters before the inode and 1 after, so 14 - 9
    // leaves the 5 digits.
    if (target.starts_with("socket:[") && inodes.contains(target.substr(8, target.size() - 9))) {
      return true;
    }
  }
  return false;
}

TempDir::TempDir() : path_(UniqueTempPath("fathomly-test-")) {
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// The name may contain subdirectories, which are created first; an existing file is replaced.
std::filesystem::path TempDir::Write(const std::string& name, const std::string& content) const {
  const auto file = path_ / name;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
  return file;
}

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free one, which getsockname then reads back. The socket is
  // closed so that the caller can bind the port.
  address.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

std::optional<std::filesystem::path> FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  // An unset PATH falls back to the two usual directories. The first directory with an executable
  // match wins, as in a shell.
  std::istringstream directories(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string directory; std::getline(directories, directory, ':');) {
    if (directory.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(directory) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace fathomly::testing
