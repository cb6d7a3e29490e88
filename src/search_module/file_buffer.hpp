#pragma once
// A reusable buffer that holds one whole file, read with a few large reads.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace velto {

class FileBuffer {
 public:
  // Replaces the contents with the file's bytes; 0, or the errno of the failure.
  int read(const std::string& path);
  std::string_view bytes() const { return {data_.get(), size_}; }

 private:
  void reserve(std::size_t capacity);

  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

}  // namespace velto
