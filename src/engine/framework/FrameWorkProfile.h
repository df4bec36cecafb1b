#pragma once

// Frame-work profiling of the common frame. Until the profiler is built no capture is ever
// active, so the frame records nothing.
inline bool Common_FrameWorkProfileActive() { return false; }
inline void Common_BeginFrameWorkRecord() {}
inline void Common_MarkFrameWork(int /*stage*/) {}
// Closes the frame's record; true when it was the last frame of the capture.
inline bool Common_EndFrameWorkRecord() { return false; }
inline void Common_AbandonFrameWorkRecord() {}
inline void Common_WriteFrameWorkTrace() {}
