/*
 * Turns the callback-driven Paho MQTT client into calls that block until an outcome arrives or a
 * context ends. A request registers an Op and passes its address to the library; the success or
 * failure callback puts the result into the Op's channel, where Wait picks it up. Incoming
 * messages and lost connections take a separate path, through Callbacks to the functions held by
 * the client. A client comes from Create and has to Connect before it can subscribe or publish.
 */
#include "daemon/wayspan/mqtt.h"

#include <MQTTAsync.h>

#include <cstdlib>

#include "kit/env.h"
#include "kit/format.h"

namespace tv::wayspan {

// One slot is enough for the single outcome, and it keeps a result that arrives before Wait starts
// to receive. The callbacks use TrySend, so they do not block the library's thread.
struct MqttClient::Op {
  Chan<Error> done{1};
};

// Pointers to the client's members, not copies, so the function called is the one set at that
// moment.
struct MqttClient::Callbacks {
  MqttClient::MessageFn* message;
  MqttClient::LostFn* lost;
};

namespace {

void OnSuccess(void* context, MQTTAsync_successData*) {
  static_cast<MqttClient::Op*>(context)->done.TrySend(Error());
}

// Both the data and its message may be null; with no data the error reads "mqtt: failed (code 0)".
void OnFailure(void* context, MQTTAsync_failureData* data) {
  std::string why = data && data->message ? data->message : "";
  int code = data ? data->code : 0;
  static_cast<MqttClient::Op*>(context)->done.TrySend(
      why.empty() ? Errorf("mqtt: failed (code %d)", code) : Errorf("mqtt: %s", why));
}

int OnArrived(void* context, char* topic, int topicLen, MQTTAsync_message* m) {
  auto* cb = static_cast<MqttClient::Callbacks*>(context);
  // A length of zero means that the topic is an ordinary null-terminated string.
  std::string t = topicLen > 0 ? std::string(topic, topicLen) : std::string(topic);
  std::string payload(static_cast<const char*>(m->payload), m->payloadlen > 0 ? m->payloadlen : 0);
  // Topic and payload have been copied by now. Returning 1 tells the library that the message was
  // taken, which makes freeing both the callback's duty.
  MQTTAsync_freeMessage(&m);
  MQTTAsync_free(topic);
  // Runs on a library thread: waiting here for another request can hold up the very callback that
  // would complete it.
  if (*cb->message) (*cb->message)(t, payload);
  return 1;
}

void OnLost(void* context, char* cause) {
  auto* cb = static_cast<MqttClient::Callbacks*>(context);
  if (*cb->lost) (*cb->lost)(cause ? cause : "connection lost");
}

// The option wins over the environment. If both are empty, Connect passes no trust store and the
// library uses its default one, with the certificate check still on.
std::string CaBundle(const MqttOptions& o) {
  if (!o.caBundle.empty()) return o.caBundle;
  return GetEnvOr("TIVORAN_CA_BUNDLE", "");
}

}  // namespace

Result<std::unique_ptr<MqttClient>> MqttClient::Create(const MqttOptions& options) {
  std::unique_ptr<MqttClient> c(new MqttClient(options));
  MQTTAsync_createOptions create = MQTTAsync_createOptions_initializer;
  create.MQTTVersion = MQTTVERSION_3_1_1;
  MQTTAsync handle = nullptr;
  int rc = MQTTAsync_createWithOptions(&handle, options.url.c_str(), options.clientId.c_str(),
                                       MQTTCLIENT_PERSISTENCE_NONE, nullptr, &create);
  if (rc != MQTTASYNC_SUCCESS) return Errorf("mqtt: cannot create a client (%d)", rc);
  // Stored before the callbacks are set, so that the destructor destroys the handle if that step
  // fails.
  c->handle_ = handle;
  // The callbacks read the functions through the client, which outlives the handle.
  c->callbacks_.reset(new Callbacks{&c->on_message_, &c->on_lost_});
  rc = MQTTAsync_setCallbacks(handle, c->callbacks_.get(), OnLost, OnArrived, nullptr);
  if (rc != MQTTASYNC_SUCCESS) return Errorf("mqtt: cannot set the callbacks (%d)", rc);
  return c;
}

MqttClient::MqttClient(MqttOptions options) : options_(std::move(options)) {}

MqttClient::~MqttClient() {
  // Null when Create failed before it got a handle.
  if (!handle_) return;
  MQTTAsync handle = handle_;
  if (connected_) Disconnect(0);
  MQTTAsync_destroy(&handle);
}

std::shared_ptr<MqttClient::Op> MqttClient::NewOp() {
  auto op = std::make_shared<Op>();
  std::lock_guard l(mu_);
  // The client shares ownership because the library keeps only a raw pointer: a callback may still
  // come after Wait has given up on its context.
  ops_.push_back(op);
  return op;
}

Error MqttClient::Wait(const std::shared_ptr<Op>& op, int rc, const char* what,
                       const Context& ctx) {
  // A refused call brings no callback, so waiting for one would last until the context ends.
  if (rc != MQTTASYNC_SUCCESS) return Errorf("mqtt: %s refused (%d)", what, rc);
  Error err;
  auto outcome = op->done.Recv(ctx, &err);
  // The context's end stops the wait, not the request, which may still take effect.
  if (err) return err;
  return outcome ? *outcome : NewError("mqtt: no outcome");
}

Error MqttClient::Connect(const Context& ctx) {
  // Kept in a local because ssl, and through it opts, points into this string.
  const std::string ca = CaBundle(options_);
  MQTTAsync_SSLOptions ssl = MQTTAsync_SSLOptions_initializer;
  ssl.enableServerCertAuth = 1;
  ssl.verify = 1;  // the certificate must name the host
  ssl.trustStore = ca.empty() ? nullptr : ca.c_str();
  MQTTAsync_connectOptions opts = MQTTAsync_connectOptions_initializer_ws;
  opts.MQTTVersion = MQTTVERSION_3_1_1;
  opts.keepAliveInterval = options_.keepAliveSeconds;
  // The broker keeps no subscriptions between connections, so they must be made again after each
  // Connect.
  opts.cleansession = 1;
  opts.connectTimeout = options_.connectTimeoutSeconds;
  opts.automaticReconnect = 0;
  opts.ssl = &ssl;
  auto op = NewOp();
  opts.onSuccess = OnSuccess;
  opts.onFailure = OnFailure;
  opts.context = op.get();
  Error err = Wait(op, MQTTAsync_connect(handle_, &opts), "connect", ctx);
  if (!err) {
    std::lock_guard l(mu_);
    connected_ = true;
  }
  return err;
}

Error MqttClient::Subscribe(const std::string& topic, int qos, const Context& ctx) {
  MQTTAsync_responseOptions opts = MQTTAsync_responseOptions_initializer;
  auto op = NewOp();
  opts.onSuccess = OnSuccess;
  opts.onFailure = OnFailure;
  opts.context = op.get();
  return Wait(op, MQTTAsync_subscribe(handle_, topic.c_str(), qos, &opts), "subscribe", ctx);
}

Error MqttClient::Publish(const std::string& topic, const std::string& payload, int qos,
                          bool retained, const Context& ctx) {
  MQTTAsync_message msg = MQTTAsync_message_initializer;
  // The field is not const, but the library only reads the payload and makes its own copy.
  msg.payload = const_cast<char*>(payload.data());
  msg.payloadlen = static_cast<int>(payload.size());
  msg.qos = qos;
  msg.retained = retained ? 1 : 0;
  MQTTAsync_responseOptions opts = MQTTAsync_responseOptions_initializer;
  auto op = NewOp();
  opts.onSuccess = OnSuccess;
  opts.onFailure = OnFailure;
  opts.context = op.get();
  return Wait(op, MQTTAsync_sendMessage(handle_, topic.c_str(), &msg, &opts), "publish", ctx);
}

Error MqttClient::Unsubscribe(const std::string& topic, const Context& ctx) {
  MQTTAsync_responseOptions opts = MQTTAsync_responseOptions_initializer;
  auto op = NewOp();
  opts.onSuccess = OnSuccess;
  opts.onFailure = OnFailure;
  opts.context = op.get();
  return Wait(op, MQTTAsync_unsubscribe(handle_, topic.c_str(), &opts), "unsubscribe", ctx);
}

void MqttClient::Disconnect(int quiesceMs) {
  {
    std::lock_guard l(mu_);
    if (!connected_) return;
    // Cleared before the request, so a second call, or the destructor after an explicit
    // Disconnect, returns at once.
    connected_ = false;
  }
  MQTTAsync_disconnectOptions opts = MQTTAsync_disconnectOptions_initializer;
  opts.timeout = quiesceMs;
  auto op = NewOp();
  opts.onSuccess = [](void* context, MQTTAsync_successData*) {
    static_cast<Op*>(context)->done.TrySend(Error());
  };
  opts.onFailure = [](void* context, MQTTAsync_failureData*) {
    // A failure also counts as done: the outcome only wakes the wait below.
    static_cast<Op*>(context)->done.TrySend(Error());
  };
  opts.context = op.get();
  if (MQTTAsync_disconnect(handle_, &opts) != MQTTASYNC_SUCCESS) return;
  // The disconnect ends within its quiesce time; a little more for the broker's side.
  auto [ctx, cancel] =
      WithTimeout(Context::Background(), std::chrono::milliseconds(quiesceMs + 2000));
  // Bounded at quiesceMs plus two seconds, so the destructor's Disconnect(0) waits at most about 2
  // s here.
  op->done.Recv(ctx);
  cancel();
}

}  // namespace tv::wayspan
