/*
 * Turns ten pointer handler interfaces into one dispatch: each override passes its data and the
 * matching kind to Send, which runs the entries of that kind. The interfaces are implemented
 * whatever entries exist, so an event that climbs the parents in search of a handler stops at this
 * object even when no entry matches it.
 */
#pragma once

#include <memory>
#include <vector>

#include "platform/engine/Component.h"
#include "platform/ui/EventData.h"
#include "platform/ui/UiEvent.h"

namespace qorvale::platform {

// Passes the pointer events of its object to callbacks, by entries of an event kind and a
// list of callbacks each. Every entry of the kind gets the event, in entry order.
class EventTrigger : public Component,
                     public IPointerEnterHandler,
                     public IPointerExitHandler,
                     public IPointerDownHandler,
                     public IPointerUpHandler,
                     public IPointerClickHandler,
                     public IInitializePotentialDragHandler,
                     public IBeginDragHandler,
                     public IDragHandler,
                     public IEndDragHandler,
                     public IDropHandler {
 public:
  using TriggerEvent = UiEvent<PointerEventData*>;

  class Entry : public Object {
   public:
    // The callback list keeps a plain pointer to `owner` and logs listener exceptions through its
    // engine, so it must not be invoked once the component is gone.
    explicit Entry(const Component& owner, EventTriggerType type)
        : eventID(type), callback(std::make_shared<TriggerEvent>(owner)) {}
    // Compared at dispatch, so a new value takes effect without adding the entry again.
    EventTriggerType eventID;
    std::shared_ptr<TriggerEvent> callback;
    const char* TypeName() const override { return "EventTrigger.Entry"; }
  };

  // This is the live list: adding or removing entries invalidates its iterators, so copy it before
  // a loop that does either.
  const std::vector<std::shared_ptr<Entry>>& triggers() const { return triggers_; }
  // Appends a new entry with no callbacks.
  Entry& AddEntry(EventTriggerType type);
  // Matches by address, not by kind. Afterwards `entry` dangles unless a shared pointer to it is
  // held elsewhere.
  void RemoveEntry(const Entry& entry);

  void OnPointerEnter(PointerEventData& data) override {
    Send(EventTriggerType::PointerEnter, data);
  }
  void OnPointerExit(PointerEventData& data) override { Send(EventTriggerType::PointerExit, data); }
  void OnPointerDown(PointerEventData& data) override { Send(EventTriggerType::PointerDown, data); }
  void OnPointerUp(PointerEventData& data) override { Send(EventTriggerType::PointerUp, data); }
  void OnPointerClick(PointerEventData& data) override {
    Send(EventTriggerType::PointerClick, data);
  }
  void OnInitializePotentialDrag(PointerEventData& data) override {
    Send(EventTriggerType::InitializePotentialDrag, data);
  }
  void OnBeginDrag(PointerEventData& data) override { Send(EventTriggerType::BeginDrag, data); }
  void OnDrag(PointerEventData& data) override { Send(EventTriggerType::Drag, data); }
  void OnEndDrag(PointerEventData& data) override { Send(EventTriggerType::EndDrag, data); }
  void OnDrop(PointerEventData& data) override { Send(EventTriggerType::Drop, data); }

  const char* TypeName() const override { return "EventTrigger"; }

 private:
  void Send(EventTriggerType type, PointerEventData& data);

  std::vector<std::shared_ptr<Entry>> triggers_;
};

}  // namespace qorvale::platform
