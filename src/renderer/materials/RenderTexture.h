#pragma once

#include <string>
#include <vector>

class kaImage;

/*
	A render target over colour images and a depth image. Until framebuffers land it is a record:
	building it succeeds unless a test says otherwise, and what the back end did with it (made it
	current, cleared it, resolved into it) is counted on it.
*/
class kaRenderTexture {
public:
	kaRenderTexture(kaImage *color, kaImage *depth);
	~kaRenderTexture();
	kaRenderTexture(const kaRenderTexture &) = delete;
	kaRenderTexture &operator=(const kaRenderTexture &) = delete;

	void AddRenderImage(kaImage *image);
	bool InitRenderTexture();
	// Resizes every attachment; false when one refuses.
	bool Resize(int width, int height);
	void SetDebugLabel(const char *label) { debugLabel = label != nullptr ? label : ""; }
	const char *GetDebugLabel() const { return debugLabel.c_str(); }
	// The first colour image's size, else the depth image's, else 0.
	int GetWidth() const;
	int GetHeight() const;
	int NumColorImages() const { return static_cast<int>(colorImages.size()); }
	kaImage *GetColorImage(int index) const;
	kaImage *GetDepthImage() const { return depthImage; }
	// The window's own framebuffer becomes current.
	static void BindNull();
	// The target's framebuffer object; 0, the window's own, until render targets get framebuffers.
	unsigned GetDeviceHandle() const { return 0; }

	// What the back end did with the target.
	int madeCurrent = 0;
	int colorClears = 0;
	int depthClears = 0;
	int resolvesInto = 0;

	// Test controls and counts of the stand-in.
	static bool initSucceeds;
	static int initCalls;
	static int destroyed;

private:
	std::vector<kaImage *> colorImages;
	kaImage *depthImage;
	std::string debugLabel;
};

// The render target the back end draws to by default; null is the window's own.
void R_SetDefaultRenderTarget(kaRenderTexture *target);
kaRenderTexture *R_DefaultRenderTarget();

