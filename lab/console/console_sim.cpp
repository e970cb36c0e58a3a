#include "lab/console/console_sim.h"

#include <cstdio>

#include "daemon/https/client.h"
#include "daemon/wayspan/frames.h"
#include "daemon/wayspan/mqtt.h"
#include "daemon/wayspan/secret.h"
#include "daemon/wayspan/sigv4.h"
#include "kit/format.h"
#include "kit/strings.h"
#include "kit/waitgroup.h"
#include "peer-link/utils/token.h"

namespace tv::lab {
namespace {

struct Registered {
  aws::AWSCredentials credentials;
  static constexpr auto JsonFields() {
    return std::make_tuple(json::Field("credentials", &Registered::credentials));
  }
};

struct Relayed {
  std::string requestId, token;
  json::Value payload;
  static constexpr auto JsonFields() {
    using json::Field;
    return std::make_tuple(Field("requestId", &Relayed::requestId), Field("token", &Relayed::token),
                           Field("payload", &Relayed::payload));
  }
};

struct Message {
  std::string topic, payload;
};

// The reply topic of a request topic: "client/I/device/D/vcp4/R" -> "client/I/D/vcp4/R".
std::string ReplyTopicOf(const std::string& requestTopic) {
  auto parts = Split(requestTopic, '/');
  if (parts.size() != 6 || parts[2] != "device") return "";
  return wayspan::ReplyTopic(std::string(parts[1]), std::string(parts[3]), std::string(parts[5]));
}

std::string Str(const json::Value* v) {
  return v && v->IsString() ? v->Text() : "";
}

}  // namespace

Result<std::string> ReplyPayload(const std::string& mode, const std::string& requestId,
                                 const std::string& secret) {
  using namespace wayspan;
  MQTTHeader header{
      "POST", std::string(kAccessRequestPath), requestId, "httpResponse", {"application/json"}};
  auto token = peerlink::utils::SecretToToken(secret);
  Body body{secret, token ? *token : ""};
  if (mode == "wrong-type") {
    auto b = Deflate(json::Encode(body));
    if (!b) return b.error();
    return EncodeFrame(kBodyFrameType, kBodyFrameFormat, true, *b);
  }
  if (mode == "uncompressed") {
    auto h = Deflate(json::Encode(header));
    if (!h) return h.error();
    return EncodeFrame(kHeaderFrameType, kHeaderFrameFormat, true, *h) +
           EncodeFrame(kBodyFrameType, kBodyFrameFormat, false, json::Encode(body));
  }
  if (mode == "oversized") {
    auto h = Deflate(json::Encode(header));
    if (!h) return h.error();
    return EncodeFrame(kHeaderFrameType, kHeaderFrameFormat, true, *h) +
           EncodeFrame(kBodyFrameType, kBodyFrameFormat, false,
                       std::string(kMaxMessagePayload + 1024, ' ') + json::Encode(body));
  }
  return EncodeMessage(header, body);
}

struct ConsoleSim::Impl {
  ConsoleSimOptions o;
  std::atomic<int>* answered;
  std::unique_ptr<https::Client> http;
  std::unique_ptr<wayspan::MqttClient> mqtt;
  Chan<Message> work{64};
  Context ctx = Context::Background();
  CancelFunc cancel;
  WaitGroup wg;

  Result<https::Response> Call(const std::string& method, const std::string& path,
                               const std::string& body, Duration limit) {
    auto [c, done] = WithTimeout(ctx, limit);
    auto r = http->Do(
        c, https::Request{method, o.cloud + path, {{"Content-Type", "application/json"}}, body});
    done();
    return r;
  }

  Result<aws::AWSCredentials> Register() {
    json::Value ice;
    if (auto parsed = json::Parse(o.iceJson)) ice = *parsed;
    std::string location = R"({"lat":46.05,"long":14.51})";
    std::string controllers =
        R"([{"name":"network","isInstalled":true,"isRunning":true,"isConfigured":true}])";
    std::string spec =
        Sprintf(R"({"deviceId":%s,"secret":%s,"invitations":%s,"accounts":%s,"owner":%t,)"
                R"("registrationTimestamp":%d,"live":true,"pollsBeforeAnswer":%d,"ice":%s,)"
                R"("metadata":{"consoleType":%s,"name":%s,"location":%s,"wanIp":%s},)"
                R"("reported":{"name":%s,"ip":%s,"hardware":{"shortname":%s},"location":%s,)"
                R"("state":"connected","features":{"wayspan":true},"controllers":%s}})",
                json::Encode(o.deviceId), json::Encode(o.secret), json::Encode(o.invitations),
                json::Encode(o.accounts), o.owner, o.registrationTimestamp, o.pollsBeforeAnswer,
                json::Encode(ice), json::Encode(o.model), json::Encode(o.name), location,
                json::Encode(o.wanIp), json::Encode(o.name), json::Encode(o.wanIp),
                json::Encode(o.model), location, controllers);
    auto r = Call("POST", "/_console/register", spec, std::chrono::seconds(10));
    if (!r) return r.error();
    if (r->status != 200) return Errorf("register: HTTP %d", r->status);
    Registered reg;
    if (Error e = json::Decode(r->body, reg)) return e;
    return reg.credentials;
  }

  // The answer of a relayed request, as the console gives it.
  std::string Answer(const Relayed& req) {
    std::string kind = Str(req.payload.Find("request_type"));
    if (kind == "REQUEST_ACCESS") {
      auto token = peerlink::utils::SecretToToken(o.secret);
      return Sprintf(R"({"token":%s,"secret":%s,"response_type":"ACCESS_GRANTED"})",
                     json::Encode(token ? *token : ""), json::Encode(o.secret));
    }
    if (kind == "GET_ICE_CONFIGURATION")
      return Sprintf(R"({"ice_configuration":%s,"response_type":"ICE_CONFIGURATION"})", o.iceJson);
    if (kind == "CONNECT")
      return R"({"response_type":"CONNECT_RESPONSE","dns_addrs":["198.18.100.1"],)"
             R"("client_ip":"198.18.100.2","server_info":{)"
             R"("wg_pub_key":"xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=","udp_echo_port":8008,)"
             R"("udp_echo_addr":"198.18.100.1","tunnel_addr":"198.18.100.3","tunnel_mask":24,)"
             R"("peer_desc":{"candidates":[],"is_master":true}}})";
    return Sprintf(R"({"response_type":%s})", json::Encode(kind + "_DONE"));
  }

  void RelayLoop() {
    while (!ctx.Err()) {
      auto r = Call("GET", "/_console/next?device=" + QueryEscape(o.deviceId) + "&wait=2", "",
                    std::chrono::seconds(10));
      if (!r || (r->status != 200 && r->status != 204)) {
        if (Sleep(ctx, std::chrono::milliseconds(200))) return;  // cancelled: the simulator ends
        continue;
      }
      if (r->status == 204) continue;
      Relayed req;
      if (json::Decode(r->body, req)) continue;
      (void)Call("POST", "/_console/answer/" + PathSegmentEscape(req.requestId), Answer(req),
                 std::chrono::seconds(10));
    }
  }

  void MqttLoop() {
    while (auto m = work.Recv()) {
      auto parts = Split(m->topic, '/');
      std::string replyTopic = ReplyTopicOf(m->topic);
      if (replyTopic.empty() || o.mqttMode == "silent") continue;
      std::string requestId(parts.back());
      auto payload = ReplyPayload(o.mqttMode, requestId, o.secret);
      if (!payload) continue;
      auto [c, done] = WithTimeout(ctx, std::chrono::seconds(10));
      if (o.mqttMode == "wrong-topic") {
        // A stray reply on a sibling topic first: never the client's.
        auto stray = ReplyPayload("wrong-type", requestId, o.secret);
        std::string sibling = replyTopic.substr(0, replyTopic.rfind('/') + 1) + "stray";
        if (stray) (void)mqtt->Publish(sibling, *stray, 0, false, c);
      }
      if (o.mqttMode == "duplicate") {
        auto other = ReplyPayload("normal", requestId, "dup-" + o.secret);
        (void)mqtt->Publish(replyTopic, *payload, 0, false, c);
        if (other) (void)mqtt->Publish(replyTopic, *other, 0, false, c);
      } else {
        (void)mqtt->Publish(replyTopic, *payload, 0, false, c);
      }
      done();
      answered->fetch_add(1);
      std::fprintf(stderr, "answered %s\n", m->topic.c_str());
    }
  }
};

ConsoleSim::ConsoleSim(ConsoleSimOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->o = std::move(options);
  impl_->answered = &answered_;
  https::Options h;
  h.ca_bundle = impl_->o.caBundle;
  h.timeout = std::chrono::seconds(40);
  impl_->http = std::make_unique<https::Client>(h);
  auto [ctx, cancel] = WithCancel(Context::Background());
  impl_->ctx = ctx;
  impl_->cancel = cancel;
}

ConsoleSim::~ConsoleSim() {
  Stop();
}

Error ConsoleSim::Start() {
  Impl& s = *impl_;
  auto creds = s.Register();
  if (!creds) return Wrap(creds.error(), "console: " + creds.error().Message());
  wayspan::MqttOptions m;
  m.url = wayspan::AwsIotWsUrl(s.o.iotHost, *creds, SystemClock().Now());
  m.clientId = "console-" + s.o.deviceId;
  m.caBundle = s.o.caBundle;
  m.keepAliveSeconds = 30;
  auto client = wayspan::MqttClient::Create(m);
  if (!client) return client.error();
  s.mqtt = std::move(*client);
  Chan<Message> work = s.work;
  s.mqtt->OnMessage([work](const std::string& topic, const std::string& payload) {
    work.TrySend(Message{topic, payload});
  });
  auto [c, done] = WithTimeout(s.ctx, std::chrono::seconds(15));
  Error e = s.mqtt->Connect(c);
  if (!e) e = s.mqtt->Subscribe("client/+/device/" + s.o.deviceId + "/vcp4/+", 0, c);
  done();
  if (e) return Wrap(e, "console: " + e.Message());
  s.wg.Go([&s] { s.RelayLoop(); });
  s.wg.Go([&s] { s.MqttLoop(); });
  return {};
}

void ConsoleSim::Stop() {
  if (!impl_) return;
  impl_->cancel();
  impl_->work.Close();
  impl_->wg.Wait();
  impl_->mqtt.reset();
}

}  // namespace tv::lab
