// What a screen-reader user is told of a nag. A screen reader speaks a
// desktop notification from any program, where the page's own live region
// reaches it from no program that is not the active one (WebKitGTK sends no
// event for it, and the nag's program is seldom the active one): while the
// desktop says that a screen reader runs, a nag puts up a notification,
// withdrawn when the user is back. Without a screen reader nothing is sent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/brrap_description.hpp"
#include "notifications/desktop_notifications.hpp"

namespace brrap {

inline constexpr const char* kNagNoticeSummary = "Nag playing";
inline constexpr const char* kNagNoticeBody = "Brrap stops it when you are back.";

class NagNotice {
 public:
  NagNotice();

  // A nag's sound was handed to the audio worker.
  void nag_started();
  // The idle time came back to 0.
  void user_back();

 private:
  struct State {
    DesktopNotifications notifications{{kProductName, kIdentifier, kIdentifier}};
    // Counts the nags, so that an answer about the screen reader that comes
    // after the user is back, or after a later nag, puts nothing up.
    std::uint64_t nags = 0;
    bool away = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace brrap
