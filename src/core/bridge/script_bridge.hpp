#pragma once
// The per-window table of operations a page may call, with argument checks.

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/settings_store.hpp"
#include "platform/web.hpp"

namespace lirevo {

// What an argument of a page-callable operation must be.
enum class Arg {
    any,
    number,   // whole or fractional
    integer,  // a whole number (a fractional number is refused)
    text,
    boolean,
    object,
    array,
    text_or_null,
};

// A window's script API object. Operations are exposed by name; names that begin with an
// underscore are internal and never reachable from the page. Every call of the page runs on
// a thread of its own; a bad call (unknown operation, wrong number or kind of arguments,
// arguments that are not a JSON array) answers null and is logged once per kind.
class ScriptApi : public ScriptReceiver, public std::enable_shared_from_this<ScriptApi> {
  public:
    using Handler = std::function<Json(const Json& args)>;

    explicit ScriptApi(std::string window_name);
    ~ScriptApi() override = default;

    // ScriptReceiver: runs the operation on a new thread and replies with its result.
    void call(const std::string& method, const std::string& args_json,
              std::function<void(std::string result_json)> reply) override;

    // Runs an operation on the calling thread; the result as the page would get it.
    Json invoke(const std::string& method, const Json& args);
    std::string invoke_text(const std::string& method, const std::string& args_json);

    bool has_method(const std::string& name) const;
    std::vector<std::string> method_names() const;
    const std::string& window_name() const { return window_name_; }

  protected:
    // Makes `name` callable with the given parameters; the last `optional_count` of them
    // may be left out (the handler then sees a shorter array). An underscore name is refused.
    void expose(const std::string& name, std::vector<Arg> params, Handler handler,
                size_t optional_count = 0);

  private:
    struct Method {
        std::string name;
        std::vector<Arg> params;
        size_t optional_count = 0;
        Handler handler;
    };
    const Method* find(const std::string& name) const;
    void refuse(const std::string& method, const std::string& reason);

    std::string window_name_;
    std::vector<Method> methods_;
    std::mutex logged_mutex_;
    std::set<std::string> logged_;
};

// Whether a JSON value is of the kind a parameter asks for.
bool matches(Arg kind, const Json& value);

}  // namespace lirevo
