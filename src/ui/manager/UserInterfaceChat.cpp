#include "ui/manager/UserInterfaceLocal.h"

#include "lib/strings/Str.h"
#include "ui/dc/DeviceContext.h"
#include "ui/manager/UserInterfaceManagerLocal.h"
#include "ui/widgets/ChatWindow.h"
#include "ui/window/SimpleWindow.h"
#include "ui/window/Window.h"

namespace {

kaDeviceContext *ChatDC() {
	kaDeviceContext *dc = uiManagerLocal.GetDC();
	return dc != nullptr && dc->IsInitialized() ? dc : nullptr;
}

} // namespace

// The multiplayer GUIs carry chat windows of their own, which the engine's chat replaces: hidden
// for good (their scripts may not show them again), the engine's window drawn over everything.
void kaUserInterfaceLocal::AddChatWindow(const char *path) {
	if (path == nullptr || desktop == nullptr || chatWindow != nullptr) {
		return;
	}
	const bool messageMode = kaStr::Icmp(path, "guis/mpmsgmode.gui") == 0;
	if (!messageMode && kaStr::Icmp(path, "guis/mphud.gui") != 0) {
		return;
	}
	if (drawWin_t *own = desktop->FindChildByName(messageMode ? "MainWindow" : "p_history")) {
		kaWinBool *visible = own->win != nullptr ? &own->win->visible : own->simp != nullptr ? &own->simp->visible : nullptr;
		if (visible != nullptr) {
			*visible = false;
			visible->SetEval(false);
		}
	}
	kaChatWindow *chat = new kaChatWindow(ChatDC(), this, messageMode);
	desktop->InsertChild(chat, nullptr);
	chat->SetParent(desktop);
	chat->FixupParms();
	chatWindow = chat;
	chatMessageMode = messageMode;
	if (messageMode && active) {
		kaStr act;
		chat->Activate(true, act);
		desktop->SetFocus(chat);
	}
}
