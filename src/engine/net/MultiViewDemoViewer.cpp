// What the viewer of a playing multi-view demo controls: the camera (free flight, following a
// recorded player, the game's automatic tracking), the marker list, the status report and the
// playback commands.

#include "engine/net/MultiViewDemo.h"

#include "engine/framework/Common.h"
#include "lib/text/CmdArgs.h"

// ---- stubs until the viewer controls land ----

void kaMultiViewDemo::FollowNext() {}
void kaMultiViewDemo::FollowPrev() {}
bool kaMultiViewDemo::FollowClient(int) {
	return false;
}
void kaMultiViewDemo::FreeRoam() {}
int kaMultiViewDemo::FindFollowClient(const char *) {
	return -1;
}
bool kaMultiViewDemo::CopyFollowName(int, kaStr &name) {
	name = "";
	return false;
}
void kaMultiViewDemo::StopAutoTracking() {}

namespace {
void NotPlaying() {
	common->Printf("No MVD is playing\n");
}
} // namespace

void kaMultiViewDemo::Status_f(const kaCmdArgs &) {
	NotPlaying();
}
void kaMultiViewDemo::Pause_f(const kaCmdArgs &) {
	NotPlaying();
}
void kaMultiViewDemo::Speed_f(const kaCmdArgs &) {
	NotPlaying();
}
void kaMultiViewDemo::Seek_f(const kaCmdArgs &) {
	NotPlaying();
}
void kaMultiViewDemo::Skip_f(const kaCmdArgs &) {
	NotPlaying();
}
void kaMultiViewDemo::Step_f(const kaCmdArgs &) {
	NotPlaying();
}
void kaMultiViewDemo::FollowNext_f(const kaCmdArgs &) {
	NotPlaying();
}
void kaMultiViewDemo::FollowPrev_f(const kaCmdArgs &) {
	NotPlaying();
}
void kaMultiViewDemo::Follow_f(const kaCmdArgs &) {
	NotPlaying();
}
void kaMultiViewDemo::FreeRoam_f(const kaCmdArgs &) {
	NotPlaying();
}
void kaMultiViewDemo::Markers_f(const kaCmdArgs &) {
	NotPlaying();
}
void kaMultiViewDemo::Marker_f(const kaCmdArgs &) {
	NotPlaying();
}
void kaMultiViewDemo::AutoTrack_f(const kaCmdArgs &) {
	NotPlaying();
}
