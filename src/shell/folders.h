#pragma once
// The downloads folder, the open-folder target and the default-handler open.
#include <optional>
#include <string>

namespace parcelora {

// What the downloads lookup reads, so that it can be given instead of taken from the process.
struct DownloadsEnv {
  std::optional<std::string> home;             // $HOME
  std::optional<std::string> xdg_config_home;  // $XDG_CONFIG_HOME
};

// XDG_DOWNLOAD_DIR from user-dirs.dirs in the config folder, else "Downloads" in the home folder;
// answered only when it is a folder (links followed), else "".
std::string find_downloads_dir(const DownloadsEnv& env);
std::string find_downloads_dir();  // from the process environment, read afresh each call

// The value of XDG_DOWNLOAD_DIR in the text of a user-dirs.dirs file, with $HOME expanded;
// nullopt when the file does not set it to an absolute or $HOME-relative path.
std::optional<std::string> parse_user_dirs_download(const std::string& file_text, const std::string& home);

// An existing regular file (links followed) gives its folder; anything else stays as it is.
std::string open_folder_target(const std::string& path);

// Hands one path to the desktop's default handler as a file URI: no shell, no command string.
// Answers false when it could not be handed over; callers ignore it.
bool shell_open_path(const std::string& path);

}  // namespace parcelora
