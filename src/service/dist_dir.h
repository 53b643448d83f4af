#pragma once
// Finds the folder of built pages that phones are served from.
#include <filesystem>
#include <optional>

namespace parcelora {

std::filesystem::path find_dist_dir();
// The search itself, over a given executable path and working directory (for tests).
std::filesystem::path find_dist_dir_from(const std::optional<std::filesystem::path>& exe_path,
                                         const std::optional<std::filesystem::path>& cwd);
std::filesystem::path canonicalize_or_keep(const std::filesystem::path& candidate);

}  // namespace parcelora
