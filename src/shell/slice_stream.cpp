#include "shell/slice_stream.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velto::shell {
namespace {

struct SliceStream {
  GInputStream parent;
  int fd;
  guint64 next;  // file offset of the next byte
  guint64 left;  // bytes still to give
};

struct SliceStreamClass {
  GInputStreamClass parent_class;
};

GType slice_stream_get_type();
G_DEFINE_TYPE(SliceStream, slice_stream, G_TYPE_INPUT_STREAM)

gssize slice_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  auto* self = reinterpret_cast<SliceStream*>(stream);
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  gsize want = static_cast<gsize>(std::min<guint64>(count, self->left));
  if (want == 0) return 0;
  while (true) {
    ssize_t n = ::pread(self->fd, buffer, want, static_cast<off_t>(self->next));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int code = errno;
      g_set_error(error, G_IO_ERROR, g_io_error_from_errno(code), "%s", std::strerror(code));
      return -1;
    }
    // n == 0: the file is shorter than when the response began; the stream just ends.
    if (n == 0) self->left = 0;
    self->next += static_cast<guint64>(n);
    self->left -= std::min<guint64>(self->left, static_cast<guint64>(n));
    return n;
  }
}

gboolean slice_close(GInputStream* stream, GCancellable*, GError**) {
  auto* self = reinterpret_cast<SliceStream*>(stream);
  if (self->fd >= 0) ::close(self->fd);
  self->fd = -1;
  return TRUE;
}

void slice_finalize(GObject* object) {
  slice_close(G_INPUT_STREAM(object), nullptr, nullptr);
  G_OBJECT_CLASS(slice_stream_parent_class)->finalize(object);
}

void slice_stream_class_init(SliceStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = slice_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = slice_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = slice_close;
}

void slice_stream_init(SliceStream* self) {
  self->fd = -1;
  self->next = 0;
  self->left = 0;
}

}  // namespace

GInputStream* open_slice_stream(const FileSlice& slice, std::string& error) {
  int fd = ::open(slice.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = "not a regular file";
    return nullptr;
  }
  auto* stream = static_cast<SliceStream*>(g_object_new(slice_stream_get_type(), nullptr));
  stream->fd = fd;
  stream->next = slice.offset;
  stream->left = slice.length;
  return G_INPUT_STREAM(stream);
}

}  // namespace velto::shell
