#include <gtest/gtest.h>

#include <unistd.h>

#include "command_table.h"

namespace parcelora {
namespace {

// An unknown name gets no reply, so call returns without waiting. "event_listen" is granted to the
// window, yet this table does not handle it.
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

  // The folder depends on the machine, so the test asks for a JSON string and not for a certain
  // value.
  auto [handled2, downloads] = call("get_downloads_dir", {{"path", 3}});
  EXPECT_TRUE(handled2);
  EXPECT_TRUE(downloads.first);
  EXPECT_TRUE(nlohmann::json::parse(downloads.second).is_string());
}

TEST_F(CommandTable, StartAndStopTheService) {
  char tmpl[] = "/tmp/parcelora-save-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string save = tmpl;

  // The start command's own error is the rejection text.
  auto [handled, refused] = call("start_server_cmd", {{"ip", "127.0.0.1"}, {"port", 0}, {"savePath", save + "/missing"}});
  EXPECT_TRUE(handled);
  EXPECT_FALSE(refused.first);
  EXPECT_NE(refused.second.find(save + "/missing"), std::string::npos) << refused.second;

  // Port 0 lets the system pick a free port, so the test does not clash with one already in use.
  auto [handled2, started] = call("start_server_cmd", {{"ip", "127.0.0.1"}, {"port", 0}, {"savePath", save}, {"state", 1}});
  EXPECT_TRUE(handled2);
  EXPECT_TRUE(started.first) << started.second;
  EXPECT_TRUE(nlohmann::json::parse(started.second).is_string());
  EXPECT_EQ(server_state_->save_path.get(), save);  // the managed state, not the page's "state"
  // The sender is present after a successful start and gone again after the stop below.
  EXPECT_TRUE(server_state_->shutdown_sender.get());

  auto [handled3, stopped] = call("stop_server_cmd", nlohmann::json::object());
  EXPECT_TRUE(handled3);
  EXPECT_EQ(stopped, std::make_pair(true, std::string("null")));
  EXPECT_FALSE(server_state_->shutdown_sender.get());
  rmdir(save.c_str());
}

TEST_F(CommandTable, BodiesRunOnTheWorkers) {
  // Many calls at once all complete; the dispatcher itself never waits for a body.
  std::vector<std::shared_ptr<Answer>> answers;
  for (int i = 0; i < 32; ++i) {
    answers.push_back(std::make_shared<Answer>());
    ASSERT_TRUE(dispatch_command(fw::Invocation("get_local_ips", nlohmann::json::object(), answers.back(), state_)));
  }
  for (auto& a : answers) EXPECT_TRUE(a->wait().first);
}

}  // namespace
}  // namespace parcelora
