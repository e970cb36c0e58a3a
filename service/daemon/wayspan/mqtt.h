// A small MQTT 3.1.1 client over a secure WebSocket (Paho C underneath): connect, subscribe,
// publish, unsubscribe and disconnect, each waited for with a context. Received messages and a
// lost connection are handed to callbacks that run on the client's own thread and must not
// block.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kit/context.h"
#include "kit/error.h"

namespace tv::wayspan {

struct MqttOptions {
  std::string url;       // "wss://host/mqtt?..."
  std::string clientId;  // the MQTT client identifier
  // CA bundle that verifies the broker; empty: TIVORAN_CA_BUNDLE when set, else the system's.
  std::string caBundle;
  int keepAliveSeconds = 2;
  int connectTimeoutSeconds = 30;
};

class MqttClient {
 public:
  using MessageFn = std::function<void(const std::string& topic, const std::string& payload)>;
  using LostFn = std::function<void(const std::string& cause)>;

  // No connection is made yet. Fails when the URL is not one the client takes.
  static Result<std::unique_ptr<MqttClient>> Create(const MqttOptions& options);
  // Disconnects (if connected) and releases the client; no callback runs after it.
  ~MqttClient();
  MqttClient(const MqttClient&) = delete;
  MqttClient& operator=(const MqttClient&) = delete;

  // Set before Connect.
  void OnMessage(MessageFn fn) { on_message_ = std::move(fn); }
  void OnConnectionLost(LostFn fn) { on_lost_ = std::move(fn); }

  // Each waits for the broker's outcome or the end of `ctx`.
  Error Connect(const Context& ctx);
  Error Subscribe(const std::string& topic, int qos, const Context& ctx);
  Error Publish(const std::string& topic, const std::string& payload, int qos, bool retained,
                const Context& ctx);
  Error Unsubscribe(const std::string& topic, const Context& ctx);
  // Ends the connection, letting work in flight finish for up to `quiesceMs`.
  void Disconnect(int quiesceMs);

  struct Op;
  struct Callbacks;

 private:
  explicit MqttClient(MqttOptions options);
  std::shared_ptr<Op> NewOp();
  Error Wait(const std::shared_ptr<Op>& op, int rc, const char* what, const Context& ctx);

  MqttOptions options_;
  void* handle_ = nullptr;  // MQTTAsync
  MessageFn on_message_;
  LostFn on_lost_;
  std::unique_ptr<Callbacks> callbacks_;
  std::mutex mu_;
  // Operations whose callbacks may still come: they live as long as the client.
  std::vector<std::shared_ptr<Op>> ops_;
  bool connected_ = false;
};

}  // namespace tv::wayspan
