#pragma once
// A text that shares the buffer it lives in: large texts cut out of a
// received body (the rows of an SQL answer) stay where they arrived instead
// of being copied out. Copies share the bytes.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace pindra {

class SharedText {
public:
    SharedText() = default;
    SharedText(std::string text)  // NOLINT(google-explicit-constructor): records are built from plain texts
        : owner_(std::make_shared<const std::string>(std::move(text))), view_(*static_cast<const std::string*>(owner_.get())) {}
    SharedText(const char* text) : SharedText(std::string(text)) {}  // NOLINT(google-explicit-constructor)
    // A view into a buffer that `owner` keeps alive.
    SharedText(std::shared_ptr<const void> owner, std::string_view view) : owner_(std::move(owner)), view_(view) {}

    std::string_view view() const { return view_; }
    operator std::string_view() const { return view_; }  // NOLINT(google-explicit-constructor)
    size_t size() const { return view_.size(); }
    bool empty() const { return view_.empty(); }
    std::string str() const { return std::string(view_); }

    friend bool operator==(const SharedText& a, std::string_view b) { return a.view_ == b; }

private:
    std::shared_ptr<const void> owner_;
    std::string_view view_;
};

}  // namespace pindra
