#pragma once

class kaImage;

// One decoded frame: its size and the image that holds it; no image when nothing was decoded.
struct cinData_t {
	int imageWidth = 0;
	int imageHeight = 0;
	kaImage *image = nullptr;
};

// Cinematics. Until the decoder lands a cinematic decodes nothing: it gives the frame and length
// set in standInFrame and standInLengthMsec (no image by default), so the commands that play one
// can be driven.
class kaCinematic {
public:
	virtual ~kaCinematic() {}

	static void InitCinematic();
	static void ShutdownCinematic();
	static kaCinematic *Alloc();

	virtual bool InitFromFile(const char *name, bool looping);
	virtual cinData_t ImageForTime(int milliseconds);
	virtual int AnimationLength();

	static cinData_t standInFrame;
	static int standInLengthMsec;
};
