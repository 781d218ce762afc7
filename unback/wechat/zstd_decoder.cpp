#include "unback/wechat/zstd_decoder.h"

#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "base/file_util.h"
#include "unback/wechat/wechat_words.h"

namespace tobrin::unback::wechat {
namespace {

constexpr std::uint8_t kMagic[] = {0x28, 0xB5, 0x2F, 0xFD};

std::vector<Bytes> read_dictionaries(const std::string& dir) {
  std::vector<Bytes> out;
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (!e.is_directory(ec)) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    auto bytes = read_file(f);
    if (bytes && !bytes->empty()) out.emplace_back(bytes->begin(), bytes->end());
  }
  return out;
}

}  // namespace

struct ZstdDecoder::Impl {
  std::size_t max_output;
  mutable std::mutex mu;
  ZSTD_DCtx* dctx = nullptr;
  std::map<unsigned, ZSTD_DDict*> dicts;

  ~Impl() {
    for (auto& [id, d] : dicts) ZSTD_freeDDict(d);
    ZSTD_freeDCtx(dctx);
  }
  // False when one file is not a dictionary: then none is kept.
  bool load(const std::vector<Bytes>& files) {
    for (const auto& f : files) {
      const unsigned id = ZSTD_getDictID_fromDict(f.data(), f.size());
      ZSTD_DDict* d = id == 0 ? nullptr : ZSTD_createDDict(f.data(), f.size());
      if (d == nullptr) {
        for (auto& [i, old] : dicts) ZSTD_freeDDict(old);
        dicts.clear();
        return false;
      }
      if (!dicts.emplace(id, d).second) ZSTD_freeDDict(d);
    }
    return true;
  }
  bool decode_frame(ByteView frame, Bytes& out) const {
    const unsigned id = ZSTD_getDictID_fromFrame(frame.data(), frame.size());
    ZSTD_DCtx_reset(dctx, ZSTD_reset_session_and_parameters);
    if (id != 0) {
      auto it = dicts.find(id);
      if (it == dicts.end()) return false;
      ZSTD_DCtx_refDDict(dctx, it->second);
    }
    ZSTD_inBuffer in{frame.data(), frame.size(), 0};
    Bytes chunk(ZSTD_DStreamOutSize());
    for (;;) {
      ZSTD_outBuffer o{chunk.data(), chunk.size(), 0};
      const std::size_t r = ZSTD_decompressStream(dctx, &o, &in);
      if (ZSTD_isError(r)) return false;
      if (out.size() + o.pos > max_output) return false;
      out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(o.pos));
      if (r == 0) return true;
      // Input used up while the frame wants more: it is cut short.
      if (in.pos == in.size && o.pos < o.size) return false;
    }
  }
};

ZstdDecoder::ZstdDecoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZstdDecoder::~ZstdDecoder() = default;

std::unique_ptr<ZstdDecoder> ZstdDecoder::create(const std::string& dictionary_dir, std::size_t max_output) {
  auto impl = std::make_unique<Impl>();
  impl->max_output = max_output;
  impl->dctx = ZSTD_createDCtx();
  if (!dictionary_dir.empty()) impl->load(read_dictionaries(dictionary_dir));
  return std::unique_ptr<ZstdDecoder>(new ZstdDecoder(std::move(impl)));
}

std::size_t ZstdDecoder::dictionary_count() const { return impl_->dicts.size(); }

std::optional<Bytes> ZstdDecoder::decode(ByteView value) const {
  std::lock_guard lock(impl_->mu);
  if (impl_->dctx == nullptr) return std::nullopt;
  Bytes out;
  std::size_t at = 0;
  while (at < value.size()) {
    const ByteView rest = value.subspan(at);
    const std::size_t size = ZSTD_findFrameCompressedSize(rest.data(), rest.size());
    if (ZSTD_isError(size) || size == 0) return std::nullopt;
    // Skippable frames carry no content.
    const bool skippable = rest.size() >= 4 && (load_le(rest.data(), 4) & 0xFFFFFFF0u) == 0x184D2A50u;
    if (!skippable && !impl_->decode_frame(rest.first(size), out))
      return std::nullopt;
    at += size;
  }
  return out;
}

std::string default_dictionary_dir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return (exe.parent_path() / std::string(words::kDictionaryFolder)).string();
}

const ZstdDecoder& shared_zstd_decoder() {
  static const std::unique_ptr<ZstdDecoder> decoder = ZstdDecoder::create(default_dictionary_dir());
  return *decoder;
}

ZstdDecoded zstd_decode_all(ByteView value) {
  Bytes input(value.begin(), value.end());
  if (value.size() < 4 || !std::equal(std::begin(kMagic), std::end(kMagic), value.begin()))
    return {std::move(input), false, true};
  auto decoded = shared_zstd_decoder().decode(value);
  if (!decoded || decoded->empty()) return {std::move(input), true, false};
  return {std::move(*decoded), true, true};
}

}  // namespace tobrin::unback::wechat
