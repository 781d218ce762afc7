// A service client of type C talking to one simulated service over a socket
// pair, the service running on its own thread (test-only).
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "base/net.h"
#include "base/result.h"

namespace tobrin::devsim::services {

template <class C>
class SimConnection {
 public:
  explicit SimConnection(std::function<void(Stream&)> serve) {
    auto [a, b] = MUST(net::socket_pair());
    server_end_ = std::move(b);
    server_ = std::jthread([this, serve = std::move(serve)] {
      serve(*server_end_);
      server_end_->close();
    });
    client = std::make_unique<C>(std::move(a));
  }
  ~SimConnection() {
    if (client) client->close();
    client.reset();
    server_.join();
  }
  std::unique_ptr<C> client;

 private:
  std::unique_ptr<net::FdStream> server_end_;
  std::jthread server_;
};

}  // namespace tobrin::devsim::services
