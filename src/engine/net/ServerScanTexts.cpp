// The display texts of what servers say about themselves: their values are outside input.

#include "engine/net/ServerScan.h"

// ---- stubs until the texts land ----

kaStr ServerBrowserText(const char *text, int) {
	return kaStr(text != nullptr ? text : "");
}
bool ServerBrowserHasToken(const char *, const char *) {
	return false;
}
bool ServerBrowserMapPath(const char *) {
	return false;
}
kaStr ServerBrowserMod(const char *) {
	return kaStr();
}
const char *ServerBrowserGameType(const char *value) {
	return value != nullptr ? value : "";
}
kaStr ServerBrowserMatchType(const kaDict &) {
	return kaStr();
}
void ServerBrowserMatchLimit(const char *, const char *&key, const char *&label) {
	key = "si_fragLimit";
	label = "#str_107660";
}
