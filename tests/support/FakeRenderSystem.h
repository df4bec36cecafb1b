#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/session/Session.h"
#include "renderer/system/RenderSystem.h"
#include "support/NullRenderSystem.h"
#include "renderer/world/RenderWorldLocal.h"

// A render system whose device reports the capability record a test gives it, and which records
// every 2-D call in order so drawing code can be checked without a device.
class FakeRenderSystem : public NullRenderSystem {
public:
	enum callKind_t { SET_COLOR, STRETCH_PIC, SMALL_CHAR, SMALL_STRING, FLUSH_GUI, UI_VIEWPORT, VERTEX_PIC };
	struct call_t {
		callKind_t kind = SET_COLOR;
		float x = 0, y = 0, w = 0, h = 0;
		float s1 = 0, t1 = 0, s2 = 0, t2 = 0;
		kaVec4 color{0, 0, 0, 0}; // SET_COLOR, and the colour argument of SMALL_STRING
		int ch = 0;               // SMALL_CHAR; UI_VIEWPORT's flag
		std::string text;         // SMALL_STRING
		bool forceColor = false;
		const kaMaterial *material = nullptr;
		// VERTEX_PIC: the vertexes and indexes, the clip switch and the clip rectangle in x, y, w, h
		std::vector<kaDrawVert> verts;
		std::vector<int> indexes;
		bool clip = false;
	};

	static call_t Make(callKind_t kind) {
		call_t c;
		c.kind = kind;
		return c;
	}

	int GetScreenWidth() const override { return screenWidth; }
	int GetScreenHeight() const override { return screenHeight; }

	void SetColor(const kaVec4 &rgba) override {
		call_t c = Make(SET_COLOR);
		c.color = rgba;
		calls.push_back(c);
	}
	void SetColor4(float r, float g, float b, float a) override { SetColor(kaVec4(r, g, b, a)); }
	void DrawStretchPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
	                    const kaMaterial *material) override {
		call_t c = Make(STRETCH_PIC);
		c.x = x;
		c.y = y;
		c.w = w;
		c.h = h;
		c.s1 = s1;
		c.t1 = t1;
		c.s2 = s2;
		c.t2 = t2;
		c.material = material;
		calls.push_back(c);
	}
	void DrawStretchPic(const kaDrawVert *verts, const int *indexes, int vertCount, int indexCount,
	                    const kaMaterial *material, bool clip, float minX, float minY, float maxX,
	                    float maxY) override {
		if (!recordVertexPics) {
			return;
		}
		call_t c = Make(VERTEX_PIC);
		c.verts.assign(verts, verts + vertCount);
		c.indexes.assign(indexes, indexes + indexCount);
		c.material = material;
		c.clip = clip;
		c.x = minX;
		c.y = minY;
		c.w = maxX;
		c.h = maxY;
		calls.push_back(c);
	}
	void DrawSmallChar(int x, int y, int ch, const kaMaterial *material) override {
		call_t c = Make(SMALL_CHAR);
		c.x = static_cast<float>(x);
		c.y = static_cast<float>(y);
		c.w = 8;
		c.h = 16;
		c.ch = ch;
		c.material = material;
		calls.push_back(c);
	}
	void DrawSmallStringExt(int x, int y, const char *text, const kaVec4 &color, bool forceColor,
	                        const kaMaterial *material) override {
		call_t c = Make(SMALL_STRING);
		c.x = static_cast<float>(x);
		c.y = static_cast<float>(y);
		c.text = text != nullptr ? text : "";
		c.color = color;
		c.forceColor = forceColor;
		c.material = material;
		calls.push_back(c);
	}
	void FlushGui() override { calls.push_back(Make(FLUSH_GUI)); }
	void SetUseUIViewportFor2D(bool on) override {
		useUIViewport = on;
		call_t c = Make(UI_VIEWPORT);
		c.ch = on ? 1 : 0;
		calls.push_back(c);
	}
	bool GetUseUIViewportFor2D() const override { return useUIViewport; }

	int screenWidth = 0;
	int screenHeight = 0;
	bool useUIViewport = false;
	// Vertex-list pictures are recorded only when asked: most callers check rectangles alone.
	bool recordVertexPics = false;
	std::vector<call_t> calls;

	// Engine-filled images. The device is up while openGLRunning is set; the maximum texture size
	// is config.maxTextureSize. Images keep their address for the life of the fake.
	struct image_t {
		std::string name;
		int width = 0;
		int height = 0;
	};
	struct imageCreation_t {
		std::string name;
		int width = 0;
		int height = 0;
		textureFilter_t filter = TF_DEFAULT;
	};
	struct imageUpload_t {
		std::string name;
		int width = 0;
		int height = 0;
		std::vector<uint8_t> pixels; // width * height * 4 bytes as uploaded
	};

	bool IsOpenGLRunning() const override { return openGLRunning; }
	int GetVideoRestartCount() const override { return videoRestartCount; }
	kaImage *CreateImage(const char *name, const kaImageOpts *options, textureFilter_t filter) override {
		imageCreation_t c;
		c.name = name != nullptr ? name : "";
		c.width = options != nullptr ? options->width : 0;
		c.height = options != nullptr ? options->height : 0;
		c.filter = filter;
		imageCreations.push_back(c);
		if (failImageCreation) {
			return nullptr;
		}
		image_t *image = FindFakeImage(c.name);
		if (image == nullptr) {
			images.push_back(image_t{c.name, 0, 0});
			image = &images.back();
		}
		// A scratch image takes the size it is asked for, unless a test pins it.
		image->width = pinnedImageWidth > 0 ? pinnedImageWidth : c.width;
		image->height = pinnedImageHeight > 0 ? pinnedImageHeight : c.height;
		return reinterpret_cast<kaImage *>(image);
	}
	void GetImageSize(const kaImage *image, int &width, int &height) const override {
		const image_t *known = reinterpret_cast<const image_t *>(image);
		width = known != nullptr ? known->width : 0;
		height = known != nullptr ? known->height : 0;
	}
	bool UploadImage(const char *name, const uint8_t *pixels, int width, int height) override {
		image_t *image = FindFakeImage(name != nullptr ? name : "");
		if (failImageUploads || image == nullptr || pixels == nullptr || width <= 0 || height <= 0) {
			return false;
		}
		imageUpload_t u;
		u.name = image->name;
		u.width = width;
		u.height = height;
		u.pixels.assign(pixels, pixels + static_cast<size_t>(width) * height * 4);
		imageUploads.push_back(std::move(u));
		image->width = width;
		image->height = height;
		return true;
	}
	image_t *FindFakeImage(const std::string &name) {
		for (image_t &image : images) {
			if (image.name == name) {
				return &image;
			}
		}
		return nullptr;
	}

	bool openGLRunning = false;
	int videoRestartCount = 0;
	bool failImageCreation = false;
	bool failImageUploads = false;
	int pinnedImageWidth = 0; // above 0: every created image has this size
	int pinnedImageHeight = 0;
	std::deque<image_t> images;
	std::vector<imageCreation_t> imageCreations;
	std::vector<imageUpload_t> imageUploads;

	// Crops and captures, one line each in call order: "crop WxH", "uncrop", "capture NAME".
	void CropRenderSize(int width, int height, bool, bool) override {
		captureLog.push_back("crop " + std::to_string(width) + "x" + std::to_string(height));
	}
	void UnCrop() override { captureLog.push_back("uncrop"); }
	void CaptureRenderToImage(const char *name) override {
		captureLog.push_back(std::string("capture ") + (name != nullptr ? name : ""));
	}
	std::vector<std::string> captureLog;

	// Save previews, logged in captureLog as "captureFile PATH WxH alpha|noalpha", "beginPreview",
	// "pollPreview PATH" and "cancelPreview". A begun capture stays pending until a test sets
	// previewAnswer (1 written, -1 failed); a written one is produced by writePreview when set.
	void CaptureRenderToFile(const char *path, bool fixAlpha, int width, int height) override {
		captureLog.push_back(std::string("captureFile ") + (path != nullptr ? path : "") + " " +
		                     std::to_string(width) + "x" + std::to_string(height) +
		                     (fixAlpha ? " alpha" : " noalpha"));
		if (writeCapture != nullptr) {
			writeCapture(path != nullptr ? path : "", width, height);
		}
	}
	bool BeginSavePreview() override {
		captureLog.push_back("beginPreview");
		if (!acceptSavePreview || previewPending) {
			return false;
		}
		previewPending = true;
		return true;
	}
	int PollSavePreview(const char *path) override {
		captureLog.push_back(std::string("pollPreview ") + (path != nullptr ? path : ""));
		if (!previewPending) {
			return -1;
		}
		if (previewAnswer == 0) {
			return 0;
		}
		previewPending = false;
		if (previewAnswer > 0 && writePreview != nullptr && !writePreview(path != nullptr ? path : "")) {
			return -1;
		}
		return previewAnswer > 0 ? 1 : -1;
	}
	void CancelSavePreview() override {
		captureLog.push_back("cancelPreview");
		previewPending = false;
	}

	bool acceptSavePreview = false;
	bool previewPending = false;
	int previewAnswer = 0;
	// Write the file a capture or a finished preview leaves; a false answer makes the poll fail.
	std::function<void(const std::string &path, int width, int height)> writeCapture;
	std::function<bool(const std::string &path)> writePreview;

	// Render demos: the GUI model and the end of a frame go into the session's recording stream
	// in the stand-ins' form; every call is counted.
	void WriteDemoPics() override {
		numWriteDemoPics++;
		if (session != nullptr) {
			R_WriteDemoEmptyGuiModel(session->recordingDemo);
		}
	}
	void WriteDemoEndFrame() override {
		numWriteDemoEndFrames++;
		if (session != nullptr) {
			R_WriteDemoEndFrame(session->recordingDemo);
		}
	}
	void DrawDemoPics() override { numDrawDemoPics++; }

	int numWriteDemoPics = 0;
	int numWriteDemoEndFrames = 0;
	int numDrawDemoPics = 0;
};

// A discrete 8 GiB GPU on a 1080p desktop with a full GLSL path.
inline glDeviceConfig_s DesktopGlConfig(const char *rendererString = "Fake GPU 3000") {
	glDeviceConfig_s c;
	c.isInitialized = true;
	c.rendererString = rendererString;
	c.versionString = "4.6.0 Fake";
	c.maxTextureSize = 16384;
	c.hasVertexPrograms = true;
	c.hasFragmentPrograms = true;
	c.hasGlsl = true;
	c.hasGlsl130 = true;
	c.backendCaps.glsl = true;
	c.windowWidth = 1920;
	c.windowHeight = 1080;
	c.deviceClass = 2;
	c.videoMemoryMB = 8192;
	return c;
}
