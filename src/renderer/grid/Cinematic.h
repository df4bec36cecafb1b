#pragma once

#include <cstdint>

enum cinematicStatus_t {
	CINEMATIC_IDLE = 0,  // not playing; frames are empty
	CINEMATIC_PLAY = 1,  // playing
	CINEMATIC_EOF = 2,   // the stream ended or is broken
	CINEMATIC_LOOPED = 5 // the stream was just rewound to its first chunk
};

// One frame a cinematic hands out. The pixels are imageWidth x imageHeight, 4 bytes each (red,
// green, blue, 0), rows top to bottom, owned by the cinematic and valid until its next call. An
// empty frame has every field 0.
struct cinematicFrame_t {
	int imageWidth = 0;
	int imageHeight = 0;
	const unsigned char *image = nullptr;
	cinematicStatus_t status = CINEMATIC_IDLE;
	// Names the pixels: every decoded frame of any cinematic takes the next value of one counter, so
	// the same serial from the same cinematic means the same pixels. 0 promises nothing. Unsigned so
	// that a very long run wraps instead of overflowing.
	uint32_t frameSerial = 0;
};

// A moving picture a material stage shows. The base class plays nothing.
class kaCinematic {
public:
	virtual ~kaCinematic() {}

	// The decoder's shared tables and buffers, once per render system.
	static void InitCinematic();
	static void ShutdownCinematic();
	// A new RoQ decoder, at end of file until InitFromFile.
	static kaCinematic *Alloc();

	virtual bool InitFromFile(const char *, bool) { return false; }
	virtual int AnimationLength() { return 0; }
	virtual cinematicFrame_t ImageForTime(int) { return cinematicFrame_t{}; }
	virtual void Close() {}
	virtual void ResetTime(int) {}
};

// A picture the sound system draws of what it plays, shown by a material's "soundMap" stage.
class kaSndWindow : public kaCinematic {
public:
	bool InitFromFile(const char *name, bool looping) override;
	int AnimationLength() override { return -1; }
	cinematicFrame_t ImageForTime(int milliseconds) override;

	bool showWaveform = false;
};
