#pragma once

class kaBitMsg;
class kaDict;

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
	// Until recording exists, a test may stand in for it to see what the senders hand over.
	using reliableCapture_t = void (*)(const kaBitMsg &msg, int route, int client, int instance);
	reliableCapture_t reliableCaptureHook = nullptr;

	bool IsRecording() const { return reliableCaptureHook != nullptr; }
	void RunPlaybackFrame() {}
	// Records the server's frame; only while recording.
	void CaptureServerFrame(int /*gameFrame*/, int /*gameTime*/) {}
	// route 0: to one client (-1 for all), 1: to all but client, 2: an instance message.
	void CaptureReliableMessage(const kaBitMsg &msg, int route, int client, int instance) {
		if (reliableCaptureHook != nullptr) {
			reliableCaptureHook(msg, route, client, instance);
		}
	}
	void CaptureUserInfo(int /*client*/, const kaDict & /*info*/) {}
};
