// Recording a served match into a multi-view demo.

#include "engine/net/MultiViewDemo.h"

#include <cstring>

#include "engine/files/File.h"
#include "engine/net/AsyncNetwork.h"
#include "lib/BitMsg.h"
#include "lib/text/CmdArgs.h"

// Starts idle with no file open. The capture hook is not in this list; its null comes from the
// initializer at its declaration. Members are initialized in the order the class declares them,
// whatever the order here.
kaMultiViewDemo::kaMultiViewDemo()
    : mode(MODE_IDLE), file(nullptr), startTime(0), libraryBudget(0), lastSnapshotFrame(0), lastSnapshotTime(0),
      lastSnapshotOffset(0), lastSnapshotSequence(0), snapshotCount(0), reliableCount(0), recordCount(0),
      stopping(false), droppedMarkers(0), lastKeyframeTime(0), keyframesDisabled(false), lastResult(),
      hasLastResult(false) {}

void kaMultiViewDemo::SessionStop() {}

void kaMultiViewDemo::Init() {}

void kaMultiViewDemo::Shutdown() {}

bool kaMultiViewDemo::StartRecording(const kaCmdArgs &) {
	return false;
}

bool kaMultiViewDemo::StartNamedRecording(const char *) {
	return false;
}

bool kaMultiViewDemo::StopRecording(const char *, bool, int) {
	return false;
}

bool kaMultiViewDemo::StopRecordingCleanly(const char *) {
	return false;
}

void kaMultiViewDemo::OnServerMapChange() {}

void kaMultiViewDemo::CaptureServerFrame(int, int) {}

void kaMultiViewDemo::CaptureReliableMessage(const kaBitMsg &msg, int route, int client, int instance) {
	// Without a hook the message is dropped. The hook gets it by reference, so it must copy
	// whatever it needs after returning.
	if (reliableCaptureHook != nullptr) {
		reliableCaptureHook(msg, route, client, instance);
	}
}

void kaMultiViewDemo::CaptureUserInfo(int, const kaDict &) {}

bool kaMultiViewDemo::RecordMarker(const serverMVDMarker_t &) {
	return false;
}

bool kaMultiViewDemo::CopyRecordingQPath(char *buffer, int size) const {
	// A size of 0 has no room even for the terminator; a size of 1 holds just that. After a false
	// result the buffer is thus still a valid empty string.
	if (buffer != nullptr && size > 0) {
		buffer[0] = '\0';
	}
	return false;
}

bool kaMultiViewDemo::CopyRecordingResult(serverMVDRecordingResult_t &result) const {
	// Clears the whole struct, padding included, so no old result shows through on false. This
	// needs the type to stay plain data.
	std::memset(&result, 0, sizeof(result));
	return false;
}

void kaMultiViewDemo::SetRecordingResult(uint32_t, uint32_t, const char *, const char *) {}

int kaMultiViewDemo::GetMarkerCount() const {
	return 0;
}

void kaMultiViewDemo::Clear() {}

void kaMultiViewDemo::Record_f(const kaCmdArgs &) {}

void kaMultiViewDemo::Stop_f(const kaCmdArgs &) {}

void kaMultiViewDemo::Mark_f(const kaCmdArgs &) {}

void kaMultiViewDemo::BuildRecordingName(const kaCmdArgs &, kaStr &path) {
	// Empties the path so that a name left from an earlier call cannot be taken for a new one.
	path = "";
}

bool kaMultiViewDemo::WouldExceedLimits(int64_t) {
	// Refuses every size, 0 included.
	return true;
}

bool kaMultiViewDemo::WriteKeyframeRecord(int, int) {
	return false;
}

bool kaMultiViewDemo::CommitRecording() {
	return false;
}
