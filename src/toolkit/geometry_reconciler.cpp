#include "geometry_reconciler.h"

#include <algorithm>
#include <utility>

namespace xm {

namespace {

int FloorDiv(int value, int by) {
  return value >= 0 ? value / by : -((-value + by - 1) / by);
}

int CeilDiv(int value, int by) {
  return -FloorDiv(-value, by);
}

}  // namespace

GeometryReconciler::GeometryReconciler(Rect outer, int scale, Extents extents)
    : outer_(outer), scale_(std::max(1, scale)), extents_(extents) {}

ClientRequest GeometryReconciler::Ask(Rect outer) {
  outer_ = outer;
  return Request();
}

ClientRequest GeometryReconciler::Request() {
  pending_.push_back(outer_);
  heard_since_request_ = false;
  const Size client = ClientSize();
  return ClientRequest{outer_.left, outer_.top, client.width, client.height};
}

Size GeometryReconciler::ClientSize() const {
  const int frame_width = extents_.left + extents_.right;
  const int frame_height = extents_.top + extents_.bottom;
  return Size{std::max(1, FloorDiv(outer_.width * scale_ - frame_width, scale_)),
              std::max(1, FloorDiv(outer_.height * scale_ - frame_height, scale_))};
}

Rect GeometryReconciler::OuterOfClient(Rect client) const {
  return Rect{FloorDiv(client.left - extents_.left, scale_),
              FloorDiv(client.top - extents_.top, scale_),
              CeilDiv(client.width + extents_.left + extents_.right, scale_),
              CeilDiv(client.height + extents_.top + extents_.bottom, scale_)};
}

GeometryAnswer GeometryReconciler::ClientConfigured(Rect client) {
  if (!Listening()) return {};
  client_ = client;
  heard_since_request_ = true;
  return Compare();
}

GeometryAnswer GeometryReconciler::FrameConfigured(Rect frame) {
  const std::optional<Rect> before = std::exchange(frame_, frame);
  if (!Listening() || !before || !client_) return {};
  if (before->width != frame.width || before->height != frame.height) return {};
  const int dx = frame.left - before->left, dy = frame.top - before->top;
  if (dx == 0 && dy == 0) return {};
  client_->left += dx;
  client_->top += dy;
  heard_since_request_ = true;
  return Compare();
}

GeometryAnswer GeometryReconciler::ExtentsChanged(Extents extents) {
  if (Held() || extents == extents_) return {};
  extents_ = extents;
  return GeometryAnswer{std::nullopt, true};
}

GeometryAnswer GeometryReconciler::Mapped() {
  mapped_ = true;
  client_.reset();
  frame_.reset();
  if (Held()) return {};  // the manager places a held window by its own state
  taking_over_ = true;
  return GeometryAnswer{std::nullopt, true};
}

void GeometryReconciler::Unmapped() {
  mapped_ = false;
  frame_.reset();
}

void GeometryReconciler::Minimized(bool minimized) {
  minimized_ = minimized;
  frame_.reset();
}

GeometryAnswer GeometryReconciler::PageFullscreen(bool fullscreen) {
  if (page_fullscreen_ == fullscreen) return {};
  page_fullscreen_ = fullscreen;
  return Release();
}

GeometryAnswer GeometryReconciler::Maximized(bool maximized) {
  if (maximized_ == maximized) return {};
  maximized_ = maximized;
  return Release();
}

GeometryAnswer GeometryReconciler::Release() {
  pending_.clear();
  client_.reset();
  frame_.reset();
  if (Held() || !mapped_) return {};
  return GeometryAnswer{std::nullopt, true};
}

GeometryAnswer GeometryReconciler::Settle() {
  pending_.clear();
  // A manager that has said nothing since the last request is late, not overruling: what it
  // reported before is older than the request. Its answer, when it comes, is compared as usual.
  if (!Listening() || !client_ || !heard_since_request_) return {};
  if (std::exchange(taking_over_, false) && OuterOfClient(*client_) != outer_) {
    // A manager that places a window while taking it over may overrule a move made meanwhile:
    // ask once more.
    return GeometryAnswer{std::nullopt, true};
  }
  if (OuterOfClient(*client_) == outer_) return {};
  outer_ = OuterOfClient(*client_);
  return GeometryAnswer{outer_, false};
}

GeometryAnswer GeometryReconciler::Compare() {
  const Rect seen = OuterOfClient(*client_);
  for (size_t i = 0; i < pending_.size(); ++i) {
    if (pending_[i] == seen) {
      // The answer to one of our own requests: the toolkit has counted it already.
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(i) + 1);
      return {};
    }
  }
  if (!pending_.empty() || seen == outer_) return {};  // on the way to a requested rectangle
  outer_ = seen;
  return GeometryAnswer{outer_, false};
}

}  // namespace xm
