#pragma once
// The outcome of a platform operation: its value, or why it failed. Nothing throws across the
// platform boundary; failures come back in one of these instead.
//
//   Result<HotkeyId> id = keyboard.register_hotkey(...);
//   if (!id) log_error(id.error());
//
// `Result<>` carries no value. Where a caller tells "not there" apart from "failed", the value
// is an optional: `Result<std::optional<std::string>>` is a value, nothing, or an error.
// The error is a `Failure` (its reason, which `error()` gives as text) unless a service needs
// more: the network's results carry a `NetError` (its kind, status and date) instead.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace lirevo {

// Why an operation failed; becomes a failed Result of any kind.
struct Failure {
    std::string why;
};

template <class T = void, class E = Failure>
class Result;

namespace detail {
// What a success of Result<T, E> can be made from: anything a T can, but an error or a result.
template <class U, class T, class E>
concept SuccessValue =
    std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, E> &&
    !std::is_same_v<std::remove_cvref_t<U>, Failure> &&
    !std::is_same_v<std::remove_cvref_t<U>, Result<T, E>>;

// A plain failure's error reads as its reason; a richer error as itself.
template <class E>
const auto& error_of(const E& error) {
    if constexpr (std::is_same_v<E, Failure>) {
        return error.why;
    } else {
        return error;
    }
}
}  // namespace detail

template <class T, class E>
class [[nodiscard]] Result {
  public:
    template <class U = T>
    requires detail::SuccessValue<U, T, E> Result(U&& value)
        : value_(std::in_place, std::forward<U>(value)) {}
    Result(E error) : error_(std::move(error)) {}

    bool ok() const { return value_.has_value(); }
    bool has_value() const { return ok(); }
    explicit operator bool() const { return ok(); }
    T& value() & { return *value_; }
    const T& value() const& { return *value_; }
    T&& value() && { return std::move(*value_); }
    T& operator*() & { return *value_; }
    const T& operator*() const& { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    const auto& error() const { return detail::error_of(error_); }

  private:
    std::optional<T> value_;
    E error_{};
};

template <class E>
class [[nodiscard]] Result<void, E> {
  public:
    Result() = default;
    Result(E error) : ok_(false), error_(std::move(error)) {}
    static Result success() { return {}; }

    bool ok() const { return ok_; }
    bool has_value() const { return ok(); }
    explicit operator bool() const { return ok(); }
    const auto& error() const { return detail::error_of(error_); }

  private:
    bool ok_ = true;
    E error_{};
};

}  // namespace lirevo
