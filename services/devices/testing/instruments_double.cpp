#include "services/devices/testing/instruments_double.h"

#include <thread>

namespace tobrin::services::devices::testing {

namespace {

class DoubleConnection final : public Instruments {
 public:
  explicit DoubleConnection(std::shared_ptr<InstrumentsDouble> d) : d_(std::move(d)) {}
  void close() override {
    std::lock_guard lock(d_->mu);
    if (!closed_) ++d_->closed;
    closed_ = true;
    d_->cv.notify_all();
  }
  Result<nlohmann::ordered_json> hardware_information(const Context&) override {
    return scripted(d_->hardware, d_->hardware_error);
  }
  Result<nlohmann::ordered_json> network_information(const Context&) override {
    return scripted(d_->network, d_->network_error);
  }
  Result<std::vector<RunningProcess>> process_list(const Context&) override {
    std::chrono::milliseconds delay;
    {
      std::lock_guard lock(d_->mu);
      delay = d_->process_list_delay;
    }
    std::this_thread::sleep_for(delay);
    std::lock_guard lock(d_->mu);
    return d_->processes;
  }
  Result<std::uint64_t> launch(const Context&, const std::string&, const LaunchOptions&) override {
    return fail("not in this double");
  }
  Result<void> kill(const Context&, std::uint64_t) override { return fail("not in this double"); }
  Result<ByteBuffer> take_screenshot(const Context& ctx) override {
    std::unique_lock lock(d_->mu);
    if (d_->hang) {
      // Until the caller gives up or the connection goes.
      ++d_->waiting;
      while (!ctx.done() && !closed_) d_->cv.wait_for(lock, std::chrono::milliseconds(5));
      --d_->waiting;
      ++d_->woken;
      if (closed_) return fail("instruments: connection closed", ErrorKind::kEndOfStream);
      TRY(ctx.check());
    }
    if (d_->screenshot_delay.count() > 0) {
      auto delay = d_->screenshot_delay;
      lock.unlock();
      std::this_thread::sleep_for(delay);
      lock.lock();
    }
    if (d_->screenshot_error) return fail(*d_->screenshot_error);
    ++d_->screenshots;
    return ByteBuffer::copy_of(as_bytes(d_->image));
  }
  Result<nlohmann::json> sysmon_system_attributes(const Context&) override {
    return scripted(d_->system_attributes, d_->attributes_error);
  }
  Result<nlohmann::json> sysmon_process_attributes(const Context&) override {
    return scripted(d_->process_attributes, d_->attributes_error);
  }

 private:
  template <class T>
  Result<T> scripted(const T& answer, const std::optional<std::string>& error) {
    std::lock_guard lock(d_->mu);
    if (error) return fail(*error);
    return answer;
  }

  std::shared_ptr<InstrumentsDouble> d_;
  bool closed_ = false;  // under d_->mu
};

}  // namespace

std::string tiny_png() {
  static const unsigned char kPng[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
      0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
      0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff,
      0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  return std::string(reinterpret_cast<const char*>(kPng), sizeof kPng);
}

InstrumentsOpener double_opener(std::shared_ptr<InstrumentsDouble> d) {
  return [d](const Context&, device::Device&) -> Result<std::unique_ptr<Instruments>> {
    std::lock_guard lock(d->mu);
    if (d->open_error) return fail(*d->open_error);
    ++d->opened;
    return std::unique_ptr<Instruments>(std::make_unique<DoubleConnection>(d));
  };
}

}  // namespace tobrin::services::devices::testing
