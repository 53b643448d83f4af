/*
 * Checks how the downloads folder is found and which folder is opened for a path. TempHome gives
 * each of its tests a new home folder, handed to the finder in a DownloadsEnv, so the user's own
 * home does not matter. The finder prefers the setting in user-dirs.dirs to Downloads in the home
 * folder, and answers an empty string when there is no folder. The parser is tested apart, on
 * plain text with a fixed home.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shell/folders.h"

namespace parcelora {
namespace {

namespace fs = std::filesystem;

class TempHome : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/parcelora-home-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home_ = tmpl;
  }
  void TearDown() override { fs::remove_all(home_); }
  // The stream is a temporary, closed at the end of its statement, so the text is written out
  // before the code under test reads it. An existing file is replaced.
  void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  // With an empty rest the result ends in "/": a home_ of /tmp/a gives "/tmp/a/", which is not
  // equal to home_.string().
  std::string h(const std::string& rest = "") const { return (home_ / rest).string(); }
  DownloadsEnv env() const { return {home_.string(), std::nullopt}; }

  fs::path home_;
};

TEST_F(TempHome, DownloadsInTheHomeFolder) {
  EXPECT_EQ(find_downloads_dir(env()), "");  // absent
  fs::create_directory(home_ / "Downloads");
  EXPECT_EQ(find_downloads_dir(env()), h("Downloads"));
  EXPECT_EQ(find_downloads_dir({home_.string() + "/", std::nullopt}), h("Downloads"));  // no doubled "/"
  EXPECT_EQ(find_downloads_dir({std::nullopt, std::nullopt}), "");                       // no HOME
}

TEST_F(TempHome, OnlyAFolderIsAnswered) {
  write(home_ / "Downloads", "a file, not a folder");
  EXPECT_EQ(find_downloads_dir(env()), "");
  fs::remove(home_ / "Downloads");
  fs::create_directory(home_ / "real");
  fs::create_directory_symlink(home_ / "real", home_ / "Downloads");
  EXPECT_EQ(find_downloads_dir(env()), h("Downloads"));  // links followed
}

// Downloads exists through the whole test, so another answer, even "", shows that the file's
// setting was used, and the last check shows a real fallback.
TEST_F(TempHome, XdgDownloadDirWins) {
  fs::create_directory(home_ / "Downloads");
  fs::create_directory(home_ / "Téléchargements");
  write(home_ / ".config/user-dirs.dirs",
        "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
  EXPECT_EQ(find_downloads_dir(env()), h("Téléchargements"));

  // XDG_CONFIG_HOME moves the file; a relative value is ignored.
  fs::create_directory(home_ / "elsewhere");
  write(home_ / "cfg/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + h("elsewhere") + "\"\n");
  EXPECT_EQ(find_downloads_dir({home_.string(), h("cfg")}), h("elsewhere"));
  EXPECT_EQ(find_downloads_dir({home_.string(), "cfg"}), h("Téléchargements"));

  // Set but missing: there is no downloads folder.
  write(home_ / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/gone\"\n");
  EXPECT_EQ(find_downloads_dir(env()), "");
  // Set to the home folder itself: not set.
  write(home_ / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n");
  EXPECT_EQ(find_downloads_dir(env()), h("Downloads"));
}

// No value means that the text sets no usable folder. The value must be quoted, closed and
// absolute once $HOME is replaced: "$HOME/Dl" gives /home/u/Dl, while "$HOMEX/dl" names another
// variable and is refused. The last assignment wins.
TEST(UserDirsFile, Parsing) {
  struct Case {
    const char* text;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Dl\"", "/home/u/Dl"},
      {"  XDG_DOWNLOAD_DIR = \"/srv/dl\"\n", "/srv/dl"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a \\\"q\\\" b\"", "/home/u/a \"q\" b"},
      {"XDG_DOWNLOAD_DIR=\"relative/dl\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=$HOME/unquoted", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/unclosed", std::nullopt},
      {"#XDG_DOWNLOAD_DIR=\"/commented\"", std::nullopt},
      {"XDG_DOWNLOAD_DIRX=\"/other\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOMEX/dl\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"/first\"\nXDG_DOWNLOAD_DIR=\"/second\"", "/second"},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_user_dirs_download(c.text, "/home/u"), c.expected) << c.text;
}

// The parent comes from the path as given, not from a link's target: link.txt points into dir, yet
// its answer is the home folder.
TEST_F(TempHome, OpenFolderTarget) {
  write(home_ / "dir/file name & \"q\".txt", "x");
  fs::create_symlink(home_ / "dir/file name & \"q\".txt", home_ / "link.txt");
  EXPECT_EQ(open_folder_target(h("dir/file name & \"q\".txt")), h("dir"));  // a file: its folder
  EXPECT_EQ(open_folder_target(h("dir")), h("dir"));                        // a folder: itself
  EXPECT_EQ(open_folder_target(h("missing.txt")), h("missing.txt"));        // missing: unchanged
  EXPECT_EQ(open_folder_target(h("link.txt")), home_.string());             // a link to a file: the link's folder
  EXPECT_EQ(open_folder_target("/dev/null"), "/dev/null");                  // not a regular file
  EXPECT_EQ(open_folder_target(""), "");

  // The working folder belongs to the whole process, so it is put back before TearDown removes the
  // one used here. EXPECT does not return early, so that line is reached after a mismatch too.
  const fs::path cwd = fs::current_path();
  fs::current_path(home_ / "dir");
  write(home_ / "dir/plain.txt", "x");
  EXPECT_EQ(open_folder_target("plain.txt"), "plain.txt");  // no parent: used itself
  fs::current_path(cwd);
}

}  // namespace
}  // namespace parcelora
