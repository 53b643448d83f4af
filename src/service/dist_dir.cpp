#include "service/dist_dir.h"

#include <string>
#include <system_error>

#include "service/log.h"
#include "service/log_forms.h"

namespace parcelora {

namespace fs = std::filesystem;

namespace {

// Found: a metadata query that follows links succeeds (a folder or a file).
bool found(const fs::path& p) {
  std::error_code ec;
  const fs::file_status st = fs::status(p, ec);
  return !ec && fs::exists(st);
}

void log_path(std::string_view prefix, const fs::path& p) {
  log_write(std::string(prefix) + quoted_form(lossy_utf8(p.native())) + "\n");
}

// The parent folder, or nothing for a root or an empty path.
std::optional<fs::path> parent_of(const fs::path& p) {
  if (!p.has_relative_path()) return std::nullopt;
  fs::path trimmed = p;
  // For "/a/b/" this step gives "/a/b", so that the return below yields "/a" and not the same
  // folder again.
  if (!trimmed.has_filename()) trimmed = trimmed.parent_path();  // a trailing separator
  return trimmed.parent_path();
}

struct Candidate {
  const char* message;
  fs::path relative;
};

}  // namespace

fs::path canonicalize_or_keep(const fs::path& candidate) {
  std::error_code ec;
  fs::path canonical = fs::canonical(candidate, ec);
  return ec ? candidate : canonical;
}

fs::path find_dist_dir_from(const std::optional<fs::path>& exe_path, const std::optional<fs::path>& cwd) {
  if (std::optional<fs::path> exe_dir = exe_path ? parent_of(*exe_path) : std::nullopt) {
    // Order is priority: for an executable in /a/b/c, /dist is tried first and wins over a dist
    // folder right beside the executable.
    const Candidate candidates[] = {
        {"[DIST] Found via ../../../dist: ", "../../../dist"},
        {"[DIST] Found via ../dist: ", "../dist"},
        {"[DIST] Found via ../../dist: ", "../../dist"},
        {"[DIST] Found alongside exe: ", "dist"},
        {"[DIST] Found via _up_/dist/: ", fs::path("_up_") / "dist"},
    };
    for (const Candidate& c : candidates) {
      fs::path joined = *exe_dir / c.relative;
      if (found(joined)) {
        log_path(c.message, joined);
        return canonicalize_or_keep(joined);
      }
    }
    if (found(*exe_dir / "mobile.html")) {
      log_path("[DIST] Found in exe directory: ", *exe_dir);
      return *exe_dir;
    }
  }

  // Without a working directory the path is empty: the probe below becomes the relative "dist",
  // and the parent step is skipped.
  const fs::path work_dir = cwd.value_or(fs::path());
  log_path("[DIST] CWD is: ", work_dir);
  if (fs::path joined = work_dir / "dist"; found(joined)) {
    log_path("[DIST] Found via CWD/dist: ", joined);
    return canonicalize_or_keep(joined);
  }
  if (std::optional<fs::path> parent = parent_of(work_dir)) {
    if (fs::path joined = *parent / "dist"; found(joined)) {
      log_path("[DIST] Found via parent/dist: ", joined);
      return canonicalize_or_keep(joined);
    }
  }
  fs::path fallback = work_dir / "dist";
  log_path("[DIST] WARNING: Could not find dist/ directory, using fallback: ", fallback);
  return fallback;
}

fs::path find_dist_dir() {
  std::error_code ec;
  std::optional<fs::path> exe_path;
  if (fs::path p = fs::read_symlink("/proc/self/exe", ec); !ec) exe_path = std::move(p);
  std::optional<fs::path> cwd;
  if (fs::path p = fs::current_path(ec); !ec) cwd = std::move(p);
  return find_dist_dir_from(exe_path, cwd);
}

}  // namespace parcelora
