#pragma once
// One command call of a page: its name, its argument object and the channel of its answer.
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace parcelora::fw {

// Where a call's answer goes. send() may be called from any thread, once; later calls are dropped.
class ReplyChannel {
public:
  virtual ~ReplyChannel() = default;
  virtual void resolve_json(std::string json_text) = 0;
  virtual void reject(std::string message) = 0;
};

// Shared values the application holds for its commands, one per type.
class ManagedState {
public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    values_[typeid(T)] = std::move(value);
  }
  template <class T>
  std::shared_ptr<T> get() const {
    auto it = values_.find(typeid(T));
    return it == values_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

// A missing or mistyped argument: the call is refused with this text before the body runs.
class ArgumentError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Invocation {
public:
  Invocation(std::string command, nlohmann::json args, std::shared_ptr<ReplyChannel> reply,
             const ManagedState& state)
      : command_(std::move(command)), args_(std::move(args)), reply_(std::move(reply)), state_(&state) {}

  const std::string& command() const { return command_; }
  const nlohmann::json& args() const { return args_; }
  template <class T>
  std::shared_ptr<T> state() const {
    return state_->get<T>();
  }

  void resolve(const nlohmann::json& answer) const;
  void resolve_json(std::string json_text) const { reply_->resolve_json(std::move(json_text)); }
  void reject(std::string message) const { reply_->reject(std::move(message)); }

  // Typed arguments; each throws ArgumentError when the member is missing or of another type.
  std::string string_arg(const char* key) const;
  std::uint16_t u16_arg(const char* key) const;
  bool bool_arg_or(const char* key, bool fallback) const;

private:
  std::string command_;
  nlohmann::json args_;
  std::shared_ptr<ReplyChannel> reply_;
  const ManagedState* state_;
};

// Text of the refusal of a command name that nothing handles.
std::string command_not_found_message(const std::string& command);

}  // namespace parcelora::fw
