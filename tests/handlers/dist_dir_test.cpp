/*
 * Checks the search for the pages folder: which candidate wins, and the exact log lines written on
 * the way. Most cases build a temporary tree and call find_dist_dir_from with a chosen executable
 * path and working directory, so the test process's own location plays no part. Candidates around
 * the executable come before those around the working directory. PlacedProgram reuses the same
 * tree but runs a real program in it, reading the log and the result from the child's standard
 * output.
 */
#include "service/dist_dir.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "log_capture.h"
#include "service/text_forms.h"

namespace parcelora {
namespace {

namespace fs = std::filesystem;

// A temporary tree a/b/c/app holding a made-up executable path; nothing is ever run.
class DistSearch : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "parcelora-dist-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // mkdtemp has filled in the X's by now. The search answers with links resolved, so the root
    // must be resolved too, or the comparisons would fail where the temporary folder is itself
    // reached through a link.
    root_ = fs::canonical(pattern);
    // Deep enough that climbing three folders stays inside the tree: app_/../../../dist is
    // root_/a/dist.
    app_ = root_ / "a" / "b" / "c" / "app";
    fs::create_directories(app_);
    exe_ = app_ / "parcelora";
    cwd_ = root_ / "work" / "here";
    fs::create_directories(cwd_);
  }
  void TearDown() override { fs::remove_all(root_); }

  static void touch(const fs::path& p) { std::ofstream(p) << "x"; }
  static std::string q(const fs::path& p) { return quoted_form(p.string()); }

  fs::path search() { return find_dist_dir_from(exe_, cwd_); }

  fs::path root_, app_, exe_, cwd_;
  testing::LogCapture log_;
};

// The answer is the resolved path, while the log line keeps the candidate as it was tried, with
// its "..".
TEST_F(DistSearch, ParentDistWinsOverDistNextToExe) {
  fs::create_directories(root_ / "a/b/c/dist");
  fs::create_directories(app_ / "dist");
  EXPECT_EQ(search(), root_ / "a/b/c/dist");
  EXPECT_EQ(log_.take(), "[DIST] Found via ../dist: " + q(app_ / "../dist") + "\n");
}

// All three parent candidates exist, and the single log line shows that the search stops at the
// first hit.
TEST_F(DistSearch, ThreeUpIsTriedFirst) {
  fs::create_directories(root_ / "a/dist");
  fs::create_directories(root_ / "a/b/c/dist");
  fs::create_directories(root_ / "a/b/dist");
  EXPECT_EQ(search(), root_ / "a/dist");
  EXPECT_EQ(log_.take(), "[DIST] Found via ../../../dist: " + q(app_ / "../../../dist") + "\n");
}

TEST_F(DistSearch, TwoUpBeforeAlongside) {
  fs::create_directories(root_ / "a/b/dist");
  fs::create_directories(app_ / "dist");
  EXPECT_EQ(search(), root_ / "a/b/dist");
  EXPECT_EQ(log_.take(), "[DIST] Found via ../../dist: " + q(app_ / "../../dist") + "\n");
}

// The candidate only has to exist; it is not required to be a folder.
TEST_F(DistSearch, FileNamedDistCountsAsFound) {
  touch(app_ / "dist");
  EXPECT_EQ(search(), app_ / "dist");
  EXPECT_EQ(log_.take(), "[DIST] Found alongside exe: " + q(app_ / "dist") + "\n");
}

TEST_F(DistSearch, UpFolderCandidate) {
  fs::create_directories(app_ / "_up_" / "dist");
  EXPECT_EQ(search(), app_ / "_up_" / "dist");
  EXPECT_EQ(log_.take(), "[DIST] Found via _up_/dist/: " + q(app_ / "_up_" / "dist") + "\n");
}

// The dist folder in the working directory is a decoy: the missing "CWD is" line proves that the
// search ended before it got that far.
TEST_F(DistSearch, MobilePageNextToExeReturnsExeFolderWithoutCwdLine) {
  touch(app_ / "mobile.html");
  fs::create_directories(cwd_ / "dist");
  EXPECT_EQ(search(), app_);
  EXPECT_EQ(log_.take(), "[DIST] Found in exe directory: " + q(app_) + "\n");
}

TEST_F(DistSearch, CwdDist) {
  fs::create_directories(cwd_ / "dist");
  EXPECT_EQ(search(), cwd_ / "dist");
  EXPECT_EQ(log_.take(), "[DIST] CWD is: " + q(cwd_) + "\n[DIST] Found via CWD/dist: " + q(cwd_ / "dist") + "\n");
}

// cwd_ is root_/work/here, so its parent's candidate is root_/work/dist, logged without any "..".
TEST_F(DistSearch, CwdParentDist) {
  fs::create_directories(root_ / "work/dist");
  EXPECT_EQ(search(), root_ / "work/dist");
  EXPECT_EQ(log_.take(), "[DIST] CWD is: " + q(cwd_) + "\n[DIST] Found via parent/dist: " + q(root_ / "work/dist") + "\n");
}

// The fallback is returned although nothing exists there, so a caller cannot take the answer as
// proof of a folder.
TEST_F(DistSearch, NothingFoundFallsBackToCwdDist) {
  EXPECT_EQ(search(), cwd_ / "dist");
  EXPECT_EQ(log_.take(), "[DIST] CWD is: " + q(cwd_) +
                             "\n[DIST] WARNING: Could not find dist/ directory, using fallback: " + q(cwd_ / "dist") +
                             "\n");
}

// The log names the link, the answer its target.
TEST_F(DistSearch, LinkIsResolved) {
  fs::create_directories(root_ / "real-pages");
  fs::create_directory_symlink(root_ / "real-pages", app_ / "dist");
  EXPECT_EQ(search(), root_ / "real-pages");
  EXPECT_EQ(log_.take(), "[DIST] Found alongside exe: " + q(app_ / "dist") + "\n");
}

// Existence is judged through the link, so one with a missing target is passed over and the search
// runs on to the fallback.
TEST_F(DistSearch, BrokenLinkIsNotFound) {
  fs::create_directory_symlink(root_ / "missing", app_ / "dist");
  EXPECT_EQ(search(), cwd_ / "dist");
}

TEST_F(DistSearch, UnknownExeSkipsExeCandidates) {
  fs::create_directories(app_ / "dist");
  EXPECT_EQ(find_dist_dir_from(std::nullopt, cwd_), cwd_ / "dist");
  // rfind at position 0 is a starts-with test: with the "CWD is" line first, no candidate near the
  // executable was reported.
  EXPECT_EQ(log_.take().rfind("[DIST] CWD is: ", 0), 0u);
}

// An empty working directory joined with "dist" gives the relative path "dist".
TEST_F(DistSearch, UnknownCwdUsesEmptyPath) {
  EXPECT_EQ(find_dist_dir_from(std::nullopt, std::nullopt), fs::path("dist"));
  EXPECT_EQ(log_.take(), "[DIST] CWD is: \"\"\n[DIST] WARNING: Could not find dist/ directory, using fallback: \"dist\"\n");
}

TEST_F(DistSearch, RootCwdHasNoParentCandidate) {
  // "/dist" is not expected on a test machine; the root has no parent to try.
  if (fs::exists("/dist")) GTEST_SKIP();
  EXPECT_EQ(find_dist_dir_from(std::nullopt, fs::path("/")), fs::path("/dist"));
  EXPECT_EQ(log_.take(), "[DIST] CWD is: \"/\"\n[DIST] WARNING: Could not find dist/ directory, using fallback: \"/dist\"\n");
}

// A path that cannot be resolved comes back untouched, with its ".." still in it; one that can
// loses its "." part.
TEST(CanonicalizeOrKeep, KeepsWhatCannotBeResolved) {
  const fs::path missing = "/nonexistent-parcelora/../x";
  EXPECT_EQ(canonicalize_or_keep(missing), missing);
  EXPECT_EQ(canonicalize_or_keep(fs::temp_directory_path() / "."), fs::canonical(fs::temp_directory_path()));
}

// The search of this very process uses its own executable and working directory.
TEST(FindDistDir, RealProcessSearchesFromItsExecutableAndWorkingDirectory) {
  testing::LogCapture log;
  const fs::path expected = find_dist_dir_from(fs::read_symlink("/proc/self/exe"), fs::current_path());
  // Taken before the second search, so that the next take holds only the lines of find_dist_dir.
  const std::string expected_lines = log.take();
  EXPECT_EQ(find_dist_dir(), expected);
  EXPECT_EQ(log.take(), expected_lines);
}

// A copy of a program that runs the search, started under a misleading name from a chosen
// working directory: the system's idea of the executable and of the working directory decide.
class PlacedProgram : public DistSearch {
protected:
  void SetUp() override {
    // Must run first: it creates app_ and sets exe_, the place the probe is copied to.
    DistSearch::SetUp();
    fs::copy_file(DIST_DIR_PROBE_PATH, exe_);
  }
  std::string run() {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      // Separate exit codes tell a failed change of folder (126) from a failed start (127) in the
      // status printed below. _exit leaves without running the test process's exit handlers in the
      // child.
      if (::chdir(cwd_.c_str()) != 0) ::_exit(126);
      ::execl(exe_.c_str(), "/elsewhere/parcelora", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    // The parent's copy of the write end is closed above; were it still open, read would never
    // report the end and the loop below would hang.
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    // Waiting only after the output is drained keeps a child with much to write from blocking on a
    // full pipe while the parent waits for it.
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return text;
  }
};

TEST_F(PlacedProgram, FindsFromItsWorkingDirectory) {
  fs::create_directories(cwd_ / "dist");
  EXPECT_EQ(run(), "[DIST] CWD is: " + q(cwd_) + "\n[DIST] Found via CWD/dist: " + q(cwd_ / "dist") + "\nresult " +
                       (cwd_ / "dist").string() + "\n");
}

// Both places hold a dist folder, so this also shows the executable's side winning in a real
// process.
TEST_F(PlacedProgram, FindsNextToItsExecutable) {
  fs::create_directories(root_ / "a/b/c/dist");
  fs::create_directories(cwd_ / "dist");
  EXPECT_EQ(run(), "[DIST] Found via ../dist: " + q(app_ / "../dist") + "\nresult " + (root_ / "a/b/c/dist").string() +
                       "\n");
}

TEST_F(PlacedProgram, FallsBackBesideItsWorkingDirectory) {
  EXPECT_EQ(run(), "[DIST] CWD is: " + q(cwd_) + "\n[DIST] WARNING: Could not find dist/ directory, using fallback: " +
                       q(cwd_ / "dist") + "\nresult " + (cwd_ / "dist").string() + "\n");
}

}  // namespace
}  // namespace parcelora
