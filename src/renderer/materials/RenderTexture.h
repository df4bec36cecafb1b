#pragma once

#include <cstdint>

#include "lib/containers/List.h"
#include "lib/strings/Str.h"

class kaImage;

/*
	A render target: colour images and an optional depth image bound together in a GL framebuffer.
	The framebuffer is built lazily and rebuilt when an image was reallocated or the GL context was
	recreated; one GL refuses is reported once and disables the target for that context, so every
	binding call answers false and the caller falls back. The images are not owned.
*/
class kaRenderTexture {
public:
	kaRenderTexture(kaImage *color, kaImage *depth);
	~kaRenderTexture();
	kaRenderTexture(const kaRenderTexture &) = delete;
	kaRenderTexture &operator=(const kaRenderTexture &) = delete;

	void AddRenderImage(kaImage *image);
	bool InitRenderTexture();
	// The one way to a usable framebuffer: rebuilds a stale one, retries a failed one only when its
	// attachments changed or the context is new.
	bool EnsureDeviceHandle();
	bool HasCurrentDeviceHandle() const;
	// The framebuffer's GL name; 0 when there is none usable.
	uint32_t GetDeviceHandle() const;
	void ReleaseDeviceHandle();
	bool NeedsAttachmentRefresh() const;
	void CaptureAttachmentHandles();
	void ReportFramebufferFailure(uint32_t status, const char *where) const;
	// Reports, disables the target for this context and binds the default framebuffer; always false.
	bool FailFramebuffer(uint32_t status, const char *where);

	bool MakeCurrent();
	// One face of cube targets.
	bool MakeCurrent(int face);
	// Every face of cube targets at once; false when the caller must draw face by face.
	bool MakeCurrentLayered();
	// The default framebuffer becomes current.
	static void BindNull();

	void SetDebugLabel(const char *label);
	void ApplyDebugLabel() const;
	const char *GetDebugLabel() const { return debugLabel.c_str(); }

	// Resizes every attachment and rebuilds; false when an image or the framebuffer refuses.
	bool Resize(int width, int height);
	// The first colour image's size, else the depth image's, else 0.
	int GetWidth() const;
	int GetHeight() const;
	int NumColorImages() const { return colorImages.Num(); }
	kaImage *GetColorImage(int index) const;
	kaImage *GetDepthImage() const { return depthImage; }
	bool IsFailed() const { return failed; }

	// Attachment flags: faces 0-5 verified, the layered attachment verified or found incomplete.
	static const uint8_t LAYERED_VERIFIED = 0x40;
	static const uint8_t LAYERED_INCOMPLETE = 0x80;

private:
	bool Current() const;
	bool UsableAfterEnsure();
	void ForgetFramebuffer();
	void MarkFailed();

	kaList<kaImage *> colorImages;
	kaImage *depthImage;
	uint32_t framebuffer;
	int32_t framebufferGeneration;
	uint8_t attachmentFlags;
	bool failed;
	int32_t failureGeneration;
	kaStr debugLabel;
	kaList<int32_t> capturedColorNames;
	int32_t capturedDepthName;
	kaList<uint64_t> capturedColorGenerations;
	uint64_t capturedDepthGeneration;
};

// Draw buffers for that many colour attachments (none: no draw or read buffer); more than 5 is fatal.
void R_SetRenderTextureDrawBuffers(int colorCount);
// One line of a framebuffer failure report for one attachment.
void R_ReportFramebufferAttachment(const char *role, int index, const kaImage *image);

// The render texture, if any, that stands in for the window's framebuffer.
void R_SetDefaultRenderTarget(kaRenderTexture *target);
kaRenderTexture *R_GetDefaultRenderTarget();
// Its framebuffer (0: the window's own), its samples (0 single-sampled) and the colour buffer to
// draw and read.
uint32_t R_DefaultFramebufferHandle();
int R_DefaultRenderTargetSamples();
uint32_t R_DefaultColorBuffer();
void R_SetDefaultDrawAndReadBuffers();
// Premultiplied alpha of the default target; the back end re-applies its whole state whenever
// "premultiplied, bound and present" changes.
void R_SetDefaultRenderTargetPremultiplied(bool premultiplied);
bool R_PremultipliedDefaultTargetBound();
void R_TrackDefaultFramebufferBound(bool bound);
