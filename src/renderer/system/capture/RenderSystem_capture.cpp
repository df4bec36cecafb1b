/*
 * Manages a stack of crop rectangles and moves pixels between the frame, images and files.
 * CropRenderSize pushes a rectangle and UnCrop pops it; view mapping and captures read the top
 * entry. A capture into an image queues a command that the back end runs later, while a capture
 * into a file issues the queued commands at once and reads the back buffer. Queued GUI drawing is
 * flushed before the crop changes or a capture is taken, so that it lands under the crop it was
 * made for. Save previews are requested, polled and released over several calls. The remaining
 * methods check their input and pass it to the image manager.
 */
#include <GL/glew.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/common/Common.h"
#include "engine/save/DemoFile.h"
#include "engine/session/Session.h"
#include "engine/session/demos/SessionRenderDemo.h"
#include "renderer/classic/SavePreview.h"
#include "renderer/codecs/ImageWrite.h"
#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/grid/GuiModel.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Image.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/capture/CaptureResample.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/view/FrameData.h"

/*
	Crops, captures and uploads. A crop maps the 640x480 virtual screen into a smaller window
	rectangle that starts at the origin; captures copy the current crop into an image or a file.
*/

static const int CAPTURE_MAX_SIDE = 16384;
// Limits the product as well as each side: 16384 x 2048 is exactly the limit and passes, while
// 8192 x 8192 is refused. At 4 bytes a pixel the largest readback takes 128 MiB.
static const int64_t CAPTURE_MAX_PIXELS = 33554432;

static kaDemoFile *RecordingDemo() {
	return session != nullptr ? session->recordingDemo : nullptr;
}

static int RoundDownToPowerOfTwo(int value) {
	if (value > 524288) {
		return 1048576;
	}
	// The loop stops at the last power not above the value: 640 gives 512, 512 stays 512, and
	// anything below 2 gives 1.
	int power = 1;
	while (power * 2 <= value) {
		power *= 2;
	}
	return power;
}

// view.y counts down from the top of the virtual screen and rect.y counts up from the bottom, so
// y1 comes from the view's lower edge. Both ends are inclusive, hence the - 1. In a 1280 x 720
// crop at the origin, the view 0 0 320 240 becomes x 0 to 639 and y 360 to 719, the upper left
// quarter.
void kaRenderSystemLocal::RenderViewToViewport(const renderView_s &view, renderViewport_t &rect) const {
	const renderCropRect_t &c = renderCrops[currentRenderCrop];
	const float wRatio = static_cast<float>(c.width) / 640.0f;
	const float hRatio = static_cast<float>(c.height) / 480.0f;
	rect.x1 = static_cast<int16_t>(static_cast<int>(c.x + view.x * wRatio));
	rect.x2 = static_cast<int16_t>(c.x + static_cast<int>(std::floor((view.x + view.width) * wRatio + 0.5f)) - 1);
	rect.y1 = static_cast<int16_t>(c.y + c.height - static_cast<int>(std::floor((view.y + view.height) * hRatio + 0.5f)));
	rect.y2 = static_cast<int16_t>(c.y + c.height - static_cast<int>(std::floor(view.y * hRatio + 0.5f)) - 1);
}

// The size is in virtual units, or in pixels with forceDimensions. It is scaled by the current
// crop, then rounded to powers of two, then halved until it fits the window. Under a 1280 x 720
// crop, 320 x 240 becomes 640 x 360, or 512 x 256 with makePowerOfTwo. Because the scale comes
// from the current crop, nested crops shrink again.
void kaRenderSystemLocal::CropRenderSize(int width, int height, bool makePowerOfTwo, bool forceDimensions) {
	if (!glConfig.isInitialized) {
		return;
	}
	renderSystem->FlushGui();
	if (width < 1 || height < 1) {
		common->Error("CropRenderSize: bad sizes");
	}
	if (kaDemoFile *demo = RecordingDemo()) {
		demo->WriteInt(RDT_RENDER);
		demo->WriteInt(DC_CROP_RENDER);
		demo->WriteInt(width);
		demo->WriteInt(height);
		demo->WriteInt(makePowerOfTwo ? 1 : 0);
		if (r_showDemo.GetBool()) {
			common->Printf("write DC_CROP_RENDER\n");
		}
	}

	renderView_s view;
	view.x = 0;
	view.y = 0;
	view.width = width;
	view.height = height;
	renderViewport_t rect;
	RenderViewToViewport(view, rect);
	if (!forceDimensions) {
		width = rect.x2 - rect.x1 + 1;
		height = rect.y2 - rect.y1 + 1;
	}
	if (makePowerOfTwo) {
		width = RoundDownToPowerOfTwo(width);
		height = RoundDownToPowerOfTwo(height);
	}
	// A bound target may be larger than the window: forced sizes are kept for it.
	while (width > glConfig.windowWidth && width > 1) {
		if (forceDimensions && currentRenderTexture != nullptr) {
			break;
		}
		// Halving keeps a power of two intact, which clamping to the window would not: 2048 in a
		// 1280 window becomes 1024. Each side is halved on its own, so the aspect can change.
		width >>= 1;
	}
	while (height > glConfig.windowHeight && height > 1) {
		if (forceDimensions && currentRenderTexture != nullptr) {
			break;
		}
		height >>= 1;
	}
	// Index 0 is the base crop, so the top index may reach MAX_RENDER_CROPS - 1 and no further.
	if (currentRenderCrop > MAX_RENDER_CROPS - 2) {
		common->Error("kaRenderSystemLocal::CropRenderSize: MAX_RENDER_CROPS exceeded");
	}
	currentRenderCrop++;
	renderCropRect_t &crop = renderCrops[currentRenderCrop];
	crop.x = 0;
	crop.y = 0;
	crop.width = width;
	crop.height = height;
}

// The base crop at index 0 cannot be popped, since there must be a top entry to read. The flush
// comes before the decrement, while the crop being left is still current.
void kaRenderSystemLocal::UnCrop() {
	if (!glConfig.isInitialized) {
		return;
	}
	if (currentRenderCrop < 1) {
		common->Error("kaRenderSystemLocal::UnCrop: currentRenderCrop < 1");
	}
	renderSystem->FlushGui();
	currentRenderCrop--;
	if (kaDemoFile *demo = RecordingDemo()) {
		demo->WriteInt(RDT_RENDER);
		demo->WriteInt(DC_UNCROP);
		if (r_showDemo.GetBool()) {
			common->Printf("write DC_UNCROP\n");
		}
	}
}

// Copies the current crop into the image; the back end fills it at its place in the frame.
static void AppendCopyRender(kaImage *image, bool depth) {
	if (frameData == nullptr) {
		return;
	}
	const renderCropRect_t &crop = tr.renderCrops[tr.currentRenderCrop];
	// The rectangle is copied into the command, so a later UnCrop does not disturb a capture the
	// back end has yet to run.
	copyRenderCommand_t *cmd = static_cast<copyRenderCommand_t *>(R_GetCommandBuffer(sizeof(copyRenderCommand_t)));
	cmd->commandId = BECMD_COPY_RENDER;
	cmd->x = crop.x;
	cmd->y = crop.y;
	cmd->imageWidth = crop.width;
	cmd->imageHeight = crop.height;
	cmd->image = image;
	cmd->cubeFace = 0;
	cmd->useDepth = depth;
	if (R_ScenePackets_FrontEndCaptureRequired()) {
		R_ScenePackets_AddCopyRender(image, crop.x, crop.y, crop.width, crop.height, 0, depth);
	}
}

// Only queues the copy: the image holds the picture once the back end has reached the command, not
// when this returns.
void kaRenderSystemLocal::CaptureRenderToImage(const char *imageName) {
	if (!glConfig.isInitialized) {
		return;
	}
	renderSystem->FlushGui();
	if (kaDemoFile *demo = RecordingDemo()) {
		demo->WriteInt(RDT_RENDER);
		demo->WriteInt(DC_CAPTURE_RENDER);
		demo->WriteHashString(imageName != nullptr ? imageName : "");
		if (r_showDemo.GetBool()) {
			common->Printf("write DC_CAPTURE_RENDER: %s\n", imageName != nullptr ? imageName : "");
		}
	}
	kaImage *image = FindImage(imageName);
	if (image != nullptr) {
		AppendCopyRender(image, false);
	}
	if (guiModel != nullptr) {
		guiModel->Clear();
	}
}

// A name the manager does not know gets a new single-level depth image of the crop's size, at
// least 1 x 1. An existing image is used as it is, without comparing its size with the crop here.
void kaRenderSystemLocal::CaptureDepthRenderToImage(const char *imageName) {
	if (!glConfig.isInitialized) {
		return;
	}
	renderSystem->FlushGui();
	kaImage *image = globalImages != nullptr ? globalImages->GetImage(imageName) : nullptr;
	if (image == nullptr) {
		const renderCropRect_t &crop = renderCrops[currentRenderCrop];
		kaImageOpts opts;
		opts.width = crop.width > 1 ? crop.width : 1;
		opts.height = crop.height > 1 ? crop.height : 1;
		opts.format = FMT_DEPTH;
		opts.numLevels = 1;
		image = renderSystem->CreateImage(imageName, &opts, TF_NEAREST);
		if (image == nullptr) {
			return;
		}
	}
	AppendCopyRender(image, true);
	if (guiModel != nullptr) {
		guiModel->Clear();
	}
}

void kaRenderSystemLocal::CaptureRenderToFile(const char *fileName, bool fixAlpha) {
	renderSystem->CaptureRenderToFile(fileName, fixAlpha, 0, 0);
}

static bool CaptureSizeValid(int width, int height) {
	return width >= 1 && height >= 1 && width <= CAPTURE_MAX_SIDE && height <= CAPTURE_MAX_SIDE &&
	       static_cast<int64_t>(width) * height <= CAPTURE_MAX_PIXELS;
}

static void SetOpaque(uint8_t *pixels, int64_t count) {
	for (int64_t i = 0; i < count; i++) {
		pixels[i * 4 + 3] = 255;
	}
}

// Both sizes are checked before anything is flushed or drawn, so a refused request leaves the
// frame alone. A width and height of 0 write the crop at its own size.
void kaRenderSystemLocal::CaptureRenderToFile(const char *path, bool, int width, int height) {
	if (!glConfig.isInitialized) {
		return;
	}
	// A copy, so the read uses the rectangle that was checked whatever happens to the crop stack
	// meanwhile.
	const renderCropRect_t crop = renderCrops[currentRenderCrop];
	if (!CaptureSizeValid(crop.width, crop.height)) {
		common->Warning("CaptureRenderToFile: invalid source dimensions %d x %d", crop.width, crop.height);
		return;
	}
	// One side given without the other still counts as a request, and then fails the check because
	// the other side is 0.
	const bool resample = width != 0 || height != 0;
	if (resample && !CaptureSizeValid(width, height)) {
		common->Warning("CaptureRenderToFile: invalid output dimensions %d x %d", width, height);
		return;
	}
	renderSystem->FlushGui();
	// The old value is put back afterwards instead of false, so a caller that had already set the
	// flag keeps it.
	const bool wasTakingScreenshot = takingScreenshot;
	takingScreenshot = true;
	R_TemporalPresentation_MarkCurrentFrameCapture("synchronous readback");
	R_IssueRenderCommands();

	const int64_t pixelCount = static_cast<int64_t>(crop.width) * crop.height;
	std::vector<uint8_t> pixels(static_cast<size_t>(pixelCount * 4), 0);
	GLint alignment = 4;
	// Rows must come without padding to fit the buffer. With an alignment of 8, a crop 3 pixels
	// wide would take 16 bytes a row instead of 12 and run past the end.
	glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadBuffer(GL_BACK);
	glReadPixels(crop.x, crop.y, crop.width, crop.height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
	glPixelStorei(GL_PACK_ALIGNMENT, alignment);
	takingScreenshot = wasTakingScreenshot;
	SetOpaque(pixels.data(), pixelCount);

	if (resample) {
		// The resampler crops to the output's aspect first: 1280 x 720 asked for as 320 x 240 uses
		// the middle 960 x 720. With flip and swap off, rows keep the order glReadPixels gave
		// them.
		uint8_t *scaled =
		    R_ResampleCaptureToAspectRGBA(pixels.data(), crop.width, crop.height, width, height, false, false);
		if (scaled != nullptr) {
			R_WriteTGA(path, scaled, width, height, true, "fs_savepath");
			R_StaticFree(scaled);
		}
		return;
	}
	R_WriteTGA(path, pixels.data(), crop.width, crop.height, true, "fs_savepath");
}

bool kaRenderSystemLocal::BeginSavePreview() {
	if (!glConfig.isInitialized) {
		return false;
	}
	return RB_RequestSavePreview();
}

// Returns 0 while the readback is pending, 1 once the file is written, and -1 when the readback,
// the resampling or the write failed. A pending request is left alone; either final result
// releases it.
int kaRenderSystemLocal::PollSavePreview(const char *path) {
	const uint8_t *pixels = nullptr;
	int width = 0;
	int height = 0;
	bool flip = false;
	bool swap = false;
	const int ready = RB_PollSavePreview(pixels, width, height, flip, swap);
	if (ready == 0) {
		return 0;
	}
	int result = -1;
	if (ready == 1) {
		uint8_t *preview = R_ResampleCaptureToAspectRGBA(pixels, width, height, 320, 240, flip, swap);
		if (preview != nullptr) {
			SetOpaque(preview, 320 * 240);
			result = R_WriteTGA(path, preview, 320, 240, true, "fs_savepath") ? 1 : -1;
			R_StaticFree(preview);
		}
	}
	RB_ReleaseSavePreview();
	return result;
}

void kaRenderSystemLocal::CancelSavePreview() {
	RB_ReleaseSavePreview();
}

/*
==============================================================
	Uploads and the image manager
==============================================================
*/

bool kaRenderSystemLocal::UploadImage(const char *name, const uint8_t *pixels, int width, int height) {
	if (width <= 0 || height <= 0 || pixels == nullptr || name == nullptr || globalImages == nullptr) {
		return false;
	}
	kaImage *image = globalImages->GetImage(name);
	if (image == nullptr) {
		return false;
	}
	// Data of the same size and format goes into the existing texture storage; anything else
	// rebuilds the image through UploadScratch.
	if (image->isScratch && image->IsLoaded() && image->opts.textureType == TT_2D &&
	    image->opts.format == FMT_RGBA8 && image->opts.numLevels == 1 && image->opts.width == width &&
	    image->opts.height == height) {
		image->SubImageUpload(0, 0, 0, 0, width, height, pixels);
		return true;
	}
	// A scratch upload samples linearly; the caller's image keeps its own modes.
	const textureFilter_t filter = image->filter;
	const textureRepeat_t repeat = image->repeat;
	image->UploadScratch(pixels, width, height);
	image->SetSamplerState(filter, repeat);
	return true;
}

// rowLength is the source's row stride in pixels, and 0 means the rows are tightly packed. The
// region must lie wholly inside the image, as nothing is clipped, and the image must already be
// loaded.
bool kaRenderSystemLocal::UploadImageRegion(const char *name, const uint8_t *pixels, int x, int y, int width,
                                            int height, int rowLength) {
	if (name == nullptr || pixels == nullptr || globalImages == nullptr) {
		return false;
	}
	kaImage *image = globalImages->GetImage(name);
	if (image == nullptr) {
		return false;
	}
	if (!image->IsLoaded() || image->opts.textureType != TT_2D || image->opts.format != FMT_RGBA8 ||
	    image->opts.numLevels != 1 || !(image->isScratch || image->usage == TD_LOOKUP_TABLE)) {
		return false;
	}
	if (x < 0 || y < 0 || width <= 0 || height <= 0) {
		return false;
	}
	// The sums are taken in 64 bits, because an x near 2147483647 plus the width would overflow an
	// int before the comparison.
	if (static_cast<int64_t>(x) + width > image->opts.width || static_cast<int64_t>(y) + height > image->opts.height) {
		return false;
	}
	if (rowLength < 0 || (rowLength > 0 && rowLength < width)) {
		return false;
	}
	if (rowLength == 0 || rowLength == width) {
		return image->SubImageUpload(0, x, y, 0, width, height, pixels);
	}
	// Strided rows are packed together first. With width 64 and rowLength 256, row 1 is read from
	// byte 1024 and stored at byte 256.
	std::vector<uint8_t> packed(static_cast<size_t>(width) * static_cast<size_t>(height) * 4u);
	for (int row = 0; row < height; row++) {
		std::memcpy(packed.data() + static_cast<size_t>(row) * static_cast<size_t>(width) * 4u,
		            pixels + static_cast<size_t>(row) * static_cast<size_t>(rowLength) * 4u,
		            static_cast<size_t>(width) * 4u);
	}
	return image->SubImageUpload(0, x, y, 0, width, height, packed.data());
}

// The stage's image, which the image manager owns; null when there is none.
static kaImage *StageImage(const kaMaterial *material, int stage) {
	if (material == nullptr || stage < 0 || stage >= material->GetNumStages()) {
		return nullptr;
	}
	const shaderStage_t *found = material->GetStage(stage);
	return found != nullptr ? found->texture.image : nullptr;
}

bool kaRenderSystemLocal::GetMaterialStageImageInfo(const kaMaterial *material, int stage, materialImageInfo_s &info) {
	// Reset first, so a false return leaves the defaults and not the values of an earlier query.
	info = materialImageInfo_s{};
	kaImage *image = StageImage(material, stage);
	if (image == nullptr) {
		return false;
	}
	if (!image->IsLoaded()) {
		image->ActuallyLoadImage();
	}
	info.mipLevels = image->opts.numLevels;
	info.atlasFormat = image->opts.format == FMT_DXT1;
	info.atlasColorFormat = image->opts.colorFormat == CFM_GREEN_ALPHA;
	return true;
}

// Unlike UploadImage, this does not put the image's filter and repeat modes back after the scratch
// upload.
bool kaRenderSystemLocal::UploadMaterialStageScratchImage(const kaMaterial *material, int stage, const uint8_t *pixels,
                                                          int width, int height) {
	if (pixels == nullptr) {
		return false;
	}
	kaImage *image = StageImage(material, stage);
	if (image == nullptr || width <= 0 || height <= 0) {
		return false;
	}
	image->UploadScratch(pixels, width, height);
	return true;
}

kaImage *kaRenderSystemLocal::CreateImage(const char *name, const kaImageOpts *options, textureFilter_t filter) {
	if (globalImages == nullptr) {
		return nullptr;
	}
	if (name == nullptr || name[0] == '\0' || options == nullptr) {
		return nullptr; // the manager ends the program on these; a caller's bad request is not worth that
	}
	return globalImages->ScratchImage(name, options, filter, TR_CLAMP, TD_DEFAULT);
}

kaImage *kaRenderSystemLocal::FindImage(const char *name) {
	if (globalImages == nullptr) {
		return nullptr;
	}
	return globalImages->ImageFromFile(name, TF_DEFAULT, TR_REPEAT, TD_DEFAULT, CF_2D, true, 0);
}

void kaRenderSystemLocal::PreloadImage(const char *imageName) {
	if (imageName == nullptr || imageName[0] == '\0' || globalImages == nullptr) {
		return;
	}
	// The lookup may return an image that is not loaded yet, so the load is forced below.
	kaImage *image = globalImages->ImageFromFile(imageName, TF_DEFAULT, TR_CLAMP, TD_DEFAULT, CF_2D, false, 0);
	if (image != nullptr && !image->IsLoaded()) {
		image->ActuallyLoadImage();
	}
}

void kaRenderSystemLocal::ResizeImage(kaImage *image, int width, int height) {
	if (image != nullptr) {
		image->Resize(width, height);
	}
}

void kaRenderSystemLocal::GetImageSize(const kaImage *image, int &width, int &height) const {
	width = image != nullptr ? image->opts.width : 0;
	height = image != nullptr ? image->opts.height : 0;
}

int kaRenderSystemLocal::GetImageMSAASamples(const kaImage *image) const {
	return image != nullptr ? image->opts.numSamples : 0;
}

void kaRenderSystemLocal::PrintMemInfo(MemInfo_t *memInfo) {
	if (globalImages != nullptr) {
		globalImages->PrintMemInfo(memInfo);
	}
}

// Before the renderer is initialised this counts as success; afterwards a missing image manager
// counts as failure.
bool kaRenderSystemLocal::ReloadGeneratedCacheImages() {
	if (!glConfig.isInitialized) {
		return true;
	}
	return globalImages != nullptr && globalImages->ReloadGeneratedCacheImages();
}
