#pragma once
// A growable run of bytes whose new room is left unset: what a file read
// writes straight into it is written once, by the read, not zero-filled
// first as std::string's resize would do.
#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

namespace pindra {

namespace detail {
// Frees a ByteBuffer's storage, mapped or from new[].
struct ByteBufferRelease {
    void* mapping = nullptr;  // the mapping of a large buffer; nullptr: from new[]
    size_t mapped = 0;
    void operator()(char* p) const;
};
}  // namespace detail

class ByteBuffer {
public:
    ByteBuffer() = default;
    ByteBuffer(ByteBuffer&& o) noexcept
        : data_(std::move(o.data_)), size_(std::exchange(o.size_, 0)), capacity_(std::exchange(o.capacity_, 0)) {}
    ByteBuffer& operator=(ByteBuffer&& o) noexcept {
        data_ = std::move(o.data_);
        size_ = std::exchange(o.size_, 0);
        capacity_ = std::exchange(o.capacity_, 0);
        return *this;
    }

    // Room for `n` bytes in all, so that growing up to that moves nothing.
    // Room is made for bytes about to be written: a large buffer's pages are
    // made resident at once (see byte_buffer.cpp).
    void reserve(size_t n);
    // Adds `n` unset bytes at the end and returns where they start. Beyond
    // the room reserved the bytes move to a buffer half as large again.
    char* extend(size_t n);
    // Keeps the first `n` bytes (n <= size()).
    void truncate(size_t n) { size_ = n < size_ ? n : size_; }
    void append(std::string_view s);

    char* data() { return data_.get(); }
    const char* data() const { return data_.get(); }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    std::string_view view() const { return {data_.get(), size_}; }

private:
    std::unique_ptr<char[], detail::ByteBufferRelease> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

}  // namespace pindra
