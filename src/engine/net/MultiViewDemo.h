#pragma once

// Multi-view demos of network games: recorder and player in one object. Until they are built the
// object stays idle, never recording or playing.
class kaMultiViewDemo {
public:
	// Static while nothing can play or record, so callers without the network front can ask.
	static bool IsPlaying() { return false; }
	// Ends recording or playback when the session stops.
	static void SessionStop() {}

	// Registers the demo commands; none exist yet.
	void Init() {}
	// Ends recording or playback at network shutdown.
	void Shutdown() {}
	bool IsRecording() const { return false; }
	void RunPlaybackFrame() {}
	// Records the server's frame; only while recording.
	void CaptureServerFrame(int /*gameFrame*/, int /*gameTime*/) {}
};
