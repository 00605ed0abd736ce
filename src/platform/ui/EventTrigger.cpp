/*
 * Holds the entries behind shared pointers and delivers an event by running the callbacks of each
 * entry whose kind matches.
 */
#include "platform/ui/EventTrigger.h"

#include <algorithm>

namespace qorvale::platform {

EventTrigger::Entry& EventTrigger::AddEntry(EventTriggerType type) {
  return *triggers_.emplace_back(std::make_shared<Entry>(*this, type));
}

void EventTrigger::RemoveEntry(const Entry& entry) {
  std::erase_if(triggers_, [&](const auto& e) { return e.get() == &entry; });
}

void EventTrigger::Send(EventTriggerType type, PointerEventData& data) {
  // A callback may add or remove entries.
  const auto entries = triggers_;
  // The copy shares ownership, so an entry removed by a callback stays alive here and still gets
  // this event.
  for (const auto& entry : entries) {
    if (entry->eventID == type) {
      entry->callback->Invoke(&data);
    }
  }
}

}  // namespace qorvale::platform
