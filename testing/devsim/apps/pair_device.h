// A Device whose every dial opens a socket pair and serves the far end with
// `serve` on a thread of its own (test-only). The names dialled are recorded.
// Clients must be closed before the PairDevice goes (the destructor joins).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/net.h"
#include "device/manager.h"
#include "device/service_conn.h"

namespace tobrin::devsim::apps {

class PairDevice {
 public:
  explicit PairDevice(std::function<void(Stream&)> serve) : state_(std::make_shared<State>()) {
    state_->serve = std::move(serve);
    device.set_dial_func([st = state_](const Context&, const device::Device&, const std::string& service,
                                       device::TunnelPtr) -> Result<device::ServiceConnPtr> {
      auto [a, b] = TRY(net::socket_pair());
      std::lock_guard lock(st->mu);
      st->dialled.push_back(service);
      st->threads.emplace_back([st, far = std::shared_ptr<net::FdStream>(std::move(b))] {
        st->serve(*far);
        far->close();
      });
      return device::new_service_conn(std::move(a));
    });
  }
  ~PairDevice() {
    std::vector<std::jthread> threads;
    {
      std::lock_guard lock(state_->mu);
      threads.swap(state_->threads);
    }
    for (auto& t : threads) t.join();
  }
  std::vector<std::string> dialled() const {
    std::lock_guard lock(state_->mu);
    return state_->dialled;
  }

  device::Device device;

 private:
  struct State {
    std::function<void(Stream&)> serve;
    std::mutex mu;
    std::vector<std::string> dialled;
    std::vector<std::jthread> threads;
  };
  std::shared_ptr<State> state_;
};

}  // namespace tobrin::devsim::apps
