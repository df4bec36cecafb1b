#pragma once

// Multi-view demos of network games. Until they are built none records or plays.
class kaMultiViewDemo {
public:
	static bool IsPlaying() { return false; }
	// Ends recording or playback when the session stops.
	static void SessionStop() {}
};
