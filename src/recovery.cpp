/*
 * Decides from the failure, the allowed origins and the reload budget what window "main" does
 * after its page fails; the caller carries the answer out.
 */
#include "src/recovery.h"

#include <string>
#include <string_view>

#include "platform/core/assets.h"
#include "src/navigation_policy.h"
#include "src/setup.h"

namespace shell {

bool ReloadBudget::take(Clock::time_point now) {
  while (!loads_.empty() && now - loads_.front() >= kPeriod) loads_.pop_front();
  if (loads_.size() >= kMaxLoads) return false;
  loads_.push_back(now);
  return true;
}

namespace {

bool is_app_page(const web::Url& address, const AllowedOrigins& origins) {
  const std::string_view scheme = address.scheme();
  return (scheme == "http" || scheme == "https") &&
         std::holds_alternative<StayInWindow>(navigation_policy(address, origins));
}

}  // namespace

Recovery recover_from(const platform::PageFailure& failure, const AllowedOrigins& origins,
                      const web::Url& start_page, ReloadBudget& budget,
                      ReloadBudget::Clock::time_point now) {
  const auto parsed = web::Url::parse(failure.address);
  // A failure address that does not parse counts as neither an app page nor a local page.
  const bool app_page = parsed && is_app_page(parsed.value(), origins);
  if (failure.kind == platform::PageFailure::Kind::LoadFailed) {
    if (app_page) return ShowOfflinePage{parsed.value()};
    return KeepPage{};
  }
  const bool local_page = parsed && is_local_page_origin(parsed.value());
  if (budget.take(now)) return LoadAgain{app_page || local_page ? parsed.value() : start_page};
  // An ended local page leaves return_to empty, so the stored ReturnPage stays as it was.
  if (local_page) return ShowOfflinePage{};
  return ShowOfflinePage{app_page ? parsed.value() : start_page};
}

web::Url offline_page_address() {
  return web::Url::parse(std::string(kOfflinePage), std::string(platform::local_page_origin) + "/")
      .value();
}

}  // namespace shell
