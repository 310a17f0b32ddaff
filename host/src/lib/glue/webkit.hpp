// Owning types for WebKitGTK's boxed values.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "glue/deleter.hpp"

namespace brrap::webkit {

using FeatureListPtr = std::unique_ptr<WebKitFeatureList, glue::Deleter<webkit_feature_list_unref>>;

using ReplyPtr =
    std::unique_ptr<WebKitScriptMessageReply, glue::Deleter<webkit_script_message_reply_unref>>;

}  // namespace brrap::webkit
