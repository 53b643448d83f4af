#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "main/commands.h"
#include "service/state.h"

namespace parcelora {
namespace {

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
  CommandTable() : runtime_(2, 2) {
    server_state_ = make_server_state();
    server_state_->save_path.set("untouched");
    state_.manage(server_state_);
  }
  // Answers handled or not, and the answer when handled.
  std::pair<bool, std::pair<bool, std::string>> call(const std::string& name, nlohmann::json args) {
    auto answer = std::make_shared<Answer>();
    bool handled = dispatch_command(fw::Invocation(name, std::move(args), answer, runtime_, state_));
    if (!handled) return {false, {}};
    return {true, answer->wait()};
  }

  ServiceRuntime runtime_;
  fw::ManagedState state_;
  std::shared_ptr<ServerState> server_state_;
};

TEST_F(CommandTable, NamesMatchExactly) {
  for (const char* name : {"Open_File", "open_file ", "GET_LOCAL_IPS", "start_server", "", "event_listen"})
    EXPECT_FALSE(call(name, nlohmann::json::object()).first) << name;
}

TEST_F(CommandTable, ArgumentsAreCheckedBeforeTheBody) {
  using nlohmann::json;
  struct Case {
    const char* command;
    json args;
    const char* member;
  };
  const json ok_start = {{"ip", "127.0.0.1"}, {"port", 8080}, {"savePath", "/tmp"}};
  auto without = [&](const char* key) {
    json j = ok_start;
    j.erase(key);
    return j;
  };
  auto with = [&](const char* key, json value) {
    json j = ok_start;
    j[key] = std::move(value);
    return j;
  };
  const Case cases[] = {
      {"open_file", json::object(), "path"},
      {"open_file", {{"path", 5}}, "path"},
      {"open_folder", {{"path", nullptr}}, "path"},
      {"open_folder", json::array(), "path"},
      {"start_server_cmd", without("port"), "port"},
      {"start_server_cmd", with("port", 70000), "port"},
      {"start_server_cmd", with("port", 65536), "port"},
      {"start_server_cmd", with("port", -1), "port"},
      {"start_server_cmd", with("port", "8080"), "port"},
      {"start_server_cmd", with("port", 80.5), "port"},
      {"start_server_cmd", with("port", true), "port"},
      {"start_server_cmd", without("ip"), "ip"},
      {"start_server_cmd", with("ip", 127), "ip"},
      {"start_server_cmd", without("savePath"), "savePath"},
      {"start_server_cmd", with("savePath", json::array()), "savePath"},
  };
  for (const Case& c : cases) {
    auto [handled, answer] = call(c.command, c.args);
    EXPECT_TRUE(handled) << c.command;
    EXPECT_FALSE(answer.first) << c.command << " " << c.args.dump();
    EXPECT_NE(answer.second.find(std::string("\"") + c.member + "\""), std::string::npos) << answer.second;
  }
  EXPECT_EQ(server_state_->save_path.get(), "untouched");  // no start step ran
}

TEST_F(CommandTable, CommandsWithoutArgumentsIgnoreExtraMembers) {
  auto [handled, answer] = call("get_local_ips", {{"unused", 1}, {"port", "x"}});
  EXPECT_TRUE(handled);
  EXPECT_TRUE(answer.first);
  EXPECT_EQ(answer.second.front(), '[');

  auto [handled2, downloads] = call("get_downloads_dir", {{"path", 3}});
  EXPECT_TRUE(handled2);
  EXPECT_TRUE(downloads.first);
  EXPECT_TRUE(nlohmann::json::parse(downloads.second).is_string());
}

TEST_F(CommandTable, BodiesRunOnTheWorkers) {
  // Many calls at once all complete; the dispatcher itself never waits for a body.
  std::vector<std::shared_ptr<Answer>> answers;
  for (int i = 0; i < 32; ++i) {
    answers.push_back(std::make_shared<Answer>());
    ASSERT_TRUE(dispatch_command(fw::Invocation("get_local_ips", nlohmann::json::object(), answers.back(), runtime_, state_)));
  }
  for (auto& a : answers) EXPECT_TRUE(a->wait().first);
}

}  // namespace
}  // namespace parcelora
