/*
 * Expands a gzip file through zlib in 64 KiB steps, so memory use does not grow with the archive.
 * A guard object owns the zlib state, while the one public function feeds it input, writes what
 * comes out and tracks whether a member is still open. A failure midway leaves what was already
 * written in the destination.
 */
#include "services/powerlog/gunzip.h"

#include <fcntl.h>
#include <zlib.h>

#include <array>

#include "base/file_util.h"

namespace tobrin::services::powerlog {

namespace {

class Inflater {
 public:
  // Adding 16 to MAX_WBITS makes zlib accept gzip framing only. z_ must be zeroed by then, because
  // inflateInit2 reads its allocator fields.
  Inflater() { ok_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (ok_) inflateEnd(&z_);
  }
  // z_stream owns its state through a pointer, so a copy would free it twice.
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  bool ok() const { return ok_; }
  z_stream& z() { return z_; }

 private:
  z_stream z_{};
  bool ok_ = false;
};

}  // namespace

Result<void> gunzip_file(const std::filesystem::path& source, const std::filesystem::path& destination) {
  File in = TRY(File::open(source, O_RDONLY));
  Inflater inflater;
  if (!inflater.ok()) return fail("gunzip: the decompressor cannot start");
  z_stream& z = inflater.z();
  std::array<char, 1 << 16> in_buf{};
  std::array<char, 1 << 16> out_buf{};
  // The header is checked before the destination is touched.
  std::size_t got = TRY(in.read(in_buf.data(), in_buf.size()));
  if (got < 2 || static_cast<unsigned char>(in_buf[0]) != 0x1f || static_cast<unsigned char>(in_buf[1]) != 0x8b)
    return fail("gunzip: " + source.filename().string() + " is not gzip data", ErrorKind::kMalformed);
  File out = TRY(File::open(destination, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666));
  // True from the start, so a source cut off after its first two bytes fails below.
  bool in_member = true;
  for (;;) {
    z.next_in = reinterpret_cast<Bytef*>(in_buf.data());
    z.avail_in = static_cast<uInt>(got);
    while (z.avail_in > 0) {
      if (!in_member) {
        // A further member follows the finished one.
        if (inflateReset(&z) != Z_OK) return fail("gunzip: the decompressor cannot restart");
        in_member = true;
      }
      z.next_out = reinterpret_cast<Bytef*>(out_buf.data());
      z.avail_out = static_cast<uInt>(out_buf.size());
      int rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
        return fail("gunzip: " + source.filename().string() + ": " + (z.msg ? z.msg : "corrupt data"),
                    ErrorKind::kMalformed);
      // avail_out is the room left: 65,000 of 65,536 means 536 bytes to write.
      std::size_t produced = out_buf.size() - z.avail_out;
      if (produced > 0) TRY(out.write_all(std::string_view(out_buf.data(), produced)));
      // zlib reports the end only once the trailer's checksum and length match.
      if (rc == Z_STREAM_END) in_member = false;
      if (rc == Z_BUF_ERROR && produced == 0) break;
    }
    got = TRY(in.read(in_buf.data(), in_buf.size()));
    if (got == 0) break;
  }
  if (in_member) return fail("gunzip: " + source.filename().string() + " ends inside a member", ErrorKind::kUnexpectedEnd);
  (void)out.close();  // close errors are ignored, as for the source
  return {};
}

}  // namespace tobrin::services::powerlog
