#pragma once
// Errors as values: a text plus an optional wrapped cause, and a typed
// payload (such as an HTTP status) that callers can look for along the chain.
// Whatever can fail returns Result<T> (Result<> when there is nothing else to
// return); the test reads the same everywhere: `if (!r)` is failure. Steps
// of a hot loop that keep their error aside (Tokenizer::next, then error())
// return a plain bool read the same way. Nothing in support/, common/ or the
// libraries of src/ throws or exits for an error.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace pindra {

// Base of typed error payloads; look them up with Error::find<T>().
struct ErrorDetail {
    virtual ~ErrorDetail() = default;
};

class Error {
public:
    explicit Error(std::string text) : node_(std::make_shared<Node>(Node{std::move(text), nullptr, nullptr})) {}
    Error(std::string text, std::shared_ptr<const ErrorDetail> detail)
        : node_(std::make_shared<Node>(Node{std::move(text), nullptr, std::move(detail)})) {}

    // The text of a "%w" wrap: the caller builds the whole text (usually
    // prefix + cause.text()); the cause stays attached.
    static Error wrapping(std::string fullText, const Error& cause,
                          std::shared_ptr<const ErrorDetail> detail = nullptr) {
        Error e(std::move(fullText), std::move(detail));
        std::const_pointer_cast<Node>(e.node_)->cause = cause.node_;
        return e;
    }
    // The common "<prefix><cause>" form, e.g. wrap("读取 token 文件: ", err).
    static Error wrap(std::string_view prefix, const Error& cause) {
        return wrapping(std::string(prefix) + cause.text(), cause);
    }

    const std::string& text() const { return node_->text; }

    std::optional<Error> cause() const {
        if (!node_->cause) return std::nullopt;
        return Error(node_->cause);
    }

    // First payload of type T along the chain (this error, then its causes).
    template <class T>
    const T* find() const {
        for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
            if (auto* d = dynamic_cast<const T*>(n->detail.get())) return d;
        }
        return nullptr;
    }

private:
    struct Node {
        std::string text;
        std::shared_ptr<const Node> cause;
        std::shared_ptr<const ErrorDetail> detail;
    };
    explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
    std::shared_ptr<const Node> node_;
};

// What every operation that can fail returns: a value or an error, never
// both. The test reads the same for every T: `if (!r)` (or `r.failed()`)
// means failure, and then r.error() says why. Result<void> is success or an
// error; `return {}` is success.
template <class T = void>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
    Result(Error err) : v_(std::move(err)) {}   // NOLINT(google-explicit-constructor)

    bool ok() const { return v_.index() == 0; }
    bool failed() const { return !ok(); }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error err) : err_(std::move(err)) {}  // NOLINT(google-explicit-constructor)

    bool ok() const { return !err_.has_value(); }
    bool failed() const { return err_.has_value(); }
    explicit operator bool() const { return ok(); }

    const Error& error() const { return *err_; }

private:
    std::optional<Error> err_;
};

}  // namespace pindra
