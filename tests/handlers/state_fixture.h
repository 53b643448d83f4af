/*
 * SetUp gives each test its own ServerState whose monotonic_now reads now_, so adding to now_
 * moves the time that code using this state sees. It also creates a uniquely named temporary
 * directory, which make_file fills and TearDown deletes with all its contents. log_ captures log
 * lines for as long as the fixture object lives.
 */
#pragma once
// A fresh state with a clock that tests move by hand, and a scratch folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "log_capture.h"
#include "service/state.h"

namespace parcelora::testing {

inline constexpr Millis start_millis = 1'700'000'000'000;
inline const MonotonicInstant clock_origin{std::chrono::hours(1000)};

inline const std::string phone_agent =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 Mobile/15E148";
inline const std::string desktop_agent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36";

class StateFixture : public ::testing::Test {
protected:
  void SetUp() override {
    state_ = std::make_shared<ServerState>(start_millis, clock_origin);
    // The lambda holds a pointer to the fixture, so the state must not ask for the time after the
    // fixture is gone.
    state_->monotonic_now = [this] { return now_; };
    // mkdtemp replaces the six X characters in place, so it needs a writable string, and dir_ can
    // be set only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "parcelora-handlers-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string make_file(const std::string& relative, std::size_t bytes) {
    const std::filesystem::path p = dir_ / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
    return p.string();
  }

  ServerState& state() { return *state_; }

  std::shared_ptr<ServerState> state_;
  MonotonicInstant now_ = clock_origin;
  std::filesystem::path dir_;
  LogCapture log_;
};

}  // namespace parcelora::testing
