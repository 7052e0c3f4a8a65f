/*
 * Limits the bytes of request bodies held at once for each uid, and makes a body that does not fit
 * wait its turn. take() counts the bytes at once or queues a waiter that lives in its own
 * coroutine frame; the Share it returns gives the bytes back when destroyed or assigned over,
 * which lets in waiters of the same uid in order. Shares and the budget own the ledger together,
 * so a Share may outlive the budget. The ledger has no lock, so calls on it must not overlap.
 */
#include "qv_fs_snapshots_daemon/server/body_budget.hpp"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <deque>
#include <map>
#include <utility>

namespace qv_fs_snapshots_daemon::server {

namespace {

// A body waiting for room, woken by cancelling its timer; `admitted` then
// tells room made from the wait itself cancelled.
struct WaitingBody {
  std::size_t bytes = 0;
  asio::steady_timer* wake = nullptr;
  bool admitted = false;
};

}  // namespace

struct BodyBudget::Share::Ledger {
  struct Account {
    std::size_t held = 0;
    std::deque<WaitingBody*> waiting;  // in the order they came
  };

  explicit Ledger(std::size_t limit) : per_uid(limit) {}

  // An idle uid gets any size, or a body above the limit would wait forever. With a limit of 100
  // and 60 held, 40 more fit and 41 do not. Testing held against the limit first keeps the
  // subtraction from wrapping after such an oversized body.
  [[nodiscard]] bool fits(const Account& account, std::size_t bytes) const {
    return account.held == 0 || (account.held <= per_uid && bytes <= per_uid - account.held);
  }

  // Lets in `uid`'s waiters from the first, for as long as each fits.
  void admit(PeerUid uid) {
    const auto found = accounts.find(uid);
    if (found == accounts.end())
      return;
    Account& account = found->second;
    while (!account.waiting.empty() && fits(account, account.waiting.front()->bytes)) {
      WaitingBody& next = *account.waiting.front();
      account.waiting.pop_front();
      // Counted here, not when the waiter resumes, so that no other body takes the room in
      // between.
      account.held += next.bytes;
      next.admitted = true;
      next.wake->cancel();
    }
    forget_if_idle(found);
  }

  // Erasing ends the account: references to it are invalid afterwards.
  void forget_if_idle(std::map<PeerUid, Account>::iterator found) {
    if (found->second.held == 0 && found->second.waiting.empty())
      accounts.erase(found);
  }

  std::size_t per_uid;
  std::map<PeerUid, Account> accounts;
};

BodyBudget::Share::Share(Share&& other) noexcept
    : ledger_(std::move(other.ledger_)), uid_(other.uid_), bytes_(std::exchange(other.bytes_, 0)) {}

BodyBudget::Share& BodyBudget::Share::operator=(Share&& other) noexcept {
  if (this != &other) {
    give_back();
    ledger_ = std::move(other.ledger_);
    uid_ = other.uid_;
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

BodyBudget::Share::~Share() {
  give_back();
}

void BodyBudget::Share::give_back() noexcept {
  if (!ledger_)
    return;
  // Moving the pointer out makes a second call do nothing, and the local copy keeps the ledger
  // alive through admit().
  const std::shared_ptr<Ledger> ledger = std::move(ledger_);
  if (const auto found = ledger->accounts.find(uid_); found != ledger->accounts.end()) {
    found->second.held -= std::min(found->second.held, bytes_);
    ledger->admit(uid_);
  }
}

BodyBudget::BodyBudget(std::size_t per_uid) : ledger_(std::make_shared<Share::Ledger>(per_uid)) {}

std::size_t BodyBudget::per_uid() const noexcept {
  return ledger_->per_uid;
}

std::size_t BodyBudget::held_by(PeerUid uid) const {
  const auto found = ledger_->accounts.find(uid);
  return found == ledger_->accounts.end() ? 0 : found->second.held;
}

std::size_t BodyBudget::waiting_for(PeerUid uid) const {
  const auto found = ledger_->accounts.find(uid);
  return found == ledger_->accounts.end() ? 0 : found->second.waiting.size();
}

asio::awaitable<std::optional<BodyBudget::Share>> BodyBudget::take(PeerUid uid,
                                                                   std::size_t bytes) const {
  const std::shared_ptr<Share::Ledger> ledger = ledger_;
  // Uid 0 is neither counted nor made to wait; with no ledger, its Share has nothing to give back.
  if (uid == 0U)
    co_return Share(nullptr, uid, bytes);
  Share::Ledger::Account& account = ledger->accounts[uid];
  // A newcomer queues behind earlier waiters even if it would fit, so small bodies cannot overtake
  // a large one.
  if (account.waiting.empty() && ledger->fits(account, bytes)) {
    account.held += bytes;
    co_return Share(ledger, uid, bytes);
  }
  // Never expires by itself: only admit() or a cancelled wait ends it.
  asio::steady_timer wake(co_await asio::this_coro::executor,
                          std::chrono::steady_clock::time_point::max());
  WaitingBody waiter{.bytes = bytes, .wake = &wake};
  account.waiting.push_back(&waiter);
  std::error_code ignored;
  co_await wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  if (waiter.admitted)
    co_return Share(ledger, uid, bytes);
  // Cancelled while waiting: its place goes, and with it what it held up.
  if (const auto found = ledger->accounts.find(uid); found != ledger->accounts.end()) {
    // The pointer must leave the queue before this frame ends. With a limit of 100, 60 held and 50
    // then 30 waiting, the 50 giving up lets the 30 in.
    std::erase(found->second.waiting, &waiter);
    ledger->admit(uid);
  }
  co_return std::nullopt;
}

}  // namespace qv_fs_snapshots_daemon::server
