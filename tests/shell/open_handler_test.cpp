// "open_file" and "open_folder" reach the desktop's default handler. The handler is registered in a
// temporary HOME before anything in this process asks GIO for one: its Exec is a script that
// records the arguments it was given.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "command_table.h"

namespace parcelora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Set by SetUpTestSuite before the first test of the suite. The script, the home folder and the
// records live under it.
fs::path root;

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class OpenHandler : public CommandTable {
protected:
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "parcelora-open-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // Links are resolved so that the expected paths and the recorded ones are spelled alike.
    root = fs::canonical(pattern);
    const fs::path home = root / "home";
    // One argument per call, in a file of its own: the argument count, then the argument.
    write(root / "record.sh", "#!/bin/sh\nprintf '%s\\n%s' \"$#\" \"$1\" > \"" + (root / "records").string() +
                                  "/.$$\" && mv \"" + (root / "records").string() + "/.$$\" \"" +
                                  (root / "records").string() + "/$$\"\n");
    fs::permissions(root / "record.sh", fs::perms::owner_all);
    const std::string types = "text/plain;application/octet-stream;inode/directory;";
    // %f is replaced by one file path, passed as one argument whatever spaces it holds.
    write(home / ".local/share/applications/parcelora-recorder.desktop",
          "[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\nExec=" + (root / "record.sh").string() +
              " %f\nMimeType=" + types + "\n");
    // MimeType above says that the recorder can open these types; this list makes it their
    // default.
    std::string defaults = "[Default Applications]\n";
    for (const char* type : {"text/plain", "application/octet-stream", "inode/directory"})
      defaults += std::string(type) + "=parcelora-recorder.desktop\n";
    write(home / ".config/mimeapps.list", defaults);
    fs::create_directories(root / "records");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  static void TearDownTestSuite() { fs::remove_all(root); }
  // What the handler was given for one call: "1\n" and the one argument.
  std::string opened(const std::string& command, const std::string& path) {
    // Old records are removed first, so that what is found below belongs to this call.
    for (const auto& e : fs::directory_iterator(root / "records")) fs::remove(e.path());
    auto [handled, answer] = call(command, {{"path", path}});
    EXPECT_TRUE(handled);
    EXPECT_EQ(answer, std::make_pair(true, std::string("null")));
    // The handler is a process of its own and may write its record after the reply, so the folder
    // is polled for up to 10 seconds.
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
      for (const auto& e : fs::directory_iterator(root / "records")) {
        // The script writes under a name starting with "." and then renames the file, so a name
        // without the dot is a finished record. Reading the dotted one could give half the text.
        if (e.path().filename().string().front() == '.') continue;
        std::ifstream in(e.path(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
      }
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "the handler was not started for " << command << " " << path;
    return {};
  }
};

// Passed through a shell, the name would be split at its spaces, giving a count above 1, and its
// touch commands would create files. The leading "1\n" and the exact path show that neither the
// count nor the text changed.
TEST_F(OpenHandler, OpenFileHandsOverExactlyThePath) {
  const fs::path folder = root / "files";
  const fs::path file = folder / "a b 'q' \"d\" & | ^ % ; $(touch made-by-shell) `touch made-too`.txt";
  write(file, "text");
  EXPECT_EQ(opened("open_file", file.string()), "1\n" + file.string());
  // A stray command could finish after the record appears, so it gets 200 ms before the folders
  // are searched.
  std::this_thread::sleep_for(200ms);
  for (const fs::path& where : {root, folder, fs::current_path()}) {
    EXPECT_FALSE(fs::exists(where / "made-by-shell")) << where;
    EXPECT_FALSE(fs::exists(where / "made-too")) << where;
  }
}

// A file opens its parent and a folder opens itself, so both calls expect the same record. opened
// removes the first one, so the second call cannot pass on it.
TEST_F(OpenHandler, OpenFolderOfAFileOpensItsFolder) {
  const fs::path folder = root / "a folder & more";
  write(folder / "report.txt", "text");
  EXPECT_EQ(opened("open_folder", (folder / "report.txt").string()), "1\n" + folder.string());
  EXPECT_EQ(opened("open_folder", folder.string()), "1\n" + folder.string());
}

}  // namespace
}  // namespace parcelora
