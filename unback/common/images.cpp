#include "unback/common/images.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <jpeglib.h>
#include <png.h>
#include <libheif/heif.h>

#include <fmt/format.h>

namespace tobrin::unback::common {
namespace {

Error heif_failure(const char* step, const heif_error& e) {
  return Error(fmt::format("heic: {}: {}", step, e.message ? e.message : "failed"));
}

struct JpegFailure {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void jpeg_fail(j_common_ptr info) {
  auto* failure = reinterpret_cast<JpegFailure*>(info->err);
  (*info->err->format_message)(info, failure->message);
  std::longjmp(failure->jump, 1);
}

// Only plain locals here: a failure leaves through longjmp.
bool compress(const RgbImage& image, int quality, unsigned char** out, unsigned long* out_size, char* message) {
  jpeg_compress_struct info;
  JpegFailure failure;
  info.err = jpeg_std_error(&failure.base);
  failure.base.error_exit = jpeg_fail;
  failure.message[0] = '\0';
  if (setjmp(failure.jump)) {
    std::strncpy(message, failure.message, JMSG_LENGTH_MAX);
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, out, out_size);
  info.image_width = static_cast<JDIMENSION>(image.width);
  info.image_height = static_cast<JDIMENSION>(image.height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  const std::size_t stride = static_cast<std::size_t>(image.width) * 3;
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data() + info.next_scanline * stride);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

void png_append(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

struct PngFailure {
  std::jmp_buf jump;
  char message[200];
};

void png_fail(png_structp png, png_const_charp message) {
  auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  std::snprintf(failure->message, sizeof failure->message, "%s", message ? message : "failed");
  std::longjmp(failure->jump, 1);
}

// Only plain locals here: a failure leaves through longjmp.
bool write_png(const RgbImage& image, Bytes* out, char* message, std::size_t message_size) {
  PngFailure failure{};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, png_fail, nullptr);
  if (!png) {
    std::snprintf(message, message_size, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(failure.jump)) {
    std::snprintf(message, message_size, "%s", info ? failure.message : "out of memory");
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, png_append, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               image.channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const std::size_t stride = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.channels);
  for (int y = 0; y < image.height; ++y)
    png_write_row(png, const_cast<png_bytep>(image.pixels.data() + stride * static_cast<std::size_t>(y)));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

Result<RgbImage> decode_heic(ByteView data, bool keep_alpha) {
  std::unique_ptr<heif_context, decltype(&heif_context_free)> ctx(heif_context_alloc(), heif_context_free);
  if (!ctx) return std::unexpected(Error("heic: out of memory"));
  if (auto e = heif_context_read_from_memory_without_copy(ctx.get(), data.data(), data.size(), nullptr); e.code)
    return std::unexpected(heif_failure("read", e));
  heif_image_handle* raw_handle = nullptr;
  if (auto e = heif_context_get_primary_image_handle(ctx.get(), &raw_handle); e.code)
    return std::unexpected(heif_failure("primary image", e));
  std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(raw_handle,
                                                                                heif_image_handle_release);
  const int width = heif_image_handle_get_width(handle.get());
  const int height = heif_image_handle_get_height(handle.get());
  if (width <= 0 || height <= 0) return std::unexpected(Error("heic: image has no size"));
  if (static_cast<std::int64_t>(width) * height > kMaxHeicPixels)
    return std::unexpected(Error(fmt::format("heic: {}x{} is above the picture size limit", width, height)));
  const int channels = keep_alpha && heif_image_handle_has_alpha_channel(handle.get()) ? 4 : 3;
  heif_image* raw_image = nullptr;
  if (auto e = heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB,
                                 channels == 4 ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr);
      e.code)
    return std::unexpected(heif_failure("decode", e));
  std::unique_ptr<heif_image, decltype(&heif_image_release)> image(raw_image, heif_image_release);
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const int plane_width = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int plane_height = heif_image_get_height(image.get(), heif_channel_interleaved);
  if (!plane || plane_width <= 0 || plane_height <= 0 || stride < plane_width * channels)
    return std::unexpected(Error("heic: decoded image has no pixels"));
  RgbImage out{.width = plane_width, .height = plane_height, .channels = channels};
  const std::size_t row = static_cast<std::size_t>(plane_width) * static_cast<std::size_t>(channels);
  out.pixels.resize(row * static_cast<std::size_t>(plane_height));
  for (int y = 0; y < plane_height; ++y)
    std::memcpy(out.pixels.data() + row * static_cast<std::size_t>(y),
                plane + static_cast<std::size_t>(stride) * static_cast<std::size_t>(y), row);
  return out;
}

Result<Bytes> encode_jpeg(const RgbImage& image, int quality) {
  if (image.channels != 3 || image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3)
    return std::unexpected(Error("jpeg: image size does not match its pixels"));
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  char message[JMSG_LENGTH_MAX] = {};
  const bool ok = compress(image, quality, &buffer, &size, message);
  std::unique_ptr<unsigned char, decltype(&std::free)> owned(buffer, std::free);
  if (!ok) return std::unexpected(Error(fmt::format("jpeg: {}", message)));
  return Bytes(buffer, buffer + size);
}

Result<Bytes> encode_png(const RgbImage& image) {
  if ((image.channels != 3 && image.channels != 4) || image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) *
                                 static_cast<std::size_t>(image.channels))
    return std::unexpected(Error("png: image size does not match its pixels"));
  Bytes out;
  char message[200] = {};
  if (!write_png(image, &out, message, sizeof message)) return std::unexpected(Error(fmt::format("png: {}", message)));
  return out;
}

}  // namespace tobrin::unback::common
