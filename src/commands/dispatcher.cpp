/*
 * Routes a page's call to the command registered under its name. A plugin key's grant is settled
 * first, then the command is looked up, then its argument table is checked, and the first stage
 * that fails answers with an error and ends the call. A Sync body then runs on the caller's
 * thread, an Async one goes through the spawner, and from there the reply belongs to the body. The
 * table has no lock, so adding and dispatching must not overlap on different threads.
 */
#include "commands/dispatcher.h"

namespace tivoran::shell {
namespace {

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
      // Bytes that are not UTF-8 are replaced here, since a plain dump() throws on them and the
      // page would get no error text.
      return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "unknown value";
  }
}

bool matches(const Json& v, ArgType type) {
  switch (type) {
    case ArgType::Text:
      return v.is_string();
    case ArgType::Boolean:
      return v.is_boolean();
    case ArgType::OptionalText:
      return v.is_string() || v.is_null();
    case ArgType::Integer:
      // Covers signed and unsigned integers, but not 5.0, which is a float to the JSON reader.
      return v.is_number_integer();
    case ArgType::Object:
      return v.is_object();
    case ArgType::OptionalObject:
      return v.is_object() || v.is_null();
    case ArgType::Any:
      return true;
  }
  return false;
}

}  // namespace

// A true where Integer is expected gives "invalid type: boolean `true`, expected i64".
std::string typeMismatch(const Json& value, ArgType expected) {
  const char* want = "a string";
  if (expected == ArgType::Boolean) want = "a boolean";
  if (expected == ArgType::Integer) want = "i64";
  if (expected == ArgType::Object || expected == ArgType::OptionalObject) want = "a map";
  return "invalid type: " + describe(value) + ", expected " + want;
}

Dispatcher::Dispatcher(Spawner spawner) : spawner_(std::move(spawner)) {
  // Calling an empty std::function throws, so a dispatcher made without a spawner gets one that
  // runs the task inline.
  if (!spawner_) spawner_ = [](std::function<void()> task) { task(); };
}

void Dispatcher::add(std::string name, Command command) {
  commands_[std::move(name)] = std::move(command);
}

bool Dispatcher::has(const std::string& name) const {
  return commands_.count(name) != 0;
}

std::string Dispatcher::checkArgs(const Invocation& inv, const std::vector<ArgSpec>& args) {
  for (const ArgSpec& spec : args) {
    auto fail = [&](const std::string& reason) {
      return "invalid args `" + spec.key + "` for command `" + inv.command + "`: " + reason;
    };
    // Tested inside the loop, so a command with an empty argument table still accepts a bytes
    // payload.
    if (inv.bytesPayload) {
      return fail("command " + inv.command + " expected a value for key " + spec.key +
                  " but the IPC call used a bytes payload");
    }
    const Json* value = nullptr;
    if (inv.args.is_object()) {
      auto it = inv.args.find(spec.key);
      if (it != inv.args.end()) value = &*it;
    }
    if (value == nullptr) {
      // absent means none
      if (spec.type == ArgType::OptionalText || spec.type == ArgType::OptionalObject ||
          spec.type == ArgType::Any)
        continue;
      return fail("command " + inv.command + " missing required key " + spec.key);
    }
    if (!matches(*value, spec.type)) return fail(typeMismatch(*value, spec.type));
  }
  return {};
}

void Dispatcher::dispatch(const Invocation& invocation, Reply reply) const {
  Invocation inv = invocation;
  // The framework's check comes before anything of the command runs, its arguments included.
  if (inv.command.rfind("plugin:", 0) == 0) {
    if (capabilities_ != nullptr) inv.grant = capabilities_->check(inv.window, inv.command);
    if (!inv.grant.granted) {
      reply(Answer::error(permissions::notAllowed(inv.command, inv.window)));
      return;
    }
  }
  // Comes after the grant check, so an ungranted plugin key gets the not-allowed text even when no
  // such command exists.
  auto it = commands_.find(inv.command);
  if (it == commands_.end()) {
    reply(Answer::error("Command " + inv.command + " not found"));
    return;
  }
  const Command& command = it->second;
  if (std::string error = checkArgs(inv, command.args); !error.empty()) {
    reply(Answer::error(std::move(error)));
    return;
  }
  if (command.mode == Mode::Sync) {
    command.body(inv, std::move(reply));
    return;
  }
  // The task owns copies of the body and the invocation, because the caller's object may be gone
  // when a worker gets to it. The lambda is mutable so that the reply can be moved out.
  spawner_([body = command.body, inv = std::move(inv), reply = std::move(reply)]() mutable {
    body(inv, std::move(reply));
  });
}

}  // namespace tivoran::shell
