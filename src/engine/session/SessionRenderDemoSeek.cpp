// Render-demo seeking and recovery: reading forward under a per-frame budget, jumping to the seek
// points of the file's timeline, and resuming after a damaged stretch.

#include "engine/session/SessionLocal.h"
#include "engine/session/SessionRenderDemo.h"

// STUB(issue59-seek)
void kaSessionLocal::ProcessRenderDemoSeekBudget() {}
void kaSessionLocal::FinishRenderDemoSeek() {}
int kaSessionLocal::RenderDemoTimelineEntryAt(int) const {
	return -1;
}
bool kaSessionLocal::JumpRenderDemoToEntry(int) {
	return false;
}
bool kaSessionLocal::ResumeRenderDemoAfterDamage() {
	return false;
}
bool kaSessionLocal::SeekRenderDemoSegment(int) {
	return false;
}
kaStr kaSessionLocal::RenderDemoSegmentLabel() const {
	return kaStr();
}
bool kaSessionLocal::SeekDemoMS(int) {
	return false;
}
