/*
 * Looks up, checks and runs the operations a page may call. A page's request enters through call,
 * which starts a thread; there answer parses the text and dispatch checks the arguments and runs
 * the handler, while failures before the handler go through refuse. invoke and invoke_text take
 * the same path on the caller's thread but reduce an error to null. The log bookkeeping has a
 * mutex and the method table has none, so operations must be exposed before the first call.
 */
#include "core/bridge/script_bridge.hpp"

#include <thread>

#include "base/utf8.hpp"

namespace lirevo {

ScriptApi::ScriptApi(std::string window_name) : window_name_(std::move(window_name)) {}

void ScriptApi::add_method(const std::string& name, std::vector<bridge::Accepts> params,
                           size_t optional_count, Handler handler) {
    if (name.empty() || name.front() == '_') return;
    // Keeps the subtraction of optional_count in dispatch from wrapping below zero.
    if (optional_count > params.size()) optional_count = params.size();
    for (auto& method : methods_) {
        if (method.name == name) {
            // Replaced in place, so the operation keeps its position in method_names.
            method = Method{name, std::move(params), optional_count, std::move(handler)};
            return;
        }
    }
    methods_.push_back(Method{name, std::move(params), optional_count, std::move(handler)});
}

const ScriptApi::Method* ScriptApi::find(const std::string& name) const {
    for (const auto& method : methods_) {
        if (method.name == name) return &method;
    }
    return nullptr;
}

bool ScriptApi::has_method(const std::string& name) const { return find(name) != nullptr; }

std::vector<std::string> ScriptApi::method_names() const {
    std::vector<std::string> names;
    for (const auto& method : methods_) names.push_back(method.name);
    return names;
}

CallError ScriptApi::refuse(const std::string& method, CallErrorKind kind,
                            const std::string& reason) {
    const CallError error{kind, reason};
    // The name comes from the page: only its start is kept, and only so many kinds.
    std::string name = method.substr(0, utf8::byte_offset(method, REFUSED_NAME_MAX_CHARS));
    if (name.size() < method.size()) name += "...";
    // The reason is part of the key, so one name called with two different wrong argument counts
    // makes two kinds.
    const std::string key = name + '\n' + reason;
    {
        std::lock_guard lock(logged_mutex_);
        // Known kinds are tested first and stay silent; with 100 stored, the next new kind writes
        // the closing line and later ones write nothing.
        if (logged_.contains(key)) return error;
        if (logged_.size() >= REFUSALS_LOGGED_MAX) {
            if (logged_full_) return error;
            logged_full_ = true;
            log_error("Refused calls from the " + window_name_ +
                      " page: too many kinds, further ones are not logged");
            return error;
        }
        logged_.insert(key);
    }
    log_error("Refused call from the " + window_name_ + " page: " + name + ": " + reason);
    return error;
}

Result<Json, CallError> ScriptApi::dispatch(const std::string& method, const Json& args) {
    const Method* found = find(method);
    if (found == nullptr) return refuse(method, CallErrorKind::unknown_method, "no such operation");
    if (!args.is_array()) {
        return refuse(method, CallErrorKind::bad_arguments, "arguments are not a list");
    }
    const size_t most = found->params.size();
    // With three parameters, the last one optional, least is 2 and most is 3.
    const size_t least = most - found->optional_count;
    if (args.size() < least || args.size() > most) {
        return refuse(method, CallErrorKind::bad_arguments,
                      "takes " + std::to_string(least) +
                          (least == most ? "" : " to " + std::to_string(most)) +
                          " arguments, got " + std::to_string(args.size()));
    }
    // Covers only the arguments sent; bridge::call_with passes null for the ones left out.
    for (size_t i = 0; i < args.size(); ++i) {
        if (!found->params[i](args[i])) {
            return refuse(method, CallErrorKind::bad_arguments,
                          "argument " + std::to_string(i + 1) + " has the wrong kind");
        }
    }
    // Exceptions must stop here: on the thread that call starts, one that escaped would end the
    // process.
    try {
        return found->handler(args);
    } catch (const std::exception& e) {
        log_error("Error in " + window_name_ + " operation " + method + ": " + e.what());
        return CallError{CallErrorKind::failed, e.what()};
    } catch (...) {
        log_error("Error in " + window_name_ + " operation " + method);
        return CallError{CallErrorKind::failed, "the operation failed"};
    }
}

CallAnswer ScriptApi::answer(const std::string& method, const std::string& args_json) {
    // The final false makes bad JSON a discarded value instead of an exception; an empty text
    // counts as no arguments.
    const Json args =
        Json::parse(args_json.empty() ? std::string("[]") : args_json, nullptr, false);
    if (args.is_discarded()) {
        return refuse(method, CallErrorKind::bad_arguments, "arguments are not JSON");
    }
    Result<Json, CallError> result = dispatch(method, args);
    if (!result) return result.error();
    // This runs outside dispatch's try block, so invalid UTF-8 in a result is replaced rather than
    // thrown on.
    return result->dump(-1, ' ', /*ensure_ascii=*/true, Json::error_handler_t::replace);
}

// An operation that returns nothing also gives null, so a caller that must notice a failure needs
// dispatch.
Json ScriptApi::invoke(const std::string& method, const Json& args) {
    Result<Json, CallError> result = dispatch(method, args);
    return result ? std::move(result).value() : Json(nullptr);
}

std::string ScriptApi::invoke_text(const std::string& method, const std::string& args_json) {
    CallAnswer result = answer(method, args_json);
    return result ? std::move(result).value() : std::string("null");
}

void ScriptApi::call(const std::string& method, const std::string& args_json,
                     std::function<void(CallAnswer answer)> reply) {
    // One thread per call: an operation may block for seconds (recording a hotkey) without
    // holding up the toolkit or other calls. When this object is owned by a shared pointer,
    // the thread keeps it alive for the call; otherwise its owner keeps it for the program.
    std::shared_ptr<ScriptApi> self = weak_from_this().lock();
    // The name and arguments are copied because the caller's strings may be gone before the thread
    // runs. The reply comes on this thread, not the caller's, and an empty one is skipped.
    std::thread([this, self, method, args_json, reply = std::move(reply)] {
        CallAnswer result = answer(method, args_json);
        if (reply) reply(std::move(result));
    }).detach();
}

}  // namespace lirevo
