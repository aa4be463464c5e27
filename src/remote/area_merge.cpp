/*
 * Builds, signs and sends the area-merge report to the web service, then checks its answer.
 * ReadWebServiceOptions and ReadAreaKey take the host, fill byte, area key and credentials from
 * settings files. BuildAreaMergeRequest turns the renamed roles into a JSON document. WebCallBack
 * writes that document as the body, signs it and posts it through HttpPost, and
 * CheckAreaMergeAnswer turns any answer other than code 200 into a runtime_error. Every step
 * appends timestamped lines to the caller's log vector.
 */
#include "remote/area_merge.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "remote/http_client.h"
#include "remote/json_text.h"
#include "support/datetime.h"
#include "support/iniprofile.h"
#include "support/messages.h"

namespace razere {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kSection = "WebService";

std::string TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// The decimal text of an integer member, or "" when it is no integer.
std::string IntegerText(const Json& v) {
  // The unsigned test comes first because a value above the int64_t range is held as unsigned and
  // would not fit get<int64_t>.
  if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  return {};
}

std::string NowText() { return LogDateTimeText(NowDateTime()); }

}  // namespace

WebServiceOptions ReadWebServiceOptions(const std::filesystem::path& configFile) {
  WebServiceOptions o;
  const IniProfile ini(configFile);
  std::string host = TrimBlanks(ini.ReadString(kSection, "Host", ""));
  if (!host.empty()) o.Host = std::move(host);
  const std::optional<int32_t> fill = ParseIniInt(ini.ReadString(kSection, "FillByte", ""));
  // A missing, unparsable or out-of-range FillByte, such as 300, leaves the default in place, just
  // as a blank Host keeps the default host.
  if (fill && *fill >= 0 && *fill <= 255) o.FillByte = static_cast<uint8_t>(*fill);
  return o;
}

std::string ReadAreaKey(const std::filesystem::path& SetupFile, WebServiceCredentials* credentials, uint8_t fillByte) {
  const IniProfile ini(SetupFile);
  std::string areaKey = DecodeSetupValue(ini.ReadString(kSection, "AreaKey", ""), fillByte);
  if (credentials != nullptr) {
    credentials->SafeId = ini.ReadInt(kSection, "SafeId", 0);
    credentials->SafeKey = DecodeSetupValue(ini.ReadString(kSection, "SafeKey", ""), fillByte);
    // When credentials are asked for and SafeId or SafeKey is missing, the whole answer is empty,
    // so the caller gets no area key rather than a key it cannot sign for.
    if (credentials->SafeId <= 0 || credentials->SafeKey.empty()) return {};
  }
  return areaKey;
}

Json BuildAreaMergeRequest(std::string_view masterAreaKey, std::string_view slaveAreaKey,
                           const std::vector<RenamedRole>& roles, int32_t safeId, int64_t timestamp) {
  Json names = Json::array();
  for (const RenamedRole& r : roles) {
    // Roles without a positive id or a new name are left out of the names array.
    if (r.roleId <= 0 || r.newName.empty()) continue;
    Json entry = Json::object();
    entry["new"] = r.newName;
    entry["role_id"] = r.roleId;
    names.push_back(std::move(entry));
  }
  Json area = Json::object();
  area["key"] = std::string(slaveAreaKey);
  area["names"] = std::move(names);

  Json root = Json::object();
  root["uid"] = safeId;
  root["area_main_key"] = std::string(masterAreaKey);
  // ordered_json keeps members in the order set here, and that text is exactly what WebCallBack
  // signs.
  root["area_keys"] = Json::array({std::move(area)});
  root["timestamp"] = timestamp;
  return root;
}

int64_t RequestTimestamp(double localDateTime) {
  const std::optional<DateTimeParts> p = DecodeDateTime(localDateTime);
  if (!p) return 0;
  // Whole days since 1970-01-01 are the rounded difference of the two encoded dates. The local
  // clock fields are then added with no zone shift, so 1970-01-02 03:04:05 gives 86400 + 10800 +
  // 240 + 5 = 97445.
  const auto days = static_cast<int64_t>(std::llround(EncodeDateTime(p->year, p->month, p->day) -
                                                      EncodeDateTime(1970, 1, 1)));
  return days * 86'400 + int64_t{p->hour} * 3'600 + int64_t{p->minute} * 60 + p->second;
}

std::string LogDateTimeText(double localDateTime) {
  // A value DecodeDateTime rejects prints as default-constructed parts instead of failing.
  const DateTimeParts p = DecodeDateTime(localDateTime).value_or(DateTimeParts{});
  char text[64];
  std::snprintf(text, sizeof text, "%d/%d/%d %d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute, p.second);
  return text;
}

void WebCallBack(const Json& R, const WebServiceCredentials& credentials, const WebServiceOptions& options,
                 std::vector<std::string>& log) {
  if (credentials.SafeId <= 0 || credentials.SafeKey.empty()) {
    throw std::runtime_error(Say(Msg::WebCredentialsMissing));
  }
  HttpPostRequest request;
  request.body = WriteJsonText(R);  // pure ASCII: its UTF-8 and GBK bytes agree
  // The signature is MD5Hex of SafeKey followed by the exact body bytes, and it ends the URL after
  // the host and kAreaMergePath.
  const std::string sign = MD5Hex(credentials.SafeKey + request.body);
  request.url = "http://" + options.Host + std::string(kAreaMergePath) + sign;
  request.headers = {"Accept: application/json", "Accept-Charset: utf-8",
                     "Content-Type: application/json; charset=utf-8"};
  request.userAgent = std::string(kWebUserAgent);
  request.connectTimeoutMs = options.ConnectTimeoutMs;
  request.responseTimeoutMs = options.ResponseTimeoutMs;

  // URL and body are logged before the post, so they stay in the log when the post or the answer
  // check throws.
  log.push_back(NowText() + " URL: " + request.url);
  log.push_back(NowText() + " POST: " + request.body);

  CheckAreaMergeAnswer(HttpPost(request), log);
}

void CheckAreaMergeAnswer(const HttpAnswer& answer, std::vector<std::string>& log) {
  // HttpPost gives status 0 when no status code could be read.
  if (answer.status == 0) throw std::runtime_error(Say(Msg::WebAnswerEmpty));
  if (answer.status != 200) {
    log.push_back(NowText() + " Error: " + std::to_string(answer.status) + ") " + answer.statusText);
    throw std::runtime_error(Say(Msg::WebHttpStatus, answer.status, answer.statusText));
  }
  if (!answer.contentEncoding.empty()) {
    throw std::runtime_error(Say(Msg::WebContentEncodingUnsupported, answer.contentEncoding));
  }

  Json reply;
  try {
    reply = Json::parse(answer.body);
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(Say(Msg::WebAnswerNotJson, e.what()));
  }
  log.push_back(NowText() + " Response: " + WriteJsonText(reply));

  // A missing or non-integer code reads as 0.
  std::string code = "0";
  const Json* msg = nullptr;
  if (reply.is_object()) {
    // The code is compared as decimal text, so a string member "200" is not an integer and leaves
    // code at "0".
    if (auto it = reply.find("code"); it != reply.end() && !IntegerText(*it).empty()) code = IntegerText(*it);
    if (auto it = reply.find("msg"); it != reply.end() && it->is_string()) msg = &*it;
  }
  if (code == "200") return;
  // For example, code 500 with msg "busy" throws "busy"; the same code with an empty or absent msg
  // throws the generic unknown-code message naming 500.
  if (msg != nullptr && !msg->get_ref<const std::string&>().empty()) {
    throw std::runtime_error(msg->get<std::string>());
  }
  throw std::runtime_error(Say(Msg::WebUnknownCode, code));
}

}  // namespace razere
