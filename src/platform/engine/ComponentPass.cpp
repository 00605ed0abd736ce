#include "platform/engine/ComponentPass.h"

#include <algorithm>

namespace qorvale::platform {

std::vector<ComponentPass::Entry>::iterator ComponentPass::Find(std::uint64_t serial) {
  return std::lower_bound(entries_.begin(), entries_.end(), serial,
                          [](const Entry& e, std::uint64_t s) { return e.serial < s; });
}

void ComponentPass::Add(Component* component, std::uint64_t serial) {
  // Components are mostly enabled in creation order, so the common insertion is at the end.
  if (entries_.empty() || entries_.back().serial < serial) {
    entries_.push_back({serial, component});
    return;
  }
  const auto it = Find(serial);
  if (it != entries_.end() && it->serial == serial) {
    if (it->component == nullptr) {
      --holes_;
    }
    it->component = component;
    return;
  }
  const auto index = static_cast<std::size_t>(it - entries_.begin());
  entries_.insert(it, {serial, component});
  if (running_ && index <= cursor_) {
    ++cursor_;
  }
}

void ComponentPass::Remove(std::uint64_t serial) {
  const auto it = Find(serial);
  if (it != entries_.end() && it->serial == serial && it->component != nullptr) {
    it->component = nullptr;
    ++holes_;
  }
}

void ComponentPass::Compact() {
  // Holes are kept while few: a component disabled and enabled again (a pooled effect) then
  // takes its old slot back without moving the others.
  if (running_ || holes_ == 0 || holes_ * 2 < entries_.size()) {
    return;
  }
  std::erase_if(entries_, [](const Entry& e) { return e.component == nullptr; });
  holes_ = 0;
}

void ComponentPass::Clear() {
  entries_.clear();
  holes_ = 0;
}

}  // namespace qorvale::platform
