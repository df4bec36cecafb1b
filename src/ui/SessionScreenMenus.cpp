// What the screen's layers ask of the menus and the demo library, in its least form: the pages
// are drawn as the interfaces they are, no child page ever opens, and no recording frame exists to
// close.

#include "ui/SessionScreenMenus.h"

#include "engine/session/SessionLocal.h"
#include "lib/strings/Str.h"
#include "ui/UserInterface.h"

bool kaSessionLocal::RetainedChildPageActive() const {
	return false;
}

void kaSessionLocal::DrawRetainedHome(int time) {
	if (retainedHomeGui != nullptr) {
		retainedHomeGui->Redraw(time, true);
	}
}

bool kaSessionLocal::RetainedMultiplayerCovers() const {
	return retainedMultiplayerGui != nullptr && retainedMultiplayerShown;
}

