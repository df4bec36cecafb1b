#pragma once

// One frame a cinematic hands out; the null cinematic has none.
struct cinData_t {
	int imageWidth;
	int imageHeight;
	const unsigned char *image;
	int status; // 0 idle, 1 playing, 2 looped, 3 finished
};

// A cinematic. Until the RoQ decoder lands it is a null object: it has no frames and no length.
class kaCinematic {
public:
	static void InitCinematic();
	static void ShutdownCinematic();

	virtual ~kaCinematic() {}
	virtual bool InitFromFile(const char *, bool) { return false; }
	virtual int AnimationLength() { return 0; }
	virtual cinData_t ImageForTime(int) { return cinData_t{0, 0, nullptr, 0}; }
	virtual void Close() {}
	virtual void ResetTime(int) {}
};
