/*
 * Gives each test its own folders, runtime and server state. SetUp only prepares the folders, so a
 * test or a derived fixture has to call start or start_with before get, which sends to the port
 * stored by the last start. The service works on the same state_ object the test holds, so a test
 * can set a value directly and see it over HTTP, or the reverse. TearDown stops the service before
 * its runtime goes and deletes the folders last.
 */
#pragma once
// A service started in this process on 127.0.0.1 with a port of the system's choice, over a
// scratch save folder and a scratch pages folder, with its log lines captured.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "handlers/log_capture.h"
#include "http_client.h"
#include "service/lifecycle.h"
#include "service/runtime.h"
#include "service/state.h"

namespace parcelora::testing {

inline const std::string window_origin = "parcelora://localhost";

class ServiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "parcelora-service-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the pattern holds the real path only after
    // this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    save_ = root_ / "save";
    pages_ = root_ / "dist";
    std::filesystem::create_directories(save_);
    std::filesystem::create_directories(pages_ / "assets");
    write(pages_ / "index.html", "<!doctype html><title>desk</title>");
    write(pages_ / "mobile.html", "<!doctype html><title>phone</title>");
    write(pages_ / "assets" / "app.js", "console.log(1)\n");
  }
  void TearDown() override {
    stop_server_cmd(state_);
    runtime_.reset();
    std::filesystem::remove_all(root_);
  }

  static void write(const std::filesystem::path& p, const std::string& bytes) {
    // The stream is a temporary and closes at the end of this statement, so the bytes are on file
    // when the function returns.
    std::ofstream(p, std::ios::binary) << bytes;
  }

  ServiceOptions options() const {
    ServiceOptions o;
    o.find_pages = [p = pages_] { return p; };
    return o;
  }

  StartAnswer start(std::uint16_t port = 0) { return start_with(options(), port); }
  StartAnswer start_with(const ServiceOptions& o, std::uint16_t port = 0) {
    StartAnswer a = start_server_cmd(state_, *runtime_, window_origin, "127.0.0.1", port, save_.string(), o);
    EXPECT_TRUE(a.ok) << a.text;
    port_ = a.bound_port;
    return a;
  }

  HttpReply get(const std::string& target, const std::vector<std::string>& headers = {}) {
    return fetch("GET", port_, target, headers);
  }

  std::unique_ptr<ServiceRuntime> runtime_ = std::make_unique<ServiceRuntime>(4, 4);
  std::shared_ptr<ServerState> state_ = make_server_state();
  std::filesystem::path root_, save_, pages_;
  std::uint16_t port_ = 0;
  LogCapture log_;
};

}  // namespace parcelora::testing
