#pragma once

// The measured perf clause of the modern path's default promotion on the live device: the record
// kept under the save path, and the sample taken when a promotion waits only on it.

// The save-path file holding the last measurement of this installation's device and driver.
constexpr const char *RENDERER_PATH_TIMING_FILE = "renderer/pathtiming.txt";

// Reads the record for the device just brought up; a damaged or foreign one is ignored with a
// warning, so the device is measured again.
void R_PathTiming_LoadRecord();
// Between frames: when the promotion lacks nothing but the perf clause and the device has no
// record, times the last drawn view by both paths, keeps the record and re-decides the promotion.
// The player's first frame is never held up by it: it needs a view already drawn.
void R_PathTiming_MeasureIfWanted();
// Forgets the verdict and the attempt, at device shutdown.
void R_PathTiming_Shutdown();
