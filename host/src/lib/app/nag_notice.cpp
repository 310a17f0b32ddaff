#include "app/nag_notice.hpp"

namespace brrap {

NagNotice::NagNotice() : state_(std::make_shared<State>()) {}

void NagNotice::nag_started(const std::string& product_name) {
  auto nag = ++state_->nags;
  state_->away = true;
  when_screen_reader_runs([weak = std::weak_ptr<State>(state_), nag, product_name] {
    auto state = weak.lock();
    if (state && state->away && state->nags == nag)
      state->notifications.show(product_name, kNagNoticeSummary, kNagNoticeBody);
  });
}

void NagNotice::user_back() {
  if (!state_->away) return;
  state_->away = false;
  state_->notifications.withdraw();
}

}  // namespace brrap
