/*
 * Puts up a nag's notification once a screen reader is found running, and withdraws it on return.
 */
#include "app/nag_notice.hpp"

namespace brrap {

NagNotice::NagNotice() : state_(std::make_shared<State>()) {}

void NagNotice::nag_started() {
  auto nag = ++state_->nags;
  state_->away = true;
  // The weak pointer lets a late answer find the state gone and do nothing.
  when_screen_reader_runs([weak = std::weak_ptr<State>(state_), nag] {
    auto state = weak.lock();
    if (state && state->away && state->nags == nag)
      state->notifications.show(kNagNoticeSummary, kNagNoticeBody);
  });
}

void NagNotice::user_back() {
  if (!state_->away) return;
  state_->away = false;
  state_->notifications.withdraw();
}

}  // namespace brrap
