#pragma once
// The per-window table of operations a page may call. An operation is exposed from its C++
// signature; the arguments the page sends are checked against the parameter types before the
// operation runs, and its return value goes back to the page as JSON.

#include <cmath>
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/settings_store.hpp"
#include "platform/api/web.hpp"

namespace lirevo {

// A parameter that must be a JSON object, or a JSON array. A parameter of type `Json` takes
// any value.
struct JsonObject {
    Json value;
};
struct JsonArray {
    Json value;
};

namespace bridge {

// How a JSON argument is checked and turned into a parameter of type T (cv and references
// removed). A parameter type without a specialization does not compile.
template <class T>
struct Param {
    static_assert(sizeof(T) == 0,
                  "a page-callable parameter is bool, a whole number type, a floating type, "
                  "std::string, Json, JsonObject, JsonArray, or std::optional of one of them");
};

template <>
struct Param<bool> {
    static bool accepts(const Json& v) { return v.is_boolean(); }
    static bool from(const Json& v) { return v.get<bool>(); }
};

// A whole number within the type's range; a fractional number is refused, 2.0 counts as 2.
template <std::integral T>
requires(!std::same_as<T, bool>) struct Param<T> {
    static bool accepts(const Json& v) {
        using Limits = std::numeric_limits<T>;
        if (v.is_number_unsigned()) {
            return v.get<std::uint64_t>() <= static_cast<std::uint64_t>(Limits::max());
        }
        if (v.is_number_integer()) {
            const auto n = v.get<std::int64_t>();
            return std::cmp_greater_equal(n, Limits::min()) &&
                   std::cmp_less_equal(n, Limits::max());
        }
        if (v.is_number_float()) {
            // Beyond 2^53 a double no longer holds every whole number.
            const double d = v.get<double>();
            return std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15 &&
                   d >= static_cast<double>(Limits::min()) &&
                   d <= static_cast<double>(Limits::max());
        }
        return false;
    }
    static T from(const Json& v) {
        return v.is_number_float() ? static_cast<T>(v.get<double>()) : v.get<T>();
    }
};

// Any finite number, whole or fractional.
template <std::floating_point T>
struct Param<T> {
    static bool accepts(const Json& v) { return v.is_number() && std::isfinite(v.get<double>()); }
    static T from(const Json& v) { return static_cast<T>(v.get<double>()); }
};

template <>
struct Param<std::string> {
    static bool accepts(const Json& v) { return v.is_string(); }
    static std::string from(const Json& v) { return v.get<std::string>(); }
};

template <>
struct Param<Json> {
    static bool accepts(const Json&) { return true; }
    static Json from(const Json& v) { return v; }
};

template <>
struct Param<JsonObject> {
    static bool accepts(const Json& v) { return v.is_object(); }
    static JsonObject from(const Json& v) { return JsonObject{v}; }
};

template <>
struct Param<JsonArray> {
    static bool accepts(const Json& v) { return v.is_array(); }
    static JsonArray from(const Json& v) { return JsonArray{v}; }
};

// The value or null; trailing optional parameters may also be left out.
template <class T>
struct Param<std::optional<T>> {
    static bool accepts(const Json& v) { return v.is_null() || Param<T>::accepts(v); }
    static std::optional<T> from(const Json& v) {
        if (v.is_null()) return std::nullopt;
        return Param<T>::from(v);
    }
};

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

// A result as the page receives it: nothing and an empty optional are null.
template <class R>
Json to_result(R&& value) {
    using T = std::remove_cvref_t<R>;
    if constexpr (std::is_same_v<T, JsonObject> || std::is_same_v<T, JsonArray>) {
        return std::forward<R>(value).value;
    } else if constexpr (is_optional<T>) {
        if (!value) return nullptr;
        return to_result(*std::forward<R>(value));
    } else {
        return Json(std::forward<R>(value));
    }
}

// A function type split into its result and decayed parameter types.
template <class R, class... Args>
struct SignatureOf {
    using Result = R;
    using Params = std::tuple<std::remove_cvref_t<Args>...>;
    static constexpr size_t count = sizeof...(Args);
};

template <class F>
struct Signature;
template <class R, class... Args>
struct Signature<R (*)(Args...)> : SignatureOf<R, Args...> {};
template <class R, class C, class... Args>
struct Signature<R (C::*)(Args...)> : SignatureOf<R, Args...> {};
template <class R, class C, class... Args>
struct Signature<R (C::*)(Args...) const> : SignatureOf<R, Args...> {};
template <class R, class C, class... Args>
struct Signature<R (C::*)(Args...) noexcept> : SignatureOf<R, Args...> {};
template <class R, class C, class... Args>
struct Signature<R (C::*)(Args...) const noexcept> : SignatureOf<R, Args...> {};

// The signature of a callable object (a lambda) is that of its call operator.
template <class F>
struct CallableSignature : Signature<decltype(&F::operator())> {};

using Accepts = bool (*)(const Json&);

// Checks of each parameter, and how many of the last ones may be left out.
template <class Params, size_t... I>
std::vector<Accepts> accepts_of(std::index_sequence<I...>) {
    return {&Param<std::tuple_element_t<I, Params>>::accepts...};
}

template <class Params, size_t... I>
constexpr size_t trailing_optional_count(std::index_sequence<I...>) {
    constexpr bool flags[] = {is_optional<std::tuple_element_t<I, Params>>..., false};
    size_t count = 0;
    for (size_t i = sizeof...(I); i > 0 && flags[i - 1]; --i) ++count;
    return count;
}

// Calls `fn` with the checked arguments; a left-out optional parameter is empty.
template <class Params, class Fn, size_t... I>
Json call_with(Fn& fn, const Json& args, std::index_sequence<I...>) {
    auto arg = [&args](size_t i) -> const Json& {
        static const Json missing = nullptr;
        return i < args.size() ? args[i] : missing;
    };
    using Result = decltype(fn(Param<std::tuple_element_t<I, Params>>::from(arg(I))...));
    if constexpr (std::is_void_v<Result>) {
        fn(Param<std::tuple_element_t<I, Params>>::from(arg(I))...);
        return nullptr;
    } else {
        return to_result(fn(Param<std::tuple_element_t<I, Params>>::from(arg(I))...));
    }
}

}  // namespace bridge

// A window's script API object. Operations are exposed by name; names that begin with an
// underscore are internal and never reachable from the page. Every call of the page runs on
// a thread of its own. A bad call fails with its kind (`unknown_method` for an unknown
// operation, `bad_arguments` for a wrong number or kind of arguments or arguments that are
// not a JSON array) and is logged once per kind; an operation that throws fails with kind
// `failed` and is logged. A page can make up any number of names: the first
// REFUSALS_LOGGED_MAX kinds are logged (names cut to REFUSED_NAME_MAX_CHARS characters), then
// one line says that further ones are not.
class ScriptApi : public ScriptReceiver, public std::enable_shared_from_this<ScriptApi> {
  public:
    explicit ScriptApi(std::string window_name);
    ~ScriptApi() override = default;

    // ScriptReceiver: runs the operation on a new thread and replies with its answer.
    void call(const std::string& method, const std::string& args_json,
              std::function<void(CallAnswer answer)> reply) override;

    // Runs an operation on the calling thread: its result, or why the call failed.
    Result<Json, CallError> dispatch(const std::string& method, const Json& args);
    // The same from and to JSON text, as the page's toolkit hands it over.
    CallAnswer answer(const std::string& method, const std::string& args_json);
    // The result only; null when the call failed.
    Json invoke(const std::string& method, const Json& args);
    std::string invoke_text(const std::string& method, const std::string& args_json);

    bool has_method(const std::string& name) const;
    std::vector<std::string> method_names() const;
    const std::string& window_name() const { return window_name_; }

  protected:
    // Makes a member function of `object` callable from the page as `name`:
    //     expose("set_voice", &ToolbarApi::set_voice, this);
    // The page must send one argument per parameter, each of the parameter's kind:
    //     bool                  true or false
    //     int, long, ...        a whole number within the type's range (2.0 counts)
    //     double                any finite number
    //     std::string           a text
    //     JsonObject, JsonArray a JSON object, a JSON array
    //     Json                  any value
    //     std::optional<T>      T or null; optional parameters at the end may be left out
    // The return value goes to the page as JSON; void and an empty optional give null. An
    // underscore name is refused; exposing a name again replaces it.
    template <class Method, class Object>
    requires std::is_member_function_pointer_v<Method>
    void expose(const std::string& name, Method method, Object* object) {
        expose_with<bridge::Signature<Method>>(
            name, [method, object](auto&&... args) -> decltype(auto) {
                return std::invoke(method, object, std::forward<decltype(args)>(args)...);
            });
    }

    // The same for a function object whose call operator has such a signature (a lambda
    // with declared parameter types).
    template <class Fn>
    requires(!std::is_member_function_pointer_v<Fn>) void expose(const std::string& name, Fn fn) {
        using Sig = std::conditional_t<std::is_pointer_v<Fn>, bridge::Signature<Fn>,
                                       bridge::CallableSignature<Fn>>;
        expose_with<Sig>(name, std::move(fn));
    }

  private:
    using Handler = std::function<Json(const Json& args)>;

    template <class Sig, class Fn>
    void expose_with(const std::string& name, Fn fn) {
        using Params = typename Sig::Params;
        constexpr auto indexes = std::make_index_sequence<Sig::count>();
        add_method(name, bridge::accepts_of<Params>(indexes),
                   bridge::trailing_optional_count<Params>(indexes),
                   [fn = std::move(fn)](const Json& args) mutable {
                       return bridge::call_with<Params>(fn, args,
                                                        std::make_index_sequence<Sig::count>());
                   });
    }

    struct Method {
        std::string name;
        std::vector<bridge::Accepts> params;
        size_t optional_count = 0;
        Handler handler;
    };
    void add_method(const std::string& name, std::vector<bridge::Accepts> params,
                    size_t optional_count, Handler handler);
    const Method* find(const std::string& name) const;
    // Logs a refused call once per kind and gives its error.
    CallError refuse(const std::string& method, CallErrorKind kind, const std::string& reason);

    std::string window_name_;
    std::vector<Method> methods_;
    std::mutex logged_mutex_;
    std::set<std::string> logged_;
    bool logged_full_ = false;

  public:
    static constexpr size_t REFUSALS_LOGGED_MAX = 100;
    static constexpr size_t REFUSED_NAME_MAX_CHARS = 80;
};

}  // namespace lirevo
