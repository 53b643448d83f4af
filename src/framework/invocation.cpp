/*
 * Reads typed arguments out of a call's JSON and sends its answer to the reply channel. The
 * readers share one lookup, which yields null for an absent member, and one thrower, whose text
 * names the command, the key and the expected form.
 */
#include "framework/invocation.h"

namespace parcelora::fw {

namespace {
// Arguments that are not an object count as having no members, so required readers throw and
// bool_arg_or falls back.
const nlohmann::json* member(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

[[noreturn]] void fail(const std::string& command, const char* key, const char* expected) {
  throw ArgumentError("command " + command + ": argument \"" + key + "\" must be " + expected);
}
}  // namespace

void Invocation::resolve(const nlohmann::json& answer) const {
  // With the replace handler, invalid UTF-8 in an answer becomes U+FFFD; the default handler would
  // throw.
  reply_->resolve_json(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string Invocation::string_arg(const char* key) const {
  const nlohmann::json* v = member(args_, key);
  if (!v || !v->is_string()) fail(command_, key, "a text");
  return v->get<std::string>();
}

std::uint16_t Invocation::u16_arg(const char* key) const {
  const nlohmann::json* v = member(args_, key);
  if (v && v->is_number_unsigned() && v->get<std::uint64_t>() <= 65535) return v->get<std::uint16_t>();
  // Parsed 8080 is stored unsigned and passes the test above; this one takes signed values set by
  // code. -1, 70000 and 80.0 fail both.
  if (v && v->is_number_integer() && v->get<std::int64_t>() >= 0 && v->get<std::int64_t>() <= 65535)
    return static_cast<std::uint16_t>(v->get<std::int64_t>());
  fail(command_, key, "a whole number from 0 to 65535");
}

bool Invocation::bool_arg_or(const char* key, bool fallback) const {
  const nlohmann::json* v = member(args_, key);
  if (!v || v->is_null()) return fallback;
  if (!v->is_boolean()) fail(command_, key, "true or false");
  return v->get<bool>();
}

std::string command_not_found_message(const std::string& command) {
  return "command " + command + " not found";
}

}  // namespace parcelora::fw
