#include "IdAntiFreeze.h"

#include <atomic>

namespace {
// Atomic because threads other than the creator ask ShouldUse().
std::atomic<TIdAntiFreeze*> GAntiFreeze{nullptr};
}

TIdAntiFreeze::TIdAntiFreeze() : FThread(std::this_thread::get_id()) { GAntiFreeze = this; }

TIdAntiFreeze::~TIdAntiFreeze() {
  TIdAntiFreeze* self = this;
  GAntiFreeze.compare_exchange_strong(self, nullptr);
}

void TIdAntiFreeze::Process() {
  if (OnProcess) OnProcess(ApplicationHasPriority);
}

TIdAntiFreeze* TIdAntiFreeze::Instance() { return GAntiFreeze; }

bool TIdAntiFreeze::ShouldUse() {
  TIdAntiFreeze* af = GAntiFreeze;
  return af && af->FThread == std::this_thread::get_id() && af->Active;
}

int TIdAntiFreeze::ReadSlice() { return ShouldUse() ? GAntiFreeze.load()->IdleTimeOut : 0; }

void TIdAntiFreeze::DoProcess(bool AIdle) {
  if (!ShouldUse()) return;
  TIdAntiFreeze* af = GAntiFreeze;
  if (af->OnlyWhenIdle && !AIdle) return;
  af->Process();
}
