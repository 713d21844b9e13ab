#pragma once
// The outcome of a platform operation: its value, or why it failed. Nothing throws across the
// platform boundary; failures come back in one of these instead.
//
//   Result<HotkeyId> id = keyboard.register_hotkey(...);
//   if (!id) log_error(id.error());
//
// `Result<>` carries no value. Where a caller tells "not there" apart from "failed", the value
// is an optional: `Result<std::optional<std::string>>` is a value, nothing, or an error.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace lirevo {

// Why an operation failed; becomes a failed Result of any kind.
struct Failure {
    std::string why;
};

template <class T>
class Result;

namespace detail {
// What a success of Result<T> can be made from: anything a T can, but a failure or a result.
template <class U, class T>
concept SuccessValue =
    std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Failure> &&
    !std::is_same_v<std::remove_cvref_t<U>, Result<T>>;
}  // namespace detail

template <class T = void>
class [[nodiscard]] Result {
  public:
    // A success. The value is built in place, so that a Result<std::optional<X>> made from
    // nullopt is a success carrying nothing, not a failure.
    template <detail::SuccessValue<T> U = T>
    Result(U&& value) : value_(std::in_place, std::forward<U>(value)) {}
    Result(Failure failure) : error_(std::move(failure.why)) {}

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    // The value; only when ok().
    T& value() & { return *value_; }
    const T& value() const& { return *value_; }
    T&& value() && { return std::move(*value_); }
    // Why it failed; empty when ok().
    const std::string& error() const { return error_; }

  private:
    std::optional<T> value_;
    std::string error_;
};

template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Failure failure) : ok_(false), error_(std::move(failure.why)) {}
    static Result success() { return {}; }

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok(); }
    // Why it failed; empty when ok().
    const std::string& error() const { return error_; }

  private:
    bool ok_ = true;
    std::string error_;
};

}  // namespace lirevo
