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
//
// Reading the value of a failed result is a fault in the caller, never a quiet garbage read: a
// debug build stops with a message naming the failure, an optimised build throws
// `bad_result_access` (which the operation's edge catches and logs like any other fault).

#include <cstdio>
#include <cstdlib>
#include <exception>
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

// Thrown when the value of a failed Result is read in an optimised build.
class bad_result_access : public std::exception {
  public:
    explicit bad_result_access(std::string why)
        : what_("value of a failed result: " + std::move(why)) {}
    const char* what() const noexcept override { return what_.c_str(); }

  private:
    std::string what_;
};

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

// A short text of any error kind, for the message of a bad access.
template <class E>
std::string describe_error(const E& error) {
    if constexpr (std::is_same_v<E, Failure>) {
        return error.why;
    } else if constexpr (std::is_convertible_v<const E&, std::string>) {
        return std::string(error);
    } else if constexpr (requires { error.message; }) {
        return std::string(error.message);
    } else {
        return "(an error of another kind)";
    }
}

template <class E>
[[noreturn]] void fail_access(const E& error) {
#ifndef NDEBUG
    std::fprintf(stderr, "lirevo: value of a failed result read: %s\n",
                 describe_error(error).c_str());
    std::abort();
#else
    throw bad_result_access(describe_error(error));
#endif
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
    T& value() & { return checked(); }
    const T& value() const& { return checked(); }
    T&& value() && { return std::move(checked()); }
    T& operator*() & { return checked(); }
    const T& operator*() const& { return checked(); }
    T* operator->() { return &checked(); }
    const T* operator->() const { return &checked(); }
    const auto& error() const { return detail::error_of(error_); }

  private:
    T& checked() {
        if (!value_) detail::fail_access(error_);
        return *value_;
    }
    const T& checked() const {
        if (!value_) detail::fail_access(error_);
        return *value_;
    }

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
