#pragma once
// The command table driven as the framework drives it: one invocation per call, the answer
// collected from whichever worker gives it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "main/commands.h"
#include "service/runtime.h"
#include "service/state.h"

namespace parcelora {

// Collects the one answer of a call, from whichever thread it comes.
class Answer final : public fw::ReplyChannel {
public:
  void resolve_json(std::string json_text) override { set(true, std::move(json_text)); }
  void reject(std::string message) override { set(false, std::move(message)); }
  std::pair<bool, std::string> wait() {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(cv_.wait_for(lock, std::chrono::seconds(10), [&] { return done_; })) << "no answer";
    return {ok_, text_};
  }

private:
  void set(bool ok, std::string text) {
    std::lock_guard lock(mutex_);
    if (done_) return;
    ok_ = ok;
    text_ = std::move(text);
    done_ = true;
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false, ok_ = false;
  std::string text_;
};

class CommandTable : public ::testing::Test {
protected:
  CommandTable() : runtime_(std::make_shared<ServiceRuntime>(2, 2)) {
    server_state_ = make_server_state();
    server_state_->save_path.set("untouched");
    state_.manage(server_state_);
    state_.manage(runtime_);
  }
  // Answers handled or not, and the answer when handled.
  std::pair<bool, std::pair<bool, std::string>> call(const std::string& name, nlohmann::json args) {
    auto answer = std::make_shared<Answer>();
    bool handled = dispatch_command(fw::Invocation(name, std::move(args), answer, state_));
    if (!handled) return {false, {}};
    return {true, answer->wait()};
  }

  std::shared_ptr<ServiceRuntime> runtime_;
  fw::ManagedState state_;
  std::shared_ptr<ServerState> server_state_;
};

}  // namespace parcelora
