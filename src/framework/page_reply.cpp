#include "framework/page_reply.h"

#include <webkit2/webkit2.h>

#include <atomic>
#include <string>

#include "framework/main_thread.h"

namespace parcelora::fw {

namespace {

// An answer value is only ever made in WebKit's own context for script messages, never in one of
// ours: a second JavaScriptCore context beside WebKit's, kept for the process or made per answer,
// crashed the program in JavaScriptCore's string table within minutes whenever WebKit let its
// context go (it does after about 10 s unused) and made a new one. The message's context is watched,
// not held, for the same reason; when it has gone, a script run in the page yields WebKit's new one.
void return_value(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& json_text) {
  if (JSCValue* value = jsc_value_new_from_json(context, json_text.c_str())) {
    webkit_script_message_reply_return_value(reply, value);  // copies the value out
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(reply, "the answer is not JSON");
  }
}

struct LateAnswer {
  WebKitScriptMessageReply* reply;
  std::string json_text;
};

void on_context_found(GObject* view, GAsyncResult* result, gpointer data) {
  auto* late = static_cast<LateAnswer*>(data);
  GError* error = nullptr;
  if (JSCValue* probe = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
    return_value(late->reply, jsc_value_get_context(probe), late->json_text);
    g_object_unref(probe);
  } else {
    webkit_script_message_reply_return_error_message(late->reply, "the page is gone");
    g_error_free(error);
  }
  webkit_script_message_reply_unref(late->reply);
  delete late;
}

// What an answer needs on the main thread; the context and the view are WebKit's and may go first.
struct Target {
  Target(WebKitScriptMessageReply* r, JSCContext* context, WebKitWebView* view) : reply(webkit_script_message_reply_ref(r)) {
    g_weak_ref_init(&context_ref, context);
    g_weak_ref_init(&view_ref, view);
  }
  ~Target() {
    g_weak_ref_clear(&context_ref);
    g_weak_ref_clear(&view_ref);
    webkit_script_message_reply_unref(reply);
  }
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  void answer(const std::string& json_text) {
    if (auto* context = static_cast<JSCContext*>(g_weak_ref_get(&context_ref))) {
      return_value(reply, context, json_text);
      g_object_unref(context);
    } else if (auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&view_ref))) {
      webkit_web_view_evaluate_javascript(view, "0", -1, nullptr, nullptr, nullptr, on_context_found,
                                          new LateAnswer{webkit_script_message_reply_ref(reply), json_text});
      g_object_unref(view);
    } else {
      webkit_script_message_reply_return_error_message(reply, "the page is gone");
    }
  }

  WebKitScriptMessageReply* reply;
  GWeakRef context_ref;
  GWeakRef view_ref;
};

// The reply object is WebKit's and is only touched on the main thread; a call dropped without an
// answer is rejected rather than left pending.
class WebKitReply final : public ReplyChannel {
public:
  WebKitReply(WebKitScriptMessageReply* reply, JSCContext* context, WebKitWebView* view)
      : target_(std::make_shared<Target>(reply, context, view)) {}
  ~WebKitReply() override {
    if (!sent_.exchange(true)) finish(false, "the command ended without an answer");
  }
  void resolve_json(std::string json_text) override {
    if (!sent_.exchange(true)) finish(true, std::move(json_text));
  }
  void reject(std::string message) override {
    if (!sent_.exchange(true)) finish(false, std::move(message));
  }

private:
  // The target goes with the answer, so that it is let go on the main thread too.
  void finish(bool ok, std::string text) {
    run_on_main([target = std::move(target_), ok, text = std::move(text)] {
      if (ok)
        target->answer(text);
      else
        webkit_script_message_reply_return_error_message(target->reply, text.c_str());
    });
  }

  std::shared_ptr<Target> target_;
  std::atomic<bool> sent_{false};
};

}  // namespace

std::shared_ptr<ReplyChannel> make_page_reply(WebKitScriptMessageReply* reply, JSCValue* message, WebKitWebView* view) {
  return std::make_shared<WebKitReply>(reply, jsc_value_get_context(message), view);
}

}  // namespace parcelora::fw
