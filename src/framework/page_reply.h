#pragma once
// The answer channel of one page call made through WebKit's script message handler.
#include <memory>

#include "framework/invocation.h"

typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _JSCValue JSCValue;

namespace parcelora::fw {

// Called on the main thread with the message's value; the answer may then come from any thread.
std::shared_ptr<ReplyChannel> make_page_reply(WebKitScriptMessageReply* reply, JSCValue* message, WebKitWebView* view);

}  // namespace parcelora::fw
