/*
 * Checks the search for the dist folder at two levels. The table tests build a small tree under a
 * fresh temporary root, hand find_dist_dir_from a made-up executable path and working directory,
 * and compare both the folder chosen and the full log text. The placed-program tests copy a small
 * probe executable into the same kind of tree, run it as a child process and read what it prints,
 * so there the system supplies both paths. DistTree creates and removes the tree for both groups.
 */
#include "service/dist_dir.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "log_capture.h"
#include "service/log_forms.h"

namespace parcelora {
namespace {

namespace fs = std::filesystem;

// A temporary tree a/b/c/app holding a made-up executable path; nothing is ever run.
class DistTree : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
    // string, and after the call it holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "parcelora-dist-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // The search answers resolved paths, so the root is resolved too; if the temporary folder were
    // reached through a link, the expected paths would otherwise differ.
    root_ = fs::canonical(pattern);
    app_ = root_ / "a" / "b" / "c" / "app";
    fs::create_directories(app_);
    // Only a path at this point: no file is created there, as the search needs just the folder it
    // lies in.
    exe_ = app_ / "parcelora";
    cwd_ = root_ / "work" / "here";
    fs::create_directories(cwd_);
  }
  void TearDown() override { fs::remove_all(root_); }

  static std::string q(const fs::path& p) { return quoted_form(p.string()); }

  fs::path root_, app_, exe_, cwd_;
  testing::LogCapture log_;
};

// A path of a case: under the temporary root, the executable's folder or the working directory,
// or as written.
enum class Under { root, app, cwd, as_written };
// An empty rel means the base folder itself.
struct At {
  Under under;
  std::string_view rel;
};

// What a case makes under the root before the search, in order; a link points at root/target.
struct Made {
  // The target is used by links only and need not exist, which is how the broken link case is
  // made.
  enum Kind { dir, file, link } kind;
  std::string_view path;
  std::string_view target = {};
};

// A line the search logs: its text, then the quoted path when it names one.
struct Line {
  std::string_view text;
  // Left empty when text already holds the whole line, as in the cases with an unknown or root
  // working directory.
  std::optional<At> path = std::nullopt;
};

// unknown passes no working directory at all, while filesystem_root passes "/".
enum class Cwd { work, unknown, filesystem_root };

struct SearchCase {
  const char* name;
  std::vector<Made> tree;
  bool exe_known;
  Cwd cwd;
  At found;
  std::vector<Line> log;
};

// GoogleTest finds this by overload and prints the case name instead of the raw bytes of the
// struct.
void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

// These two lines must stay above search_cases, which copies them during its own initialisation.
const Line cwd_is{"[DIST] CWD is: ", At{Under::cwd, ""}};
const Line falls_back{"[DIST] WARNING: Could not find dist/ directory, using fallback: ", At{Under::cwd, "dist"}};

// The executable's folder is a/b/c/app, so ../../../dist is a/dist, ../../dist is a/b/dist and
// ../dist is a/b/c/dist. The log keeps the candidate as it was tried, with its "..", while the
// returned folder is resolved: the first case logs a/b/c/app/../dist and returns a/b/c/dist.
const SearchCase search_cases[] = {
    {"ParentDistWinsOverDistNextToExe", {{Made::dir, "a/b/c/dist"}, {Made::dir, "a/b/c/app/dist"}}, true, Cwd::work,
     {Under::root, "a/b/c/dist"}, {{"[DIST] Found via ../dist: ", At{Under::app, "../dist"}}}},
    {"ThreeUpIsTriedFirst", {{Made::dir, "a/dist"}, {Made::dir, "a/b/c/dist"}, {Made::dir, "a/b/dist"}}, true, Cwd::work,
     {Under::root, "a/dist"}, {{"[DIST] Found via ../../../dist: ", At{Under::app, "../../../dist"}}}},
    {"TwoUpBeforeAlongside", {{Made::dir, "a/b/dist"}, {Made::dir, "a/b/c/app/dist"}}, true, Cwd::work,
     {Under::root, "a/b/dist"}, {{"[DIST] Found via ../../dist: ", At{Under::app, "../../dist"}}}},
    {"FileNamedDistCountsAsFound", {{Made::file, "a/b/c/app/dist"}}, true, Cwd::work, {Under::app, "dist"},
     {{"[DIST] Found alongside exe: ", At{Under::app, "dist"}}}},
    {"UpFolderCandidate", {{Made::dir, "a/b/c/app/_up_/dist"}}, true, Cwd::work, {Under::app, "_up_/dist"},
     {{"[DIST] Found via _up_/dist/: ", At{Under::app, "_up_/dist"}}}},
    {"MobilePageNextToExeReturnsExeFolderWithoutCwdLine",
     {{Made::file, "a/b/c/app/mobile.html"}, {Made::dir, "work/here/dist"}}, true, Cwd::work, {Under::app, ""},
     {{"[DIST] Found in exe directory: ", At{Under::app, ""}}}},
    {"CwdDist", {{Made::dir, "work/here/dist"}}, true, Cwd::work, {Under::cwd, "dist"},
     {cwd_is, {"[DIST] Found via CWD/dist: ", At{Under::cwd, "dist"}}}},
    {"CwdParentDist", {{Made::dir, "work/dist"}}, true, Cwd::work, {Under::root, "work/dist"},
     {cwd_is, {"[DIST] Found via parent/dist: ", At{Under::root, "work/dist"}}}},
    {"NothingFoundFallsBackToCwdDist", {}, true, Cwd::work, {Under::cwd, "dist"}, {cwd_is, falls_back}},
    {"LinkIsResolved", {{Made::dir, "real-pages"}, {Made::link, "a/b/c/app/dist", "real-pages"}}, true, Cwd::work,
     {Under::root, "real-pages"}, {{"[DIST] Found alongside exe: ", At{Under::app, "dist"}}}},
    {"BrokenLinkIsNotFound", {{Made::link, "a/b/c/app/dist", "missing"}}, true, Cwd::work, {Under::cwd, "dist"},
     {cwd_is, falls_back}},
    {"UnknownExeSkipsExeCandidates", {{Made::dir, "a/b/c/app/dist"}}, false, Cwd::work, {Under::cwd, "dist"},
     {cwd_is, falls_back}},
    {"UnknownCwdUsesEmptyPath", {}, false, Cwd::unknown, {Under::as_written, "dist"},
     {{"[DIST] CWD is: \"\""}, {"[DIST] WARNING: Could not find dist/ directory, using fallback: \"dist\""}}},
    // "/dist" is not expected on a test machine; the root has no parent to try.
    {"RootCwdHasNoParentCandidate", {}, false, Cwd::filesystem_root, {Under::as_written, "/dist"},
     {{"[DIST] CWD is: \"/\""}, {"[DIST] WARNING: Could not find dist/ directory, using fallback: \"/dist\""}}},
};

class DistSearch : public DistTree, public ::testing::WithParamInterface<SearchCase> {
protected:
  fs::path at(const At& a) const {
    switch (a.under) {
      case Under::root: return root_ / a.rel;
      // Appending an empty path would add a trailing separator, and "x/app/" does not compare
      // equal to "x/app".
      case Under::app: return a.rel.empty() ? app_ : app_ / a.rel;
      case Under::cwd: return a.rel.empty() ? cwd_ : cwd_ / a.rel;
      case Under::as_written: break;
    }
    return fs::path(a.rel);
  }
  // Files and links need their parent folder to exist already; SetUp has made a/b/c/app and
  // work/here, and the table puts other folders first.
  void make(const Made& m) const {
    const fs::path p = root_ / m.path;
    switch (m.kind) {
      case Made::dir: fs::create_directories(p); break;
      case Made::file: std::ofstream(p) << "x"; break;
      case Made::link: fs::create_directory_symlink(root_ / m.target, p); break;
    }
  }
};

TEST_P(DistSearch, FindsWhereItShouldAndSaysHow) {
  const SearchCase& c = GetParam();
  // An existing /dist would be found, and the expected fallback line would not appear.
  if (c.cwd == Cwd::filesystem_root && fs::exists("/dist")) GTEST_SKIP();
  for (const Made& m : c.tree) make(m);
  // Whatever the case marks as unknown stays nullopt.
  std::optional<fs::path> exe, cwd;
  if (c.exe_known) exe = exe_;
  if (c.cwd == Cwd::work) cwd = cwd_;
  if (c.cwd == Cwd::filesystem_root) cwd = fs::path("/");
  EXPECT_EQ(find_dist_dir_from(exe, cwd), at(c.found));
  std::string lines;
  for (const Line& l : c.log) lines += std::string(l.text) + (l.path ? q(at(*l.path)) : "") + "\n";
  // The whole text is compared, so an extra, missing or reordered line fails as well.
  EXPECT_EQ(log_.take(), lines);
}

// The case name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Tree, DistSearch, ::testing::ValuesIn(search_cases),
                         [](const ::testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

TEST(CanonicalizeOrKeep, KeepsWhatCannotBeResolved) {
  // The first component does not exist, so resolving fails and the path must come back unchanged,
  // ".." included.
  const fs::path missing = "/nonexistent-parcelora/../x";
  EXPECT_EQ(canonicalize_or_keep(missing), missing);
  EXPECT_EQ(canonicalize_or_keep(fs::temp_directory_path() / "."), fs::canonical(fs::temp_directory_path()));
}

// The search of this very process uses its own executable and working directory.
TEST(FindDistDir, RealProcessSearchesFromItsExecutableAndWorkingDirectory) {
  testing::LogCapture log;
  const fs::path expected = find_dist_dir_from(fs::read_symlink("/proc/self/exe"), fs::current_path());
  // Taking the lines here also empties the capture, so the second take holds only what
  // find_dist_dir logged.
  const std::string expected_lines = log.take();
  EXPECT_EQ(find_dist_dir(), expected);
  EXPECT_EQ(log.take(), expected_lines);
}

// A copy of a program that runs the search, started under a misleading name from a chosen
// working directory: the system's idea of the executable and of the working directory decide.
class PlacedProgram : public DistTree {
protected:
  void SetUp() override {
    DistTree::SetUp();
    // Here exe_ becomes a real program, placed where the table tests only pretend to have one.
    fs::copy_file(DIST_DIR_PROBE_PATH, exe_);
  }
  // Answers all that the child wrote to standard output. The pipe is read to its end before
  // waitpid, since a child blocked on a full pipe would never exit. The parent first closes its
  // own write end, or the read would never see the end.
  std::string run() {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      // Exit code 126 tells a failed chdir from 127, a failed exec. _exit leaves without running
      // the exit handlers and buffer flushes copied from the test process.
      if (::chdir(cwd_.c_str()) != 0) ::_exit(126);
      ::execl(exe_.c_str(), "/elsewhere/parcelora", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A signal or a nonzero exit code fails the test, with the raw wait status shown.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return text;
  }
};

TEST_F(PlacedProgram, FindsFromItsWorkingDirectory) {
  fs::create_directories(cwd_ / "dist");
  EXPECT_EQ(run(), "[DIST] CWD is: " + q(cwd_) + "\n[DIST] Found via CWD/dist: " + q(cwd_ / "dist") + "\nresult " +
                       (cwd_ / "dist").string() + "\n");
}

TEST_F(PlacedProgram, FindsNextToItsExecutable) {
  fs::create_directories(root_ / "a/b/c/dist");
  // This folder would also match, but the one found from the executable comes first, so no working
  // directory line is logged.
  fs::create_directories(cwd_ / "dist");
  EXPECT_EQ(run(), "[DIST] Found via ../dist: " + q(app_ / "../dist") + "\nresult " + (root_ / "a/b/c/dist").string() +
                       "\n");
}

TEST_F(PlacedProgram, FallsBackBesideItsWorkingDirectory) {
  // The fallback folder is answered although nothing has created it.
  EXPECT_EQ(run(), "[DIST] CWD is: " + q(cwd_) + "\n[DIST] WARNING: Could not find dist/ directory, using fallback: " +
                       q(cwd_ / "dist") + "\nresult " + (cwd_ / "dist").string() + "\n");
}

}  // namespace
}  // namespace parcelora
