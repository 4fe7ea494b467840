#include "runtime/net/OVInternetConnectionStateNotifier.h"

#include <atomic>

#include "runtime/base/OVLog.h"
#include "runtime/platform/OVConnectivity.h"

namespace ov {
namespace net {
namespace {

constexpr int32_t kNetCheckNeverConnected = 1;

std::atomic<int32_t> g_checkMode{OV_NET_AUTO};

}  // namespace

bool hasInternetConnection(const std::string& /*host*/) {
  const int32_t mode = g_checkMode.load();
  if (mode == kNetCheckNeverConnected) return false;
  if (mode != OV_NET_AUTO) {
    OV_LOG(OV_LOG_ERROR, "Unknow network check type {0} force OVNetworkCheck::OV_NET_AUTO\n", mode);
  }
  return platform::systemHasInternetConnection();
}

void setNetworkConnectionCheck(int32_t mode) {
  const int32_t previous = g_checkMode.load();
  if (previous == mode) return;
  OV_LOG(OV_LOG_INFO, "Changing netwok check type from {0} to {1}\n", previous, mode);
  g_checkMode.store(mode);
}

int32_t getNetworkConnectionCheck() { return g_checkMode.load(); }

const char* const OVInternetConnectionStateNotifier::DEFAULT_HOST = "www.example.com";

OVInternetConnectionStateNotifier::OVInternetConnectionStateNotifier(Callback callback,
                                                                     int32_t intervalMs,
                                                                     const std::string& host)
    : _callback(std::move(callback)), _host(host), _interval(intervalMs) {}

int32_t OVInternetConnectionStateNotifier::check() {
  if (!_callback && !_first) return _interval;
  const bool result = _probe ? _probe(_host) : hasInternetConnection(_host);
  if (!_first && result == _connected) return _interval;
  if (_callback) _callback(result);
  _first = false;
  _connected = result;
  return _interval;
}

}  // namespace net
}  // namespace ov
