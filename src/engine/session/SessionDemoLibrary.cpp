// The demo library's helpers and console variables that the render demos share.

#include "engine/framework/CVar.h"
#include "engine/session/SessionRenderDemo.h"

// STUB(issue59-library)
kaCVar demo_renderSeekBudgetMS("demo_renderSeekBudgetMS", "10", 0x2000A,
                               "cooperative render-demo seek budget checked between stream commands; indivisible "
                               "map/renderer work may exceed it",
                               1, 50);
kaCVar demo_recordMinFreeMB("demo_recordMinFreeMB", "256", 0x2400A,
                            "a demo recording stops cleanly when the save path's disk has less than this many "
                            "megabytes free; 0 never stops for it",
                            0, 1048576);
kaCVar demo_recordMaxSizeMB("demo_recordMaxSizeMB", "0", 0x2400A,
                            "a demo recording stops cleanly when its file reaches this many megabytes; 0 sets no "
                            "limit",
                            0, 1048576);
kaCVar demo_recordKeyframeSeconds("demo_recordKeyframeSeconds", "10", 0x2400A,
                                  "seconds of recording between keyframes, the points inside a level a seek can start "
                                  "from and playback can resume at after damage; 0 records none",
                                  0, 600);
kaCVar demo_useKeyframes("demo_useKeyframes", "1", 0x5009,
                         "a seek in a render demo starts from the keyframe before its target; 0 replays from the "
                         "level's start, for troubleshooting");

bool DemoRecordedContentMatches(const kaDict &) {
	return true;
}
kaStr DemoRecordedCampaignName(const kaDict &) {
	return kaStr();
}
kaStr DemoCampaignName(const char *) {
	return kaStr();
}
int DemoSummaryDurationMS(const kaDict &) {
	return -1;
}
kaStr DemoSanitizeText(const char *text, int) {
	return kaStr(text != nullptr ? text : "");
}
kaStr DemoFormatTime(int, bool) {
	return kaStr();
}
