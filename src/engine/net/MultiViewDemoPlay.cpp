// Playing a multi-view demo: the recorded records are released against a playback clock into the
// game module, which shows the match to a spectating viewer.

#include "engine/net/MultiViewDemo.h"

#include "engine/framework/Common.h"
#include "engine/net/AsyncNetwork.h"
#include "lib/text/CmdArgs.h"

// ---- stubs until playback lands ----

bool kaMultiViewDemo::StartPlayback(const kaCmdArgs &) {
	// Printed on every call, whatever the arguments; the false below tells the caller that nothing
	// started.
	common->Printf("MVD playback is not available in this build\n");
	return false;
}

void kaMultiViewDemo::RunPlaybackFrame() {}

bool kaMultiViewDemo::LoadNextPlaybackRecord() {
	return false;
}

bool kaMultiViewDemo::ProcessPlaybackRecord(const record_t &, bool &reachedEnd) {
	// Set before the return so that the caller reads a defined value even on false, and can tell a
	// refused record from the end of the demo.
	reachedEnd = false;
	return false;
}

bool kaMultiViewDemo::ApplyUserInfoRecord(const record_t &) {
	return false;
}

void kaMultiViewDemo::StopPlayback(const char *) {}

void kaMultiViewDemo::FinishPlayback(const char *, bool) {}

void kaMultiViewDemo::SetPaused(bool) {}

void kaMultiViewDemo::TogglePaused() {}

void kaMultiViewDemo::SetPlaybackScale(float) {}

kaStr kaMultiViewDemo::BuildPlaybackName(const char *) {
	return kaStr();
}

bool kaMultiViewDemo::IsPaused() const {
	return false;
}

bool kaMultiViewDemo::IsSeeking() const {
	return false;
}

// A neutral factor: 16 ms multiplied by it stays 16 ms.
float kaMultiViewDemo::GetPlaybackScale() const {
	return 1.0f;
}

int kaMultiViewDemo::GetPlaybackTimeMS() const {
	return 0;
}

int kaMultiViewDemo::GetPlaybackDurationMS() const {
	return 0;
}

// A constant, not time divided by duration; both of those are 0 here.
float kaMultiViewDemo::GetPlaybackFraction() const {
	return 0.0f;
}

const char *kaMultiViewDemo::GetPlaybackName() const {
	return "";
}

// -1 is no client index, so test it before indexing with it.
int kaMultiViewDemo::GetFollowClient() const {
	return -1;
}

// Acts on the shared object and drops the bool, so the printed line is the user's only answer.
void kaMultiViewDemo::Play_f(const kaCmdArgs &args) {
	kaAsyncNetwork::multiViewDemo.StartPlayback(args);
}
