// Runs the pages folder search as a program of its own, so that a test can place it: the search's
// lines, then "result " and the folder it chose.
#include "service/dist_dir.h"
#include "service/log.h"

int main() {
  const std::filesystem::path dist = parcelora::find_dist_dir();
  parcelora::log_write("result " + dist.string() + "\n");
  parcelora::log_flush();
}
