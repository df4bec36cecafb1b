#pragma once

#include <cstdint>

// One frame a cinematic hands out; the null cinematic has none.
struct cinData_t {
	int imageWidth = 0;
	int imageHeight = 0;
	const unsigned char *image = nullptr;
	int status = 0; // 0 idle, 1 playing, 2 looped, 3 finished
	// Names the pixels: the same serial means the same pixels, so a consumer may skip the upload.
	// 0 promises nothing.
	uint32_t frameSerial = 0;
};

// A cinematic. Until the RoQ decoder lands it decodes nothing: it gives the frame and length set in
// standInFrame and standInLengthMsec (no frame by default), so the commands that play one can be driven.
class kaCinematic {
public:
	virtual ~kaCinematic() {}

	static void InitCinematic();
	static void ShutdownCinematic();
	static kaCinematic *Alloc();

	virtual bool InitFromFile(const char *name, bool looping);
	virtual int AnimationLength();
	virtual cinData_t ImageForTime(int milliseconds);
	virtual void Close() {}
	virtual void ResetTime(int) {}

	static cinData_t standInFrame;
	static int standInLengthMsec;
};

// A picture the sound system draws of what it plays, shown by a material's "soundmap" stage. The
// sound system draws none yet, so it gives no frame.
class kaSndWindow : public kaCinematic {
public:
	bool InitFromFile(const char *name, bool looping) override;
	int AnimationLength() override { return -1; }
	cinData_t ImageForTime(int milliseconds) override;

	bool showWaveform = false;
};
