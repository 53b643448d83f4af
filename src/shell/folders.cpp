/*
 * Locates the user's download folder and opens paths with the desktop's default application. The
 * search takes the entry in user-dirs.dirs, or Downloads under the home folder when there is none,
 * and then checks the one chosen path. An empty string means no usable folder.
 */
#include "shell/folders.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace parcelora {

namespace {
std::optional<std::string> env_var(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A file that cannot be opened reads as empty, so the parser finds no entry in it.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
}  // namespace

// The last valid line wins; a malformed one is skipped and leaves an earlier result standing. With
// home "/home/u", the value "$HOME/Files" gives "/home/u/Files".
std::optional<std::string> parse_user_dirs_download(const std::string& file_text, const std::string& home) {
  std::optional<std::string> found;
  std::istringstream lines(file_text);
  std::string line;
  while (std::getline(lines, line)) {
    std::string_view s(line);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR";
    if (!s.starts_with(key)) continue;
    s.remove_prefix(key.size());
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    if (s.empty() || s.front() != '=') continue;
    s.remove_prefix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    if (s.empty() || s.front() != '"') continue;
    s.remove_prefix(1);

    std::string value;
    bool relative_to_home = false;
    if (s.starts_with("$HOME")) {
      s.remove_prefix(5);
      relative_to_home = true;
      // Without this check "$HOMEWORK/x" would be read as the home folder followed by "WORK/x".
      if (!s.empty() && s.front() != '/' && s.front() != '"') continue;
    } else if (s.empty() || s.front() != '/') {
      continue;  // only absolute or $HOME-relative paths count
    }
    bool closed = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '"') {
        closed = true;
        break;
      }
      // The backslash is dropped and the next character taken literally, so an escaped quote does
      // not end the value.
      if (s[i] == '\\' && i + 1 < s.size()) ++i;
      value += s[i];
    }
    if (!closed) continue;
    if (relative_to_home) {
      if (home.empty()) continue;
      // A folder set to the home folder itself means "not set".
      if (value.empty() || value == "/") {
        // Also drops the folder of an earlier line.
        found.reset();
        continue;
      }
      value = home + value;
    }
    found = value;
  }
  return found;
}

std::string find_downloads_dir(const DownloadsEnv& env) {
  const std::string home = env.home.value_or("");
  std::string config = env.xdg_config_home.value_or("");
  // A relative XDG_CONFIG_HOME is ignored, like an unset one.
  if (config.empty() || config.front() != '/') config = home.empty() ? "" : home + "/.config";

  std::optional<std::string> dir;
  if (!config.empty()) dir = parse_user_dirs_download(read_file(config + "/user-dirs.dirs"), home);
  if (!dir && !home.empty()) dir = (std::filesystem::path(home) / "Downloads").string();
  // A configured folder that does not exist gives "" too: Downloads stands in only for a missing
  // entry.
  if (!dir || !is_folder(*dir) || !g_utf8_validate(dir->data(), static_cast<gssize>(dir->size()), nullptr)) return "";
  return *dir;
}

std::string find_downloads_dir() { return find_downloads_dir({env_var("HOME"), env_var("XDG_CONFIG_HOME")}); }

// Anything but a regular file, a missing path included, comes back unchanged; the error code keeps
// the file test from throwing.
std::string open_folder_target(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p(path);
  if (std::filesystem::is_regular_file(p, ec) && p.has_parent_path()) return p.parent_path().string();
  return path;
}

// The launcher takes a URI, so the path is converted through a GFile, which escapes special
// characters.
bool shell_open_path(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  gchar* uri = g_file_get_uri(file);
  GError* error = nullptr;
  const bool ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  if (error) g_error_free(error);
  g_free(uri);
  g_object_unref(file);
  return ok;
}

}  // namespace parcelora
