#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "ui/retained/text/TextRecords.h"

class kaUserInterface;

// The GUI a native text route is bound to, as the caller's route callback reports it. token must
// equal the fifth value of the editor identity a routed call names.
struct uiNativeTextRoute_t {
	kaUserInterface *owner = nullptr;
	uint64_t token = 0;
	bool valid = false;
};

// The caller's route; it must not throw.
typedef uiNativeTextRoute_t (*uiNativeTextRouteCallback_t)(void *context);

// The native-text entry points offered to a native text-input front end: each finds the GUI that
// owns the editor through both the route and the editor identity, calls it only when the two agree
// and the GUI is neither closing nor being swapped, and writes its outputs only when every step
// succeeded.
bool UI_NativeTextAttach(uiNativeTextRouteCallback_t route, void *context, const velmor::ui::TextEditorIdentity &editor,
                         velmor::ui::NativeTextIdentity identity, velmor::ui::NativeTextEditorBarrier &barrier,
                         std::string &error);
bool UI_NativeTextRefresh(uiNativeTextRouteCallback_t route, void *context,
                          const velmor::ui::NativeTextEditorBarrier &barrier, velmor::ui::NativeTextEditorView &view,
                          std::string &error);
bool UI_NativeTextCurrent(uiNativeTextRouteCallback_t route, void *context,
                          const velmor::ui::NativeTextEditorBarrier &barrier);
bool UI_NativeTextBegin(uiNativeTextRouteCallback_t route, void *context, const velmor::ui::NativeTextEditorBarrier &barrier,
                        const velmor::ui::NativeTextCollection &collection, velmor::ui::NativeTextEditorBarrier &next,
                        std::string &error);
bool UI_NativeTextComplete(uiNativeTextRouteCallback_t route, void *context,
                           const velmor::ui::NativeTextEditorBarrier &barrier,
                           const velmor::ui::NativeTextCollection &collection, velmor::ui::NativeTextEditorBarrier &next,
                           std::string &error);
bool UI_NativeTextApply(uiNativeTextRouteCallback_t route, void *context, const velmor::ui::NativeTextEditorBarrier &barrier,
                        const velmor::ui::NativeTextOffer &offer, velmor::ui::NativeTextEditorReceipt &receipt,
                        std::string &error);
velmor::ui::Interaction::NativeSettlementHandle
UI_NativeTextPrepareSettlement(uiNativeTextRouteCallback_t route, void *context,
                               const velmor::ui::NativeTextEditorBarrier &barrier, std::string &error);
bool UI_NativeTextPublishSettlement(uiNativeTextRouteCallback_t route, void *context,
                                    velmor::ui::Interaction::NativeSettlement &settlement,
                                    velmor::ui::NativeTextEditorReceipt &receipt);
// 0 present, 1 absent, 2 cannot tell.
int UI_NativeTextPresence(velmor::ui::NativeTextIdentity identity, const velmor::ui::TextEditorIdentity &editor);
bool UI_NativeTextRetireExact(velmor::ui::NativeTextIdentity identity, const velmor::ui::TextEditorIdentity &editor);

namespace velmor {
// The allocation identity of the live GUI at the address, on the manager's thread while no GUI work runs.
bool UI_QueryNativeInputAllocation(uint64_t gui, uint64_t &allocation);
} // namespace velmor

// The next text lifetime number, from 1 on; 0 once the counter reached its maximum, where it stays.
uint64_t UI_NextTextLifetime();
// The counter behind it, for the tests.
std::atomic<uint64_t> &UI_TextLifetimeCounter();
