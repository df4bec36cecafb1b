// What the server browser publishes to its GUI: the list rows, the selected server, the hover
// tooltip, the status line and the scan's progress.

#include "engine/net/ServerScan.h"

// ---- stubs until the GUI lands ----

void kaServerScan::GUIConfig(kaUserInterface *newGui, const char *name) {
	gui = newGui;
	listName = name != nullptr ? name : "";
}
void kaServerScan::GUIInit() {}
void kaServerScan::ApplyFilter() {
	revision++;
}
void kaServerScan::GUIAdd(int, const networkServer_t &) {}
void kaServerScan::GUIUpdateSelected() {}
bool kaServerScan::GetSelectedAddress(kaStr &text) {
	text = "";
	return false;
}
void kaServerScan::GUIUpdateHover() {}
bool kaServerScan::GetServerDetails(int, kaStr &, kaList<kaStr> &, kaList<kaStr> &) const {
	return false;
}
void kaServerScan::UpdateBrowserStatus() {}
void kaServerScan::UpdateLoadProgress() {}
void kaServerScan::SetLoadProgress(const char *, float) {}
void kaServerScan::SetHoverOverride(int row) {
	hoverOverride = row;
	lastHovered = -2;
}
int kaServerScan::GuiNow() {
	return 0;
}
