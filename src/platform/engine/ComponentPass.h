#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qorvale::platform {

class Component;

// The components one per-frame pass calls (Update, LateUpdate or OnGUI): only those that are
// enabled and active and take part in the pass, in creation order (by serial). A component
// added or removed while the pass runs is safe: removal leaves a hole that is skipped, and an
// insertion before the running position moves the position with it, so a component re-added
// behind the running one waits for the next pass and one ahead of it is still reached.
class ComponentPass {
 public:
  void Add(Component* component, std::uint64_t serial);
  // Unknown serials are ignored.
  void Remove(std::uint64_t serial);

  // Calls visit(component) on each member in order; members added during the pass with a
  // serial behind the running one are not reached. Not re-entrant.
  template <class F>
  void Run(F&& visit) {
    running_ = true;
    for (cursor_ = 0; cursor_ < entries_.size(); ++cursor_) {
      if (Component* component = entries_[cursor_].component) {
        visit(component);
      }
    }
    running_ = false;
  }

  // Drops the holes left by removals once they are many; outside Run only.
  void Compact();
  void Clear();

  std::size_t size() const { return entries_.size() - holes_; }

 private:
  struct Entry {
    std::uint64_t serial;
    Component* component;  // null once removed
  };

  std::vector<Entry>::iterator Find(std::uint64_t serial);

  std::vector<Entry> entries_;  // ascending serials
  std::size_t holes_ = 0;
  std::size_t cursor_ = 0;
  bool running_ = false;
};

}  // namespace qorvale::platform
