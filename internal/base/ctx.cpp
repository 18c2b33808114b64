/*
 * Keeps contexts as a tree of shared nodes and carries a cancel down it. A node holds its parent
 * strongly and its children weakly, so a handle keeps its ancestors alive while a dropped child
 * can go. A cancel marks a node under its lock, then runs callbacks and visits children with the
 * lock released. Deadlines start no timer: they are compared with the clock when asked.
 */
#include "base/ctx.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace lumeo::base {

struct CtxNode {
  std::shared_ptr<CtxNode> parent;
  // Set before the node is shared and not changed afterwards, so it is read without mu.
  std::optional<Ctx::SteadyTime> deadline;
  std::mutex mu;
  std::condition_variable cv;
  bool cancelled = false;
  uint64_t nextId = 1;
  std::vector<std::pair<uint64_t, std::function<void()>>> callbacks;
  std::vector<std::weak_ptr<CtxNode>> children;
};

namespace {

void cancelNode(const std::shared_ptr<CtxNode>& n) {
  std::vector<std::function<void()>> fire;
  std::vector<std::shared_ptr<CtxNode>> kids;
  {
    std::lock_guard lock(n->mu);
    // A second cancel stops here, so a callback fires at most once.
    if (n->cancelled) return;
    n->cancelled = true;
    // Moved out under the lock and run after it, so a callback may call OnCancel or drop a
    // Registration on this node without deadlock.
    for (auto& [id, f] : n->callbacks) fire.push_back(std::move(f));
    n->callbacks.clear();
    for (auto& w : n->children)
      if (auto k = w.lock()) kids.push_back(std::move(k));
    n->children.clear();
  }
  n->cv.notify_all();
  for (auto& f : fire) f();
  for (auto& k : kids) cancelNode(k);
}

// Asks the ancestors too, because a cancel marks the upper node before it reaches those below.
bool cancelledUp(const CtxNode* n) {
  for (; n; n = n->parent.get()) {
    std::lock_guard lock(const_cast<CtxNode*>(n)->mu);
    if (n->cancelled) return true;
  }
  return false;
}

std::shared_ptr<CtxNode> child(const std::shared_ptr<CtxNode>& parent, std::optional<Ctx::SteadyTime> deadline) {
  auto n = std::make_shared<CtxNode>();
  n->parent = parent;
  n->deadline = parent->deadline;
  // The earlier deadline wins: with 5 s left on the parent, a 10 s time-out still ends after 5 s.
  if (deadline && (!n->deadline || *deadline < *n->deadline)) n->deadline = deadline;
  bool cancelNow = false;
  {
    std::lock_guard lock(parent->mu);
    if (parent->cancelled) {
      cancelNow = true;
    } else {
      // Drop links to children that are gone, so a long-lived parent does not grow without end.
      std::erase_if(parent->children, [](const std::weak_ptr<CtxNode>& w) { return w.expired(); });
      parent->children.push_back(n);
    }
  }
  // Needs no lock: in this case n was not linked to the parent, so no other thread can see it.
  if (cancelNow) n->cancelled = true;
  return n;
}

}  // namespace

Ctx Ctx::Background() { return Ctx(std::make_shared<CtxNode>()); }

Ctx Ctx::WithTimeout(std::chrono::steady_clock::duration d) const {
  return Ctx(child(node_, std::chrono::steady_clock::now() + d));
}

Ctx Ctx::WithCancel() const { return Ctx(child(node_, std::nullopt)); }

void Ctx::Cancel() const { cancelNode(node_); }

bool Ctx::Done() const {
  if (node_->deadline && std::chrono::steady_clock::now() >= *node_->deadline) return true;
  return cancelledUp(node_.get());
}

Status Ctx::Err() const {
  // Checked first, so a context both cancelled and past its deadline reports kCancelled.
  if (cancelledUp(node_.get())) return base::Err("the work was cancelled", kCancelled);
  if (node_->deadline && std::chrono::steady_clock::now() >= *node_->deadline)
    return base::Err("the time limit was reached", kDeadline);
  return {};
}

std::optional<Ctx::SteadyTime> Ctx::Deadline() const { return node_->deadline; }

std::optional<std::chrono::milliseconds> Ctx::Remaining() const {
  if (!node_->deadline) return std::nullopt;
  auto left = *node_->deadline - std::chrono::steady_clock::now();
  if (left.count() < 0) return std::chrono::milliseconds(0);
  // Rounds towards zero: 1.5 ms left gives 1 ms, and 0.4 ms gives 0 although Done is still false.
  return std::chrono::duration_cast<std::chrono::milliseconds>(left);
}

bool Ctx::Sleep(std::chrono::steady_clock::duration d) const {
  auto until = std::chrono::steady_clock::now() + d;
  bool ended = false;
  if (node_->deadline && *node_->deadline < until) {
    until = *node_->deadline;
    ended = true;
  }
  // Wake on a cancel of this node or of any ancestor.
  auto wake = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto flag = std::make_shared<bool>(false);
  // The callback shares ownership of wake and flag because it may still be running on the
  // cancelling thread when Sleep returns.
  auto reg = OnCancel([wake, flag] {
    std::lock_guard lock(wake->first);
    *flag = true;
    wake->second.notify_all();
  });
  std::unique_lock lock(wake->first);
  if (wake->second.wait_until(lock, until, [&] { return *flag; })) return false;
  return !ended;
}

Ctx::Registration Ctx::OnCancel(std::function<void()> f) const {
  Registration r;
  // Registered on this node only: a cancel further up reaches it through the child links.
  bool now = false;
  {
    std::lock_guard lock(node_->mu);
    if (node_->cancelled) {
      now = true;
    } else {
      r.node_ = node_;
      r.id_ = node_->nextId++;
      node_->callbacks.emplace_back(r.id_, std::move(f));
    }
  }
  if (!now && cancelledUp(node_->parent.get())) {
    // An ancestor was cancelled before this node was linked; fire through the normal path.
    cancelNode(node_);
    return r;
  }
  if (now) f();
  return r;
}

Ctx::Registration::~Registration() {
  if (!node_) return;
  // Does not wait for a callback that cancelNode has already moved out; that one can still run
  // after the handle is gone.
  std::lock_guard lock(node_->mu);
  std::erase_if(node_->callbacks, [&](const auto& p) { return p.first == id_; });
}

}  // namespace lumeo::base
