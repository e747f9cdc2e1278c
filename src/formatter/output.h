#pragma once
// Where rendered text goes: gathered whole, or handed on in pieces as it
// grows so that a large result is never held in memory at once.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace pindra::formatter {

class Output {
public:
    // Gathers everything; take() returns it.
    Output() = default;
    // Hands the text to `sink` in pieces of about `piece` bytes.
    explicit Output(std::function<void(std::string_view)> sink, size_t piece = 1 << 18)
        : sink_(std::move(sink)), piece_(piece) {
        buf_.reserve(piece_ + (piece_ >> 2));
    }
    ~Output() { flush(); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Append the text here.
    std::string& text() { return buf_; }
    // A point where the text so far may be handed on.
    void piece() {
        if (sink_ && buf_.size() >= piece_) flush();
    }
    void flush() {
        if (sink_ && !buf_.empty()) {
            sink_(buf_);
            buf_.clear();
        }
    }
    std::string take() { return std::move(buf_); }

private:
    std::function<void(std::string_view)> sink_;
    size_t piece_ = 0;
    std::string buf_;
};

}  // namespace pindra::formatter
