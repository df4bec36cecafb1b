// Render-demo recording: the session's records framing what the render world, the render system
// and the sound world write, segment by level and keyframe by keyframe.

#include "engine/session/SessionLocal.h"
#include "engine/session/SessionRenderDemo.h"
#include "platform/Sys.h"

namespace {

// Supplies the microsecond and millisecond clocks used for render-demo recording and holds the
// session's recording entry points. Each clock reads a replaceable function pointer first and
// falls back to the platform timer while that pointer is null.
double (*clockOverride)() = nullptr;
int (*millisecondsOverride)() = nullptr;

} // namespace

// The factor 1000000.0 turns the tick count into a double before the division, so fractions of a
// microsecond survive: 5 ticks at 2000000 per second give 2.5.
double Session_RenderDemoClockUS() {
	if (clockOverride != nullptr) {
		return clockOverride();
	}
	return Sys_GetClockTicks() * 1000000.0 / Sys_ClockTicksPerSecond();
}

int Session_RenderDemoMilliseconds() {
	return millisecondsOverride != nullptr ? millisecondsOverride() : Sys_Milliseconds();
}

// Both pointers are replaced together, and null puts the platform clock back for that one.
void kaSessionLocal::OverrideRenderDemoClock(double (*microseconds)(), int (*milliseconds)()) {
	clockOverride = microseconds;
	millisecondsOverride = milliseconds;
}

// STUB(issue59-record)
void kaSessionLocal::StartRecordingRenderDemo(const char *) {}
void kaSessionLocal::StopRecordingRenderDemo() {
	// Draw ends a record frame only while this pointer is set, so clearing it stops those calls.
	recordingDemo = nullptr;
	renderDemoRecordState = RDR_IDLE;
}
void kaSessionLocal::DemoShot(const char *) {}
bool kaSessionLocal::OpenRenderDemoRecordFile() {
	return false;
}
void kaSessionLocal::BeginRenderDemoSegment(const char *) {}
void kaSessionLocal::SuspendRenderDemoRecording() {}
void kaSessionLocal::ContinueRenderDemoAfterMapChange() {}
void kaSessionLocal::EndRenderDemoRecordFrame() {}
void kaSessionLocal::WriteRenderDemoKeyframe() {}
void kaSessionLocal::CheckRenderDemoRecordHealth() {}
void kaSessionLocal::PrintRenderDemoRecordStatus() {}
void Session_RecordDemo_f(const kaCmdArgs &) {}
void Session_StopRecording_f(const kaCmdArgs &) {}
void Session_DemoShot_f(const kaCmdArgs &) {}
void Session_DemoRecordStatus_f(const kaCmdArgs &) {}
