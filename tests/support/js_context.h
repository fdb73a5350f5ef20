// A JavaScriptCore context for tests that run page scripts against stand-in browser objects.
#pragma once

#include <jsc/jsc.h>

#include <string>
#include <string_view>

namespace test_support {

class JsContext {
 public:
  JsContext() : context_(jsc_context_new()) {}
  ~JsContext() { g_object_unref(context_); }
  JsContext(const JsContext&) = delete;
  JsContext& operator=(const JsContext&) = delete;

  // The value of `code` as a string, or "exception: " and the engine's message. Promise jobs run
  // before the evaluation returns.
  std::string run(std::string_view code) {
    JSCValue* value = jsc_context_evaluate(context_, code.data(), static_cast<gssize>(code.size()));
    std::string out;
    if (JSCException* exception = jsc_context_get_exception(context_)) {
      out = std::string("exception: ") + jsc_exception_get_message(exception);
      jsc_context_clear_exception(context_);
    } else {
      gchar* text = jsc_value_to_string(value);
      out = text != nullptr ? text : "";
      g_free(text);
    }
    g_object_unref(value);
    return out;
  }

 private:
  JSCContext* context_;
};

}  // namespace test_support
