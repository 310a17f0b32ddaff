// Owning types for WebKitGTK's boxed values.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

namespace brrap::webkit {

struct FeatureListUnref {
  void operator()(WebKitFeatureList* list) const { webkit_feature_list_unref(list); }
};

using FeatureListPtr = std::unique_ptr<WebKitFeatureList, FeatureListUnref>;

struct ReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
};

using ReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ReplyUnref>;

}  // namespace brrap::webkit
