/*
 * Forks a program with a pipe on each standard stream and talks to it in lines. The constructor
 * starts the child and a reader thread, which gathers the log into a string that the mutex guards.
 * Commands are strictly one line out, then one answer line back, on the caller's thread. Teardown
 * closes the input, reaps the child and only then joins the reader, which ends at end of file.
 */
#include "harness_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace parcelora::testing {

using namespace std::chrono_literals;

Harness::Harness(std::vector<std::string> args, std::vector<std::string> prefix) {
  int in[2], out[2], err[2];
  // Close-on-exec drops the child's copies of these ends, while the dup2 copies on 0, 1 and 2
  // survive. If the child kept the write end of its own input, it would never see end of file
  // there.
  EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  prefix.push_back(SERVICE_HARNESS_PATH);
  args.insert(args.begin(), prefix.begin(), prefix.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must not change from here on.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  in_ = in[1];
  err_ = err[0];
  // Draining all the time keeps the child from blocking on a full pipe. The lock is taken only to
  // append, never across the blocking read.
  out_reader_ = std::thread([this, fd = out[0]] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
      std::lock_guard lock(mutex_);
      out_.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
  });
}

std::string Harness::finish(bool* exited) {
  // A second call, such as the destructor's, skips the teardown and gives the remembered result.
  if (pid_ > 0) {
    ::close(in_);
    exited_ = reap_child(pid_, 3s);
    out_reader_.join();
    ::close(err_);
    pid_ = -1;
  }
  if (exited) *exited = exited_;
  return output();
}

bool reap_child(pid_t pid, std::chrono::milliseconds grace) {
  int status = 0;
  pid_t done = 0;
  // waitpid gives 0 while the child runs, so 3s allows about 300 checks.
  for (auto waited = 0ms; waited < grace && (done = ::waitpid(pid, &status, WNOHANG)) == 0; waited += 10ms)
    std::this_thread::sleep_for(10ms);
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  // done stays 0 for a child that had to be killed, so that case gives false.
  return done == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

nlohmann::json Harness::command(const std::string& line) {
  const std::string text = line + "\n";
  EXPECT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  std::string answer;
  char ch;
  // Reading single bytes leaves whatever follows the newline for the next command. The ten seconds
  // apply to each byte, not to the whole answer.
  pollfd p{err_, POLLIN, 0};
  while (::poll(&p, 1, 10000) > 0 && ::read(err_, &ch, 1) == 1 && ch != '\n') answer += ch;
  nlohmann::json value = nlohmann::json::parse(answer, nullptr, false);
  if (value.is_discarded()) {
    ADD_FAILURE() << "the harness gave no JSON answer to \"" << line << "\": \"" << answer << "\"";
    return nullptr;
  }
  return value;
}

std::uint16_t Harness::start(const std::string& save_folder) {
  const nlohmann::json a = command("start 127.0.0.1 0 " + save_folder);
  // value() throws on anything but an object, and command() returns null after a failure.
  if (!a.is_object() || !a.value("ok", false)) {
    ADD_FAILURE() << "the harness did not start the service: " << a.dump();
    return 0;
  }
  return a["bound_port"].get<std::uint16_t>();
}

bool Harness::output_has(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      // The lock ends before the sleep, so the reader can append meanwhile. The search covers all
      // output so far, including text printed before the call.
      std::lock_guard lock(mutex_);
      if (out_.find(text) != std::string::npos) return true;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

std::string Harness::output() {
  std::lock_guard lock(mutex_);
  return out_;
}

std::vector<std::string> without_file_access_override() {
  if (::geteuid() != 0) return {};
  const char* setpriv = "/usr/bin/setpriv";
  if (!std::filesystem::exists(setpriv)) {
    ADD_FAILURE() << setpriv << " is missing (util-linux; scripts/install-deps installs it): as root the "
                  << "permission check cannot be tested without it";
    return {};
  }
  const std::string caps = "-dac_override,-dac_read_search";
  // For root, exec grants capabilities from both the inheritable and the bounding set, so both
  // must lose them. The "--" makes setpriv take what the constructor appends as the command.
  return {setpriv, "--inh-caps=" + caps, "--bounding-set=" + caps, "--"};
}

}  // namespace parcelora::testing

namespace parcelora::testing {

std::size_t Harness::resident_bytes() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  // The kernel reports kB: "VmRSS: 2048 kB" gives 2097152. After finish() pid_ is -1, and no such
  // line is found.
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
  ADD_FAILURE() << "no VmRSS for process " << pid_;
  return 0;
}

}  // namespace parcelora::testing
