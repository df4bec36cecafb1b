// Level shots are 4:3 pictures. On a window of another shape the loading screen shows them in a
// centred 4:3 box whose borders come from the map's side pictures or, without those, from the
// box's edge pixels repeated outwards.

#include "engine/session/loading/SessionLoadingBackground.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "engine/common/Common.h"
#include "platform/SDLWindow.h"
#include "renderer/materials/Image.h"
#include "renderer/system/RenderSystem.h"

namespace {

// The one composed background. Its pixels stay in memory after the upload so that a video restart
// can be answered without reading the pictures again.
sessionLoadingBackground_t sessionLoadingBackground;

// In order of preference: the first one found wins.
const char *const imageExtensions[] = {"tga", "dds", "jpg"};

constexpr float BOX_ASPECT = 1.3333334f;
// Canvases beyond what the resampler accepts could never be uploaded, and the shape of a window
// being minimised or resized can ask for any size at all.
constexpr double MAX_CANVAS_BYTES = 256.0 * 1024 * 1024;

// Asks for the length without a buffer; only -1 counts as missing, so an empty file exists.
bool FileExists(const kaStr &path) {
	return fileSystem != nullptr && fileSystem->ReadFile(path.c_str(), nullptr, nullptr) != -1;
}

// Tries base + "." + each picture extension, the preferred one first.
bool ResolveWithExtensions(const kaStr &base, const kaStr &preferred, kaStr &out) {
	if (!preferred.IsEmpty()) {
		const kaStr path = base + "." + preferred;
		if (FileExists(path)) {
			out = path;
			return true;
		}
	}
	for (const char *extension : imageExtensions) {
		// Already tried above as the preferred one.
		if (preferred.Cmp(extension) == 0) {
			continue;
		}
		const kaStr path = base + "." + extension;
		if (FileExists(path)) {
			out = path;
			return true;
		}
	}
	return false;
}

// A picture loaded by the image code, freed with it.
struct loadedPicture_t {
	// Owned here and released with R_StaticFree, so a buffer given to Adopt has to come from the
	// matching allocator.
	uint8_t *pixels = nullptr;
	int width = 0;
	int height = 0;

	loadedPicture_t() = default;
	// A copy would free the same pixels a second time.
	loadedPicture_t(const loadedPicture_t &) = delete;
	loadedPicture_t &operator=(const loadedPicture_t &) = delete;
	~loadedPicture_t() { Free(); }

	void Free() {
		R_StaticFree(pixels);
		pixels = nullptr;
		width = 0;
		height = 0;
	}
	bool Load(const kaStr &path) {
		Free();
		R_LoadImage(path.c_str(), &pixels, &width, &height, nullptr, false);
		// Pixels without a valid size count as a failure and are freed, so Loaded() implies a
		// positive width and height for a picture that came through Load.
		if (pixels == nullptr || width <= 0 || height <= 0) {
			Free();
			return false;
		}
		return true;
	}
	// Takes ownership. The old pixels are freed first, so newPixels must not be the buffer already
	// held.
	void Adopt(uint8_t *newPixels, int newWidth, int newHeight) {
		Free();
		pixels = newPixels;
		width = newWidth;
		height = newHeight;
	}
	bool Loaded() const { return pixels != nullptr; }
};

// Blits a resampled crop of a side picture; a crop that cannot be made leaves the repeated edge.
void BlitSideCrop(uint8_t *canvas, int canvasWidth, int canvasHeight, const loadedPicture_t &picture, int x, int y,
                  int width, int height, int outWidth, int outHeight, int atX, int atY) {
	uint8_t *crop =
	    Session_CreateResampledImageRegion(picture.pixels, picture.width, picture.height, x, y, width, height, outWidth,
	                                       outHeight);
	if (crop != nullptr) {
		// The blit does not clip, so the crop has to be made at exactly the size of the border it
		// fills.
		Session_BlitRGBA(canvas, canvasWidth, canvasHeight, atX, atY, crop, outWidth, outHeight);
		R_StaticFree(crop);
	}
}

int RoundToInt(double value) {
	// Rounds halves up, which holds for values of zero or more; the callers pass only sizes.
	return static_cast<int>(value + 0.5);
}

// Builds the picture in steps: window shape, source and side files, canvas, borders, reduction,
// upload, material. A failure at any step returns false with outName untouched, and the caller
// then releases whatever is stored. The cheap checks come first, so a window that needs no borders
// costs no file access.
bool Compose(const char *background, kaStr &outName) {
	// The safe area, or the whole window when the platform gives none.
	int windowWidth = engineWindowState.safeAreaWidth;
	int windowHeight = engineWindowState.safeAreaHeight;
	if (windowWidth <= 0 || windowHeight <= 0) {
		windowWidth = engineWindowState.windowWidth;
		windowHeight = engineWindowState.windowHeight;
	}
	if (windowWidth <= 0 || windowHeight <= 0) {
		return false;
	}
	const float aspect = static_cast<float>(windowWidth) / static_cast<float>(windowHeight);
	// Shapes within about 0.0001 of 4:3 count as 4:3 and need no borders. 1920x1080 (1.778) is
	// wide, 1080x1920 (0.5625) is tall and 1024x768 is neither.
	const bool wide = aspect > 1.3334334f;
	const bool tall = aspect + 0.0001f < BOX_ASPECT;
	if (!wide && !tall) {
		return false;
	}

	if (renderSystem == nullptr || !renderSystem->IsOpenGLRunning()) {
		return false;
	}
	kaStr sourcePath;
	if (!Session_ResolveImageFilePath(background, sourcePath)) {
		return false;
	}
	kaStr firstSidePath;
	kaStr secondSidePath;
	// First means left or top, second means right or bottom, depending on the window's shape.
	const bool hasFirstSide = Session_ResolveSiblingImageFilePath(sourcePath, wide ? "_left" : "_top", firstSidePath);
	const bool hasSecondSide =
	    Session_ResolveSiblingImageFilePath(sourcePath, wide ? "_right" : "_bottom", secondSidePath);

	loadedPicture_t source;
	if (!source.Load(sourcePath)) {
		return false;
	}
	loadedPicture_t firstSide;
	loadedPicture_t secondSide;
	if (hasFirstSide) {
		// The result is not needed: a side that fails to load stays empty, and its border keeps
		// the repeated edge.
		firstSide.Load(firstSidePath);
	}
	if (hasSecondSide) {
		secondSide.Load(secondSidePath);
	}

	const int sourceHeight = source.height;
	// The box keeps the source's height and takes its width from the 4:3 shape, whatever the
	// file's own width. A 512x512 file gives a box of 683x512.
	const int boxWidth = std::max(1, RoundToInt(static_cast<double>(BOX_ASPECT) * sourceHeight));
	const int boxHeight = sourceHeight;
	// Sizes in doubles first: an extreme window shape must not wrap an int before it is refused.
	double canvasWidthD = boxWidth;
	double canvasHeightD = sourceHeight;
	if (wide) {
		// For a 512-high source at 16:9 this is 910. The maximum keeps the canvas from rounding to
		// less than the box, which would make the padding negative.
		canvasWidthD = std::max(canvasWidthD, std::floor(static_cast<double>(aspect) * sourceHeight + 0.5));
	} else {
		canvasHeightD = std::max(canvasHeightD, std::floor(boxWidth / static_cast<double>(aspect) + 0.5));
	}
	if (canvasWidthD * canvasHeightD * 4.0 > MAX_CANVAS_BYTES) {
		common->DPrintf("Expanded loading background for '%s' is too large for the window's shape; using the "
		                "source levelshot\n",
		                background);
		return false;
	}
	// Both sides are at least 1 and their product has passed the limit, so the casts here and the
	// int byte count further down cannot overflow.
	const int canvasWidth = static_cast<int>(canvasWidthD);
	const int canvasHeight = static_cast<int>(canvasHeightD);
	const int leftPad = wide ? (canvasWidth - boxWidth) / 2 : 0;
	const int topPad = wide ? 0 : (canvasHeight - sourceHeight) / 2;

	loadedPicture_t canvas;
	const size_t canvasBytes = static_cast<size_t>(canvasWidth) * static_cast<size_t>(canvasHeight) * 4;
	// The canvas owns its buffer from here on, so the early returns below free it through the
	// destructor.
	canvas.Adopt(static_cast<uint8_t *>(R_StaticAlloc(canvasBytes)), canvasWidth, canvasHeight);
	if (!canvas.Loaded()) {
		return false;
	}
	std::memset(canvas.pixels, 0, canvasBytes);
	{
		uint8_t *box = Session_CreateResampledImageRegion(source.pixels, source.width, source.height, 0, 0,
		                                                  source.width, source.height, boxWidth, boxHeight);
		if (box == nullptr) {
			return false;
		}
		Session_BlitRGBA(canvas.pixels, canvasWidth, canvasHeight, leftPad, topPad, box, boxWidth, boxHeight);
		R_StaticFree(box);
	}

	if (wide) {
		// Takes the odd pixel: a 910 canvas around a 683 box has 113 on the left and 114 on the
		// right.
		const int rightPad = canvasWidth - leftPad - boxWidth;
		if (leftPad > 0) {
			// Needs the box in place, since it repeats the box's first column. The side picture
			// then covers it, so a failed crop still leaves a filled border.
			Session_ReplicateColumnIntoRect(canvas.pixels, canvasWidth, canvasHeight, leftPad, 0, leftPad,
			                                canvasHeight);
			if (firstSide.Loaded()) {
				// The picture's side nearest the box, as much of it as the pad is wide in box units.
				const int cropWidth =
				    std::max(1, RoundToInt(static_cast<double>(leftPad) / boxWidth * firstSide.width));
				// A 113 pad beside a 683 box takes 85 of a 512-wide picture, starting at 427. A
				// pad wider than the box asks for more than the picture has; the start then stays
				// at 0 and the whole picture is stretched.
				BlitSideCrop(canvas.pixels, canvasWidth, canvasHeight, firstSide,
				             std::max(0, firstSide.width - cropWidth), 0, cropWidth, firstSide.height, leftPad,
				             canvasHeight, 0, 0);
			}
		}
		if (rightPad > 0) {
			Session_ReplicateColumnIntoRect(canvas.pixels, canvasWidth, canvasHeight, leftPad + boxWidth - 1,
			                                leftPad + boxWidth, rightPad, canvasHeight);
			if (secondSide.Loaded()) {
				// Starts at column 0, because the left edge of this picture is the one that
				// touches the box.
				const int cropWidth =
				    std::max(1, RoundToInt(static_cast<double>(rightPad) / boxWidth * secondSide.width));
				BlitSideCrop(canvas.pixels, canvasWidth, canvasHeight, secondSide, 0, 0, cropWidth, secondSide.height,
				             rightPad, canvasHeight, leftPad + boxWidth, 0);
			}
		}
	} else {
		// The same as the wide case turned on its side: the top picture gives its lowest rows, the
		// bottom picture its highest.
		const int bottomPad = canvasHeight - topPad - sourceHeight;
		if (topPad > 0) {
			Session_ReplicateRowIntoRect(canvas.pixels, canvasWidth, canvasHeight, topPad, 0, canvasWidth, topPad);
			if (firstSide.Loaded()) {
				const int cropHeight =
				    std::max(1, RoundToInt(static_cast<double>(topPad) / sourceHeight * firstSide.height));
				BlitSideCrop(canvas.pixels, canvasWidth, canvasHeight, firstSide, 0,
				             std::max(0, firstSide.height - cropHeight), firstSide.width, cropHeight, canvasWidth,
				             topPad, 0, 0);
			}
		}
		if (bottomPad > 0) {
			Session_ReplicateRowIntoRect(canvas.pixels, canvasWidth, canvasHeight, topPad + sourceHeight - 1,
			                             topPad + sourceHeight, canvasWidth, bottomPad);
			if (secondSide.Loaded()) {
				const int cropHeight =
				    std::max(1, RoundToInt(static_cast<double>(bottomPad) / sourceHeight * secondSide.height));
				BlitSideCrop(canvas.pixels, canvasWidth, canvasHeight, secondSide, 0, 0, secondSide.width,
				             cropHeight, canvasWidth, bottomPad, 0, topPad + sourceHeight);
			}
		}
	}
	// Freed before the halving below allocates more buffers.
	source.Free();
	firstSide.Free();
	secondSide.Free();

	// Halve while the picture is at least twice the window both ways, or beyond the texture limit.
	const int64_t limitWidth = static_cast<int64_t>(windowWidth) * 2;
	// Doubled in 64 bits so that a huge window size cannot overflow.
	const int64_t limitHeight = static_cast<int64_t>(windowHeight) * 2;
	const int maxTextureSize = renderSystem->GetGLConfig().maxTextureSize;
	// A 3641x2048 canvas for a 1280x720 window is halved once to 1820x1024, which is under
	// 2560x1440. Halving for the window alone never goes below the window's size; halving for the
	// texture limit can.
	while (canvas.width > 1 && canvas.height > 1) {
		const int longer = std::max(canvas.width, canvas.height);
		const bool twiceTheWindow = canvas.width >= limitWidth && canvas.height >= limitHeight;
		if (!twiceTheWindow && !(maxTextureSize > 0 && maxTextureSize < longer)) {
			break;
		}
		const int halfWidth = canvas.width / 2;
		const int halfHeight = canvas.height / 2;
		uint8_t *half = R_ResampleTexture(canvas.pixels, canvas.width, canvas.height, halfWidth, halfHeight);
		if (half == nullptr) {
			// Keeps the last good size; the check after the loop refuses it if it is still over
			// the texture limit.
			break;
		}
		canvas.Adopt(half, halfWidth, halfHeight);
	}
	if (maxTextureSize > 0 && maxTextureSize < std::max(canvas.width, canvas.height)) {
		common->DPrintf("Expanded loading background for '%s' exceeds the texture size; using the source levelshot\n",
		                background);
		return false;
	}

	const kaStr name = va("_expandedLoadingBackground_%dx%d", canvas.width, canvas.height);
	sessionLoadingBackground_t &stored = sessionLoadingBackground;
	// The name holds the size, so a canvas of the same size reuses the image, while another size
	// has to give up the old image before its name is overwritten.
	if (!stored.name.IsEmpty() && stored.name.Cmp(name) != 0) {
		Session_ReleaseLoadingBackground(true);
	}
	const int bytes = canvas.width * canvas.height * 4;
	stored.name = name;
	stored.pixels.SetNum(bytes);
	// A copy that outlives the canvas, read by the upload below and again after a video restart.
	std::memcpy(stored.pixels.Ptr(), canvas.pixels, static_cast<size_t>(bytes));
	stored.width = canvas.width;
	stored.height = canvas.height;
	canvas.Free();

	if (!Session_UploadLoadingBackground()) {
		common->Warning("Could not upload expanded loading background '%s'; using the source levelshot", name.c_str());
		Session_ReleaseLoadingBackground(true);
		return false;
	}
	// The lookup uses the sized name, so a canvas size for which no material is declared ends with
	// the source levelshot.
	const kaMaterial *material = declManager != nullptr ? declManager->FindMaterial(name.c_str(), true) : nullptr;
	// Only a declared material sets the canvas up; the built-in text of an undeclared name does not.
	if (material == nullptr || material->IsDefaulted() || material->IsImplicit()) {
		common->DPrintf("Expanded loading background '%s' has no usable material; using the source levelshot\n",
		                name.c_str());
		Session_ReleaseLoadingBackground(true);
		return false;
	}
	common->DPrintf("Expanded loading background '%s' composed in memory from '%s'\n", name.c_str(),
	                sourcePath.c_str());
	outName = name;
	return true;
}

} // namespace

// The reference stays valid, but its contents change with each compose and release.
const sessionLoadingBackground_t &Session_LoadingBackground() {
	return sessionLoadingBackground;
}

bool Session_ResolveImageFilePath(const char *name, kaStr &out) {
	if (name == nullptr || name[0] == '\0') {
		return false;
	}
	kaStr path = name;
	path.BackSlashesToSlashes();
	kaStr extension;
	path.ExtractFileExtension(extension);
	kaStr base = path;
	base.StripFileExtension();
	kaStr lowerExtension = extension;
	lowerExtension.ToLower();
	// The name is tried as written first. If "shots/a.TGA" is missing, "shots/a.tga" follows, then
	// dds and jpg. On failure out is left alone.
	if (!extension.IsEmpty() && FileExists(path)) {
		out = path;
		return true;
	}
	return ResolveWithExtensions(base, lowerExtension, out);
}

bool Session_ResolveSiblingImageFilePath(const char *resolvedPath, const char *suffix, kaStr &out) {
	if (resolvedPath == nullptr || resolvedPath[0] == '\0' || suffix == nullptr || suffix[0] == '\0') {
		return false;
	}
	const kaStr path = resolvedPath;
	kaStr extension;
	path.ExtractFileExtension(extension);
	extension.ToLower();
	kaStr base = path;
	base.StripFileExtension();
	base += suffix;
	// The sibling is looked for in the main picture's own format first: "a.dds" with "_left" tries
	// "a_left.dds", then tga and jpg.
	return ResolveWithExtensions(base, extension, out);
}

void Session_BlitRGBA(uint8_t *dst, int dstWidth, int dstHeight, int x, int y, const uint8_t *src, int srcWidth,
                      int srcHeight) {
	if (dst == nullptr || src == nullptr || dstHeight <= 0 || srcWidth <= 0 || srcHeight <= 0 || x < 0 || y < 0) {
		return;
	}
	// A picture that does not fit is refused whole, not clipped. The sums are 64-bit so that they
	// cannot wrap, and a destination width of zero or less fails here too.
	if (static_cast<int64_t>(x) + srcWidth > dstWidth || static_cast<int64_t>(y) + srcHeight > dstHeight) {
		return;
	}
	const size_t dstRowBytes = static_cast<size_t>(dstWidth) * 4;
	const size_t srcRowBytes = static_cast<size_t>(srcWidth) * 4;
	for (int row = 0; row < srcHeight; row++) {
		std::memcpy(dst + (static_cast<size_t>(y) + row) * dstRowBytes + static_cast<size_t>(x) * 4,
		            src + static_cast<size_t>(row) * srcRowBytes, srcRowBytes);
	}
}

// Returns a new buffer that the caller frees with R_StaticFree, or null. This holds even when no
// scaling is needed, so the result never aliases src.
uint8_t *Session_CreateResampledImageRegion(const uint8_t *src, int srcWidth, int srcHeight, int x, int y, int width,
                                            int height, int outWidth, int outHeight) {
	if (src == nullptr || srcWidth <= 0 || srcHeight <= 0 || outWidth <= 0 || outHeight <= 0) {
		return nullptr;
	}
	x = std::clamp(x, 0, srcWidth - 1);
	y = std::clamp(y, 0, srcHeight - 1);
	// Cut to what is left of the source: 100 columns from 427 of a 512-wide picture become 85.
	// Runs after x is clamped, so at least one column remains.
	width = width <= 0 ? 1 : std::min(width, srcWidth - x);
	height = height <= 0 ? 1 : std::min(height, srcHeight - y);

	const size_t rowBytes = static_cast<size_t>(width) * 4;
	uint8_t *region = static_cast<uint8_t *>(R_StaticAlloc(rowBytes * static_cast<size_t>(height)));
	if (region == nullptr) {
		return nullptr;
	}
	const size_t srcRowBytes = static_cast<size_t>(srcWidth) * 4;
	for (int row = 0; row < height; row++) {
		std::memcpy(region + static_cast<size_t>(row) * rowBytes,
		            src + (static_cast<size_t>(y) + row) * srcRowBytes + static_cast<size_t>(x) * 4, rowBytes);
	}
	if (width == outWidth && height == outHeight) {
		return region;
	}
	uint8_t *resampled = R_ResampleTexture(region, width, height, outWidth, outHeight);
	R_StaticFree(region);
	return resampled;
}

void Session_ReplicateRowIntoRect(uint8_t *buffer, int width, int height, int srcRow, int dstRow, int copyWidth,
                                  int rowCount) {
	if (buffer == nullptr || rowCount <= 0 || height <= 0) {
		return;
	}
	const int pixels = std::min(copyWidth, width);
	if (pixels <= 0) {
		return;
	}
	// The count runs from the clamped start, and a start at or past the bottom leaves nothing to
	// fill.
	const int first = std::clamp(dstRow, 0, height);
	const int end = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(first) + rowCount, height));
	const size_t rowBytes = static_cast<size_t>(width) * 4;
	const uint8_t *source = buffer + static_cast<size_t>(std::clamp(srcRow, 0, height - 1)) * rowBytes;
	for (int row = first; row < end; row++) {
		uint8_t *target = buffer + static_cast<size_t>(row) * rowBytes;
		// The source row may lie inside the filled range, and memcpy must not copy a row onto
		// itself.
		if (target != source) {
			std::memcpy(target, source, static_cast<size_t>(pixels) * 4);
		}
	}
}

void Session_ReplicateColumnIntoRect(uint8_t *buffer, int width, int height, int srcColumn, int dstColumn,
                                     int columnCount, int rowCount) {
	if (buffer == nullptr || height <= 0 || columnCount <= 0 || rowCount <= 0 || width <= 0) {
		return;
	}
	const int first = std::clamp(dstColumn, 0, width);
	const int end = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(first) + columnCount, width));
	const int source = std::clamp(srcColumn, 0, width - 1);
	const int rows = std::min(rowCount, height);
	const size_t rowBytes = static_cast<size_t>(width) * 4;
	for (int row = 0; row < rows; row++) {
		uint8_t *line = buffer + static_cast<size_t>(row) * rowBytes;
		uint8_t pixel[4];
		// Held in a local so that the fill may run over the source column without memcpy
		// overlapping.
		std::memcpy(pixel, line + static_cast<size_t>(source) * 4, 4);
		for (int column = first; column < end; column++) {
			std::memcpy(line + static_cast<size_t>(column) * 4, pixel, 4);
		}
	}
}

bool Session_UploadLoadingBackground() {
	sessionLoadingBackground_t &stored = sessionLoadingBackground;
	if (renderSystem == nullptr || stored.name.IsEmpty() || stored.pixels.Num() == 0) {
		return false;
	}
	kaImageOpts options;
	options.width = stored.width;
	options.height = stored.height;
	kaImage *image = renderSystem->CreateImage(stored.name.c_str(), &options, TF_LINEAR);
	if (image == nullptr) {
		return false;
	}
	int width = 0;
	int height = 0;
	renderSystem->GetImageSize(image, width, height);
	// The upload below sends the stored size, so an image that came back with other dimensions is
	// refused.
	if (width != stored.width || height != stored.height) {
		return false;
	}
	if (!renderSystem->UploadImage(stored.name.c_str(), stored.pixels.Ptr(), stored.width, stored.height)) {
		return false;
	}
	// Noted only after a successful upload; the restore function compares against it to see
	// whether the image is out of date.
	stored.uploadRestartCount = renderSystem->GetVideoRestartCount();
	return true;
}

void Session_ReleaseLoadingBackground(bool releaseImage) {
	sessionLoadingBackground_t &stored = sessionLoadingBackground;
	if (releaseImage && !stored.name.IsEmpty() && renderSystem != nullptr) {
		kaImageOpts options;
		options.width = 1;
		options.height = 1;
		// The image is asked for again at 1x1 and filled with opaque black. This needs the stored
		// name, so it comes before the fields are cleared.
		if (renderSystem->CreateImage(stored.name.c_str(), &options, TF_LINEAR) != nullptr) {
			static const uint8_t black[4] = {0, 0, 0, 255};
			renderSystem->UploadImage(stored.name.c_str(), black, 1, 1);
		}
	}
	stored.name.Empty();
	stored.pixels.Clear();
	stored.width = 0;
	stored.height = 0;
	stored.uploadRestartCount = 0;
}

bool Session_ComposeExpandedLoadingBackground(const char *background, kaStr &outName) {
	if (Compose(background, outName)) {
		return true;
	}
	// Also runs when the window needs no borders, so a background from an earlier map does not
	// linger. If Compose has already released it, the name is empty and the image is not touched
	// again.
	Session_ReleaseLoadingBackground(true);
	return false;
}

void Session_RestoreLoadingBackgroundAfterVideoRestart() {
	const sessionLoadingBackground_t &stored = sessionLoadingBackground;
	// With nothing stored, or no restart since the last upload, there is nothing to do, so
	// repeated calls are cheap.
	if (stored.pixels.Num() == 0 || renderSystem == nullptr ||
	    renderSystem->GetVideoRestartCount() == stored.uploadRestartCount) {
		return;
	}
	if (Session_UploadLoadingBackground()) {
		common->DPrintf("Expanded loading background '%s' restored after a video restart\n", stored.name.c_str());
		return;
	}
	// Printed before the release, which empties the name that stored refers to.
	common->Warning("Could not restore expanded loading background '%s' after a video restart", stored.name.c_str());
	Session_ReleaseLoadingBackground(true);
}
