/*
 * Wires the update parts together and keeps one instance per runtime as the current one, in a slot
 * that starts out null and does not own what it points to.
 */
#include "update/HotUpdate.h"

#include "platform/runtime/Runtime.h"

namespace qorvale::update {

namespace {

struct CurrentHotUpdate {
  HotUpdate* value = nullptr;
};

HotUpdate*& CurrentSlot() {
  return Runtime::Current().State<CurrentHotUpdate>().value;
}

}  // namespace

// Members are built in declaration order, so `packs` does not exist yet when `queue` receives the
// lambda; it may run only later. `version` comes last, so moving `checkLoading` there follows the
// copy.
HotUpdate::HotUpdate(platform::Component& owner, DeviceQueries& device,
                     std::function<LoadingView*()> view, std::function<void()> checkLoading)
    : tips(std::move(view)),
      checks(owner, tips, device),
      unzip(owner, state, tips),
      queue(owner, state, tips, checkLoading,
            [this](std::int32_t pack) { packs.CheckDownload(pack, true); }),
      packs(state, queue),
      version(owner, state, tips, device, {checks, unzip, queue}, std::move(checkLoading)) {}

HotUpdate* HotUpdate::Current() {
  return CurrentSlot();
}

void HotUpdate::MakeCurrent() {
  CurrentSlot() = this;
}

void HotUpdate::Retire() {
  if (CurrentSlot() == this) {
    CurrentSlot() = nullptr;
  }
}

}  // namespace qorvale::update
