// Named-command dispatcher: matches the command name, reads the typed arguments in the
// table's order and runs the body. Every invocation gets exactly one answer, except a
// body that ends the process.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "permissions/capabilities.h"

namespace tivoran::shell {

using Json = nlohmann::json;

// One answer to the page: a result (any JSON value) or an error text.
struct Answer {
  bool ok = true;
  Json value;  // the result, or the error text as a JSON string

  static Answer result(Json v) { return {true, std::move(v)}; }
  static Answer error(std::string text) { return {false, Json(std::move(text))}; }
};

// Delivers the answer; may be called from any thread, exactly once.
using Reply = std::function<void(Answer)>;

struct Invocation {
  Invocation() = default;
  Invocation(std::string command, Json args, bool bytesPayload, std::string window)
      : command(std::move(command)),
        args(std::move(args)),
        bytesPayload(bytesPayload),
        window(std::move(window)) {}

  std::string command;
  Json args = Json::object();  // the arguments object as the page sent it
  bool bytesPayload = false;   // the page sent raw bytes instead of a JSON object
  std::string window;          // label of the invoking window
  // For a "plugin:" key: the grants of the key to the window, filled in by the dispatcher.
  permissions::Decision grant;
};

// OptionalText, OptionalObject and Any may be absent; the optional ones may also be null.
enum class ArgType { Text, Boolean, OptionalText, Integer, Object, OptionalObject, Any };
struct ArgSpec {
  std::string key;
  ArgType type;
};

enum class Mode { Sync, Async };

// A body gets the invocation whose arguments passed the checks.
using Body = std::function<void(const Invocation&, Reply)>;

struct Command {
  Mode mode = Mode::Sync;
  std::vector<ArgSpec> args;
  Body body;
};

// Runs an async body on a worker; the default runs it inline.
using Spawner = std::function<void(std::function<void()>)>;

class Dispatcher {
 public:
  explicit Dispatcher(Spawner spawner = {});

  // Keys beginning "plugin:" are refused unless these grant them to the invoking window;
  // without a set, every plugin key is refused.
  void setCapabilities(const permissions::Capabilities* capabilities) {
    capabilities_ = capabilities;
  }

  // Adds or replaces a command.
  void add(std::string name, Command command);
  bool has(const std::string& name) const;

  void dispatch(const Invocation& invocation, Reply reply) const;

  // The error text of the first argument that fails, empty when all pass.
  static std::string checkArgs(const Invocation& invocation, const std::vector<ArgSpec>& args);

 private:
  Spawner spawner_;
  const permissions::Capabilities* capabilities_ = nullptr;
  std::map<std::string, Command, std::less<>> commands_;
};

// How the JSON reader describes a value of the wrong type, e.g.
// "invalid type: integer `5`, expected a string".
std::string typeMismatch(const Json& value, ArgType expected);

}  // namespace tivoran::shell
