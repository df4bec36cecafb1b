// The recording side of multi-view demos: what our module writes into a recording.

#include "game/GameLocal.h"

#include "engine/files/File.h"
#include "lib/BitMsg.h"

void kaGameLocal::SetMultiViewDemoMode(int, int, int) {}

void kaGameLocal::WriteMVDNetworkState(kaFile *, int) {}

void kaGameLocal::GetMVDSchema(int &major, int &minor) {
	major = 0;
	minor = 0;
}

bool kaGameLocal::WriteMVDSnapshot(int, kaBitMsg &, int, bool) {
	return false;
}

bool kaGameLocal::WriteMVDBaseline(int, kaFile *) {
	return false;
}
