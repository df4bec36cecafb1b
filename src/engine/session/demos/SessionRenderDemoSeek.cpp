// Render-demo seeking and recovery: reading forward under a per-frame budget, jumping to the seek
// points of the file's timeline, and resuming after a damaged stretch.

#include <algorithm>
#include <climits>

#include "engine/common/Common.h"
#include "engine/cvars/CVar.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/save/DemoFile.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/demos/SessionRenderDemo.h"
#include "lib/strings/Str.h"
#include "sound/SoundSystem.h"

namespace {

// Bounds one session frame of seek work also when the clock does not move (a stalled or coarse
// tick), so the screen keeps updating.
constexpr int MAX_SEEK_FRAMES_PER_CALL = 512;
// A step back this close after a segment's start goes to the segment before it.
constexpr int SEGMENT_BACK_GRACE_MS = 2000;

void SetSoundMuted(bool muted) {
	if (soundSystem != nullptr) {
		soundSystem->SetMute(muted);
	}
}

// Without a sound system this reports unmuted, and restoring that state later does nothing.
bool SoundMuted() {
	return soundSystem != nullptr && soundSystem->IsMuted();
}

} // namespace

/*
====================
Seek points
====================
*/

int kaSessionLocal::RenderDemoTimelineEntryAt(int ms) const {
	// Seek points need a usable timeline, a block-format file, a stream version of at least 14 and
	// a header. Without them -1 tells the caller to replay from the beginning.
	if (playbackDemo == nullptr || !playbackDemo->IsBlockFormat() || !renderDemoTimelineUsable ||
	    playbackStreamVersion < 14 || !renderDemoHasHeader) {
		return -1;
	}
	const bool useKeyframes = demo_useKeyframes.GetBool();
	const kaList<demoTimelineEntry_t> &entries = renderDemoTimeline.entries;
	int candidate = -1;
	// Relies on entries sorted by time, which is in microseconds while the argument is in
	// milliseconds. With entries at 0, 10 and 20 s, a request for 15000 returns the one at 10 s.
	// If that is a keyframe and keyframes are off, the last earlier level start is returned.
	for (int i = 0; i < entries.Num(); i++) {
		if (useKeyframes || !entries[i].keyframe) {
			candidate = i;
		}
		if (i + 1 >= entries.Num() || entries[i + 1].time / 1000 > ms) {
			break;
		}
	}
	return candidate;
}

bool kaSessionLocal::JumpRenderDemoToEntry(int index) {
	if (playbackDemo == nullptr || !renderDemoTimelineUsable || index < 0 ||
	    index >= renderDemoTimeline.entries.Num()) {
		return false;
	}
	const demoTimelineEntry_t &entry = renderDemoTimeline.entries[index];
	// The playback fields are changed after the file has moved, so a failed seek leaves them
	// describing the old position.
	if (!playbackDemo->SeekToEntry(entry)) {
		return false;
	}
	// Position and time now come from the entry. Any half-read frame, pending step or pending
	// frame time belonged to the old position and is dropped.
	renderDemoPlayFrames = entry.frame;
	renderDemoStepPending = false;
	renderDemoFrameOpen = false;
	renderDemoPendingFrameUS = -1;
	renderDemoTimeUS = entry.time;
	renderDemoPrevTimeUS = entry.time;
	common->DPrintf("render demo: opened at %s of level %d, frame %d, %lld ms\n",
	                entry.keyframe ? "a keyframe" : "the start", entry.segment, entry.frame,
	                static_cast<long long>(entry.time / 1000));
	return true;
}

bool kaSessionLocal::ResumeRenderDemoAfterDamage() {
	if (playbackDemo == nullptr || !playbackDemo->IsBlockFormat() || !renderDemoTimelineUsable ||
	    playbackStreamVersion < 14) {
		return false;
	}
	const int64_t damagedAt = playbackDemo->DamagedAt();
	// A negative offset means there is no known damage to skip.
	if (damagedAt < 0) {
		return false;
	}
	const kaList<demoTimelineEntry_t> &entries = renderDemoTimeline.entries;
	int index = -1;
	// Picks the first seek point that lies beyond the damage in the file, which relies on entries
	// being in offset order.
	for (int i = 0; i < entries.Num(); i++) {
		if (entries[i].offset > damagedAt) {
			index = i;
			break;
		}
	}
	// A seek point behind the frames already shown would replay them and could meet the same
	// damage again: recovery only ever moves forward.
	if (index < 0 || entries[index].frame < renderDemoPlayFrames) {
		return false;
	}
	// Taken before the jump, which overwrites renderDemoPlayFrames. With 500 frames shown and an
	// entry at frame 900, the warning reports frames 501 to 900 as lost.
	const int lastFrame = renderDemoPlayFrames;
	const demoTimelineEntry_t entry = entries[index];
	if (!JumpRenderDemoToEntry(index)) {
		return false;
	}
	const int64_t ms = std::min<int64_t>(entry.time / 1000, INT_MAX);
	common->Warning("Render demo '%s' resumes at %s after the damage: frames %d to %d are lost",
	                renderDemoName.c_str(), DemoFormatTime(static_cast<int>(ms), false).c_str(), lastFrame + 1,
	                entry.frame);
	return true;
}

/*
====================
Seek work
====================
*/

void kaSessionLocal::FinishRenderDemoSeek() {
	// Serves for seeks that arrive and for those that are cancelled. The sound is restored just
	// when a seek had muted it, so an ordinary mute is left alone.
	if (renderDemoSeekMuted) {
		SetSoundMuted(renderDemoSeekSavedMute);
	}
	// Must run before the fields are reset below, since it reads the target and the start time. A
	// seek dropped short of its target prints nothing.
	if (renderDemoSeeking && playbackDemo != nullptr && RenderDemoCurrentTimeMS() >= renderDemoSeekTargetMS) {
		common->DPrintf("render demo: seek to %d ms reached frame %d in %d ms\n", renderDemoSeekTargetMS,
		                renderDemoPlayFrames, Session_RenderDemoMilliseconds() - renderDemoSeekStartMs);
	}
	renderDemoSeeking = false;
	renderDemoSeekRestart = false;
	renderDemoSeekWaitFrame = false;
	renderDemoSeekDeadlineHit = false;
	renderDemoSeekMuted = false;
	renderDemoPendingSeekEntry = -1;
	renderDemoSeekTargetMS = 0;
	renderDemoSeekDeadlineMs = 0;
	if (playbackDemo != nullptr) {
		SyncRenderDemoPlayClock();
	}
}

// Does one step of a pending seek: replay the file from its start, jump to a timeline entry, or
// read forward within a time budget. A seek can use several calls, and renderDemoSeeking stays set
// between them.
void kaSessionLocal::ProcessRenderDemoSeekBudget() {
	if (!renderDemoSeeking) {
		return;
	}
	if (playbackDemo == nullptr) {
		FinishRenderDemoSeek();
		return;
	}

	if (renderDemoSeekRestart) {
		if (renderDemoSeekWaitFrame) {
			// The menu shows the seek before the jump's or restart's indivisible work.
			renderDemoSeekWaitFrame = false;
			return;
		}
		// There is no entry to jump to, so the demo is started again from the beginning and the
		// rest of the way is read forward by later calls.
		if (renderDemoPendingSeekEntry < 0) {
			// Copied to locals because ending the old seek and restarting playback reset the
			// session's fields. The path is copied too, as it comes from the name of the demo
			// being replaced.
			const float speed = renderDemoSpeed;
			const bool savedMute = renderDemoSeekSavedMute;
			const bool paused = renderDemoPaused;
			const int target = renderDemoSeekTargetMS;
			const int startMs = renderDemoSeekStartMs;
			const bool menuWasActive = demoMenuGUI != nullptr && foregroundGui == demoMenuGUI;
			const kaStr path = renderDemoName;

			FinishRenderDemoSeek();
			// Ending the seek has just restored the user's mute state, so sound is muted again
			// before the restart can be heard.
			SetSoundMuted(true);
			StartPlayingRenderDemo(path);
			if (playbackDemo != nullptr) {
				renderDemoPaused = paused;
				renderDemoStepPending = false;
				renderDemoSpeed = speed;
				if (gameSoundWorld != nullptr) {
					gameSoundWorld->SetSlowmoSpeed(speed);
					if (paused) {
						gameSoundWorld->Pause();
					} else {
						gameSoundWorld->UnPause();
					}
				}
				if (menuWasActive && foregroundGui != demoMenuGUI) {
					UpdateDemoMenuGui();
					SetGUI(demoMenuGUI, nullptr);
					UpdateDemoMenuGui();
				}
				// The seek is set up again with renderDemoSeekRestart left false, so the next call
				// takes the forward branch.
				renderDemoSeeking = true;
				renderDemoSeekMuted = true;
				renderDemoSeekSavedMute = savedMute;
				renderDemoSeekTargetMS = target;
				// The final message measures from the first request, not from the restart.
				renderDemoSeekStartMs = startMs;
				SetSoundMuted(true);
				if (RenderDemoCurrentTimeMS() >= target) {
					FinishRenderDemoSeek();
				}
			} else {
				SetSoundMuted(savedMute);
				if (menuWasActive) {
					OpenDemoMenu(true);
				}
			}
			UpdateDemoMenuGui();
			return;
		}

		const int index = renderDemoPendingSeekEntry;
		// Cleared before the jump is tried, so that if it fails the next call finds no entry and
		// takes the replay branch.
		renderDemoPendingSeekEntry = -1;
		renderDemoSeekDeadlineMs = 0;
		renderDemoSeekDeadlineHit = false;
		// A jump in the middle of a frame would leave the render world holding half of it.
		while (renderDemoFrameOpen) {
			const int frames = renderDemoPlayFrames;
			AdvanceRenderDemo(true);
			if (playbackDemo == nullptr) {
				return;
			}
			// Neither a frame was completed nor the open one closed, so another pass would loop
			// without end.
			if (renderDemoPlayFrames == frames && renderDemoFrameOpen) {
				break;
			}
		}
		if (!JumpRenderDemoToEntry(index)) {
			// The restart stays pending with no entry: the next frame replays from the start.
			return;
		}
		renderDemoSeekRestart = false;
		// The jump just moves the reading position, so one advance reads on from there. Any
		// distance left to the target is covered by the forward branch in later calls.
		AdvanceRenderDemo(true);
		if (playbackDemo == nullptr) {
			return;
		}
		if (RenderDemoCurrentTimeMS() >= renderDemoSeekTargetMS) {
			FinishRenderDemoSeek();
		}
	} else {
		// The limits keep a setting of zero from stopping the seek altogether and a huge one from
		// freezing the screen.
		const int budget = std::clamp(demo_renderSeekBudgetMS.GetInteger(), 1, 50);
		renderDemoSeekDeadlineMs = Session_RenderDemoMilliseconds() + budget;
		int advanced = 0;
		bool stalled = false;
		// Stops at the target, at the frame limit or when the time is used up. With a budget of 8
		// ms begun at 1000, the last advance may start at 1008 and can run past it.
		while (RenderDemoCurrentTimeMS() < renderDemoSeekTargetMS && advanced < MAX_SEEK_FRAMES_PER_CALL &&
		       Session_RenderDemoMilliseconds() - renderDemoSeekDeadlineMs <= 0) {
			const int frames = renderDemoPlayFrames;
			const int timeMs = RenderDemoCurrentTimeMS();
			renderDemoSeekDeadlineHit = false;
			AdvanceRenderDemo(true);
			// Advancing can end playback, and then there is no seek left to update.
			if (playbackDemo == nullptr) {
				return;
			}
			advanced++;
			if (renderDemoSeekDeadlineHit) {
				break;
			}
			if (renderDemoPlayFrames == frames && RenderDemoCurrentTimeMS() <= timeMs) {
				stalled = true;
				break;
			}
		}
		if (stalled) {
			// A frame held on screen (a demo shot): the seek ends where it stands.
			FinishRenderDemoSeek();
		} else if (RenderDemoCurrentTimeMS() < renderDemoSeekTargetMS) {
			// Out of budget but not there yet: the seek stays active and the next call sets a new
			// deadline.
			renderDemoSeekDeadlineMs = 0;
		} else {
			FinishRenderDemoSeek();
		}
	}
	UpdateDemoMenuGui();
}

/*
====================
Seek requests and segments
====================
*/

bool kaSessionLocal::SeekDemoMS(int ms) {
	if (kaAsyncNetwork::multiViewDemo.IsPlaying()) {
		return kaAsyncNetwork::multiViewDemo.SeekToMS(ms);
	}
	// Seeking would spoil a timing run or a video capture, so both refuse it.
	if (playbackDemo == nullptr || renderDemoName.IsEmpty() || renderDemoTimeDemo != 0 || aviCaptureMode) {
		return false;
	}
	int target = std::max(ms, 0);
	// A negative duration means the length is unknown and sets no upper limit. Otherwise the
	// target stays inside the demo: 60000 in a demo of 60,000 ms becomes 59999.
	if (renderDemoKnownDurationMS >= 0) {
		target = std::min(target, std::max(0, renderDemoKnownDurationMS - 1));
	}
	const int current = RenderDemoCurrentTimeMS();
	// Already there, so a seek still under way is ended instead of being carried on to its old
	// target.
	if (target == current) {
		if (renderDemoSeeking) {
			FinishRenderDemoSeek();
		}
		UpdateDemoMenuGui();
		return true;
	}
	const int entry = RenderDemoTimelineEntryAt(target);
	// Reading goes forward, so any step back needs a jump. A step ahead jumps just when the entry
	// lies past the current frame: at frame 600, an entry at 900 is worth it, while one at 500
	// would repeat frames.
	const bool jump =
	    target < current || (entry >= 0 && renderDemoPlayFrames < renderDemoTimeline.entries[entry].frame);
	// A seek that replaces another keeps the mute state from before the first one.
	const bool savedMute = renderDemoSeekMuted ? renderDemoSeekSavedMute : SoundMuted();
	if (jump) {
		// Ending the earlier seek restores its mute state and clears its fields, which is why
		// savedMute was read beforehand.
		if (renderDemoSeeking) {
			FinishRenderDemoSeek();
		}
		renderDemoSeekSavedMute = savedMute;
		renderDemoSeekRestart = true;
		renderDemoSeekWaitFrame = true;
		renderDemoPendingSeekEntry = entry;
	} else {
		// A jump still waiting is dropped, as the new target can be reached by reading on. A
		// forward seek already running simply gets the new target.
		if (renderDemoSeekRestart) {
			FinishRenderDemoSeek();
		}
		renderDemoSeekSavedMute = savedMute;
	}
	renderDemoStepPending = false;
	renderDemoSeekTargetMS = target;
	// A seek that is redirected keeps its first start time, so the final message covers the whole
	// wait.
	if (!renderDemoSeeking) {
		renderDemoSeekStartMs = Session_RenderDemoMilliseconds();
	}
	renderDemoSeeking = true;
	renderDemoSeekMuted = true;
	SetSoundMuted(true);
	UpdateDemoMenuGui();
	return true;
}

bool kaSessionLocal::SeekRenderDemoSegment(int direction) {
	if (playbackDemo == nullptr || !renderDemoHasHeader || renderDemoSegments.Num() == 0 || renderDemoTimeDemo != 0 ||
	    aviCaptureMode) {
		return false;
	}
	// During a seek the step counts from its target, so repeated requests move on one level at a
	// time instead of returning to the same one.
	const int reference = renderDemoSeeking ? renderDemoSeekTargetMS : RenderDemoCurrentTimeMS();
	int target = -1;
	if (direction > 0) {
		for (int i = 0; i < renderDemoSegments.Num(); i++) {
			if (renderDemoSegments[i].startMS > reference) {
				target = renderDemoSegments[i].startMS;
				break;
			}
		}
		if (target < 0) {
			return false;
		}
	} else {
		// With levels starting at 0 and 60,000 ms, a step back at 65,000 returns to 60000, while
		// one at 61,500 falls within the grace time and goes to 0. If no start qualifies, the
		// target is the beginning.
		target = 0;
		for (int i = renderDemoSegments.Num() - 1; i >= 0; i--) {
			const int start = renderDemoSegments[i].startMS;
			if (start >= 0 && static_cast<int64_t>(reference) - start > SEGMENT_BACK_GRACE_MS) {
				target = start;
				break;
			}
		}
	}
	if (kaAsyncNetwork::multiViewDemo.IsPlaying()) {
		return kaAsyncNetwork::multiViewDemo.SeekToMS(target);
	}
	return SeekDemoMS(target);
}

kaStr kaSessionLocal::RenderDemoSegmentLabel() const {
	if (renderDemoSegmentIndex < 0 || renderDemoSegmentIndex >= renderDemoSegments.Num()) {
		return Session_Translate("#str_41551");
	}
	const renderDemoSegment_t &segment = renderDemoSegments[renderDemoSegmentIndex];
	const kaStr name = Session_LevelDisplayName(segment.mapName.c_str(), segment.filterName.c_str());
	int total = 0;
	// The total is shown when the timeline gives it, or when the summary reports at least one
	// frame. Otherwise the segments known so far may not be all of them, and the label leaves the
	// total out.
	if (renderDemoTimelineUsable) {
		total = renderDemoTimeline.segmentCount;
	} else if (renderDemoSummary.GetInt("frames", "0") >= 1) {
		total = renderDemoSegments.Num();
	}
	if (total > 0) {
		return va("%s %d/%d: %s", Session_Translate("#str_41583"), renderDemoSegmentIndex + 1, total, name.c_str());
	}
	return va("%s %d: %s", Session_Translate("#str_41583"), renderDemoSegmentIndex + 1, name.c_str());
}
