/*
 * Captures the rendered picture at sizes beyond the window by drawing it as a grid of window-sized
 * tiles and joining the pixels read back from GL. R_ReadTiledPixels does the drawing: it puts the
 * tile's offset in tr.viewportOffset and the whole size in tr.tiledViewport, and R_TileViewport
 * applies the offset to a view rectangle. TakeScreenshot averages repeated captures if asked and
 * writes TGA or PNG, while R_CaptureTiledPixelsRGBA hands the pixels to a caller. The console
 * command checks names and sizes before it calls TakeScreenshot, and learns of a failed write from
 * r_screenshotCaptureFailed. Image and stencil dumps use no tiles.
 */
#include <GL/glew.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/common/Common.h"
#include "engine/console/Console.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/files/FileSystem.h"
#include "engine/session/Session.h"
#include "lib/memory/Heap.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/codecs/ImageWrite.h"
#include "renderer/grid/GuiModel.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Image.h"
#include "renderer/modern/executor/LinearScreenshot.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/capture/Screenshot.h"
#include "renderer/world/RenderWorld.h"
#include "renderer/world/view/FrameData.h"

bool r_screenshotCaptureFailed = false;

// The size stays that of the whole picture and only the origin moves. With a 1920 wide window and
// a 3840 wide picture, the second column has offset -1920, so a full view gets x = -1920 and width
// 3840, which puts its right half in the window.
void R_TileViewport(int x, int y, int width, int height, int out[4]) {
	out[0] = x + tr.viewportOffset[0];
	out[1] = y + tr.viewportOffset[1];
	out[2] = width;
	out[3] = height;
}

// Draws one complete frame for each tile, reads the tile's part from the lower left corner of the
// window and copies it to its place in rgb. For a 2560x1440 picture in a 1920x1080 window, x takes
// 0 and 1920 and y takes 0 and 1080; the four tiles measure 1920x1080, 1920x360, 640x1080 and
// 640x360.
bool R_ReadTiledPixels(int width, int height, uint8_t *rgb, renderView_s *view) {
	if (rgb == nullptr || width < 1 || height < 1) {
		return true;
	}
	// The loops step by these copies and not by glConfig, so a change of glConfig during a tile's
	// frame cannot alter the grid halfway.
	const int windowWidth = glConfig.windowWidth;
	const int windowHeight = glConfig.windowHeight;
	const size_t outBytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3u;
	// Without a window there is nothing to step the tiles by; what the GL would read is black.
	if (windowWidth <= 0 || windowHeight <= 0) {
		std::memset(rgb, 0, outBytes);
		return true;
	}
	// Given back on every way out: an error raised while a tile draws would otherwise keep the scratch
	// memory, leave the scissor off and the tile set, and every later frame would be drawn into the
	// tile's corner of the window.
	struct TiledRead {
		int windowWidth, windowHeight;
		uint8_t *scratchRGB = nullptr;
		uint8_t *scratchRGBA = nullptr;
		bool savedScissor = false;
		bool scissorChanged = false;
		~TiledRead() {
			if (scissorChanged) {
				r_useScissor.SetBool(savedScissor);
			}
			// Zero offsets make R_TileViewport return view rectangles unshifted again.
			tr.viewportOffset[0] = tr.viewportOffset[1] = 0;
			tr.tiledViewport[0] = tr.tiledViewport[1] = 0;
			R_StaticFree(scratchRGBA);
			R_StaticFree(scratchRGB);
			glConfig.windowWidth = windowWidth;
			glConfig.windowHeight = windowHeight;
		}
	} read{windowWidth, windowHeight};
	// The three extra pixels leave room for padding: a row of w RGB pixels is rounded up to a
	// multiple of 4 bytes, at most w * 3 + 3, which is within (w + 3) * 3.
	const size_t scratchWidth = static_cast<size_t>(windowWidth) + 3u;
	read.scratchRGB = static_cast<uint8_t *>(R_StaticAlloc(scratchWidth * windowHeight * 3u));
	read.scratchRGBA = static_cast<uint8_t *>(R_StaticAlloc(scratchWidth * windowHeight * 4u));
	uint8_t *const scratchRGB = read.scratchRGB;
	uint8_t *const scratchRGBA = read.scratchRGBA;
	std::memset(scratchRGB, 0, scratchWidth * windowHeight * 3u);
	std::memset(scratchRGBA, 0, scratchWidth * windowHeight * 4u);
	read.savedScissor = r_useScissor.GetBool();

	tr.tiledViewport[0] = width;
	tr.tiledViewport[1] = height;
	// A picture that fits the window needs a single tile and keeps the scissor as it is;
	// r_screenshotKeepScissor keeps it for larger pictures too.
	if (!r_screenshotKeepScissor.GetBool() && (width > windowWidth || height > windowHeight)) {
		r_useScissor.SetBool(false);
		read.scissorChanged = true;
	}

	for (int x = 0; x < width; x += windowWidth) {
		for (int y = 0; y < height; y += windowHeight) {
			tr.viewportOffset[0] = -x;
			tr.viewportOffset[1] = -y;
			const int w = width - x < windowWidth ? width - x : windowWidth;
			const int h = height - y < windowHeight ? height - y : windowHeight;
			if (view != nullptr) {
				tr.BeginFrame(windowWidth, windowHeight);
				if (tr.portalSkyCaptureViewCallback != nullptr && tr.primaryWorld != nullptr) {
					// The sky view is worked out in a copy and rendered before the main view,
					// whose scene then follows in the same frame.
					renderView_s copy = *view;
					if (tr.portalSkyCaptureViewCallback(*view, copy)) {
						tr.primaryWorld->RenderScene(&copy);
					}
				}
				if (tr.primaryWorld != nullptr) {
					tr.primaryWorld->RenderScene(view);
				}
				if (tr.guiModel != nullptr) {
					tr.guiModel->EmitFullScreen();
					tr.guiModel->Clear();
				}
				// A head without a successor means that nothing was queued. The chain is cleared
				// even when r_skipBackEnd keeps it from being executed, so this tile's commands do
				// not carry over to the next tile.
				if (frameData != nullptr && frameData->commandHead != nullptr && frameData->commandHead->next != nullptr) {
					if (!r_skipBackEnd.GetBool()) {
						RB_ExecuteBackEndCommands(frameData->commandHead);
					}
					R_ClearCommandChain();
				}
				glReadBuffer(GL_BACK);
			} else {
				if (session != nullptr) {
					session->UpdateScreen(true);
				}
				glReadBuffer(r_frontBuffer.GetBool() ? GL_FRONT : GL_BACK);
			}
			glPixelStorei(GL_PACK_ALIGNMENT, 4);
			// Reading starts at the window's corner for each tile, because the offset has moved
			// the wanted part there. RGBA rows are w * 4 bytes long and so meet the pack alignment
			// of 4 without padding.
			glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, scratchRGBA);
			// Rounds up to a multiple of 4: 641 pixels make 1923 bytes and a stride of 1924. The
			// copy below takes only the 1923 bytes, since rgb has no padding.
			const size_t rgbStride = (static_cast<size_t>(w) * 3u + 3u) & ~static_cast<size_t>(3);
			for (int r = 0; r < h; r++) {
				const uint8_t *from = scratchRGBA + static_cast<size_t>(r) * w * 4u;
				uint8_t *row = scratchRGB + static_cast<size_t>(r) * rgbStride;
				for (int i = 0; i < w; i++) {
					row[i * 3 + 0] = from[i * 4 + 0];
					row[i * 3 + 1] = from[i * 4 + 1];
					row[i * 3 + 2] = from[i * 4 + 2];
				}
				// The target row is counted in the whole picture: pixel (x, y + r) starts at ((y +
				// r) * width + x) * 3, while the source counts rows inside the tile.
				std::memcpy(rgb + ((static_cast<size_t>(y + r) * width) + x) * 3u, row, static_cast<size_t>(w) * 3u);
			}
		}
	}

	return true;
}

static bool EndsWithNoCase(const char *text, const char *suffix) {
	const size_t length = std::strlen(text);
	const size_t suffixLength = std::strlen(suffix);
	// The length test comes first, because a text shorter than the suffix would put the compared
	// pointer before its start.
	return length >= suffixLength && kaStr::Icmp(text + length - suffixLength, suffix) == 0;
}

// The pixels are captured straight into the file buffer, behind 18 bytes kept for the TGA header,
// so that a TGA goes out in one write without another copy; the PNG writer is given only the pixel
// part.
void kaRenderSystemLocal::TakeScreenshot(int width, int height, const char *fileName, int blends, renderView_s *view) {
	if (width < 1 || width > SCREENSHOT_MAX_SIDE || height < 1 || height > SCREENSHOT_MAX_SIDE) {
		common->Printf("TakeScreenshot: bad dimensions %i x %i\n", width, height);
		return;
	}
	r_screenshotCaptureFailed = false;
	// The capture flag and the blends' jitter end with the capture, also when an error ends it.
	struct CaptureFlags {
		bool &taking;
		bool jitter = false;
		~CaptureFlags() {
			if (jitter) {
				r_jitter.SetBool(false);
			}
			taking = false;
		}
	} flags{takingScreenshot};
	takingScreenshot = true;
	const char *name = fileName != nullptr ? fileName : "";
	const size_t pixelBytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3u;
	std::vector<uint8_t> buffer(18 + pixelBytes, 0);
	uint8_t *pixels = buffer.data() + 18;

	// For 0 or 1 blends there is nothing to average, and r_jitter is left as it is.
	if (blends < 2) {
		R_ReadTiledPixels(width, height, pixels, view);
	} else {
		// 256 blends of 255 stay below 65536, so 16 bits a byte suffice; more would wrap.
		blends = blends > 256 ? 256 : blends;
		std::vector<uint16_t> accumulator(pixelBytes, 0);
		r_jitter.SetBool(true);
		flags.jitter = true;
		for (int i = 0; i < blends; i++) {
			R_ReadTiledPixels(width, height, pixels, view);
			for (size_t j = 0; j < pixelBytes; j++) {
				accumulator[j] = static_cast<uint16_t>(accumulator[j] + pixels[j]);
			}
		}
		for (size_t j = 0; j < pixelBytes; j++) {
			// The division drops the fraction: blends of 255 and 254 sum to 509 and give 254.
			pixels[j] = static_cast<uint8_t>(accumulator[j] / blends);
		}
		r_jitter.SetBool(false);
		flags.jitter = false;
	}

	const char *base = std::strstr(name, "viewnote") != nullptr ? "fs_cdpath" : "fs_savepath";
	if (EndsWithNoCase(name, ".png")) {
		if (!R_WritePNG(name, pixels, width, height, 3, true, base)) {
			r_screenshotCaptureFailed = true;
			common->Warning("TakeScreenshot: could not write %s", name);
		}
	} else {
		// Type 2 is uncompressed true colour. Width and height are stored low byte first, so 1920
		// becomes 128 and 7. Byte 17 stays zero, which means a lower left origin, the same row
		// order in which GL delivers the pixels.
		buffer[2] = 2;
		buffer[12] = static_cast<uint8_t>(width & 255);
		buffer[13] = static_cast<uint8_t>(width >> 8);
		buffer[14] = static_cast<uint8_t>(height & 255);
		buffer[15] = static_cast<uint8_t>(height >> 8);
		buffer[16] = 24;
		// TGA stores blue first, so red and blue trade places in the buffer itself; the pixels are
		// not RGB after this loop.
		for (size_t j = 0; j < pixelBytes; j += 3) {
			const uint8_t red = pixels[j];
			pixels[j] = pixels[j + 2];
			pixels[j + 2] = red;
		}
		// The largest picture, 16384 x 16384, needs 805306386 bytes with its header, which still
		// fits an int.
		const int size = static_cast<int>(buffer.size());
		// A short write counts as a failure too, since the returned size must match. An empty name
		// fails without reaching the file system.
		if (name[0] == '\0' || fileSystem == nullptr || fileSystem->WriteFile(name, buffer.data(), size, base) != size) {
			r_screenshotCaptureFailed = true;
			common->Warning("TakeScreenshot: could not write %s", name);
		}
	}
}

void R_CaptureTiledPixelsRGBA(int width, int height, renderView_s *view, uint8_t *rgba) {
	if (width < 1 || height < 1 || rgba == nullptr) {
		return;
	}
	std::vector<uint8_t> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3u);
	R_ReadTiledPixels(width, height, rgb.data(), view);
	for (int r = 0; r < height; r++) {
		// R_ReadTiledPixels delivers rows from the bottom, so they are reversed here: with a
		// height of 1080, row 0 takes source row 1079. Alpha is set to 255, because the tiled read
		// keeps none.
		const uint8_t *from = rgb.data() + static_cast<size_t>(height - 1 - r) * width * 3u;
		uint8_t *to = rgba + static_cast<size_t>(r) * width * 4u;
		for (int i = 0; i < width; i++) {
			to[i * 4 + 0] = from[i * 3 + 0];
			to[i * 4 + 1] = from[i * 3 + 1];
			to[i * 4 + 2] = from[i * 3 + 2];
			to[i * 4 + 3] = 255;
		}
	}
}

bool R_ScreenshotFilename(int &lastNumber, const char *base, kaStr &name, const char *extension) {
	// Existing files count in every search path, not only the restricted ones.
	kaCVar *restrictCVar = cvarSystem != nullptr ? cvarSystem->Find("fs_restrict") : nullptr;
	// Saved as text, so that the exact former value comes back at the end and not merely true or
	// false.
	const kaStr savedRestrict = restrictCVar != nullptr ? restrictCVar->GetString() : "";
	if (restrictCVar != nullptr) {
		restrictCVar->SetBool(false);
	}
	bool found = false;
	// The body stores n in lastNumber before testing it, so the step expression moves on by one
	// and a number that was found is already marked as used. From 0, with base "screenshots/shot"
	// and ".tga", the first candidate is screenshots/shot00001.tga.
	for (int n = lastNumber + 1; n <= 99998; n = lastNumber + 1) {
		lastNumber = n;
		char digits[16];
		std::snprintf(digits, sizeof(digits), "%05d", n);
		kaStr candidate = base;
		candidate += digits;
		candidate += extension;
		if (fileSystem == nullptr || fileSystem->ReadFile(candidate.c_str(), nullptr) <= 0) {
			name = candidate;
			found = true;
			break;
		}
	}
	if (!found) {
		// The next call then starts at 100000, past the loop's limit, and fails without probing a
		// file.
		lastNumber = 99999;
		name = "";
	}
	if (restrictCVar != nullptr) {
		restrictCVar->SetString(savedRestrict.c_str());
	}
	return found;
}

// The text must be a decimal number to its end: "1920x" and an empty text are refused, and value
// then keeps what it had.
static bool ParseDimension(const char *text, int &value) {
	char *end = nullptr;
	const long parsed = std::strtol(text, &end, 10);
	if (end == text || *end != '\0') {
		return false;
	}
	// Limited before the cast, because long can be wider than int. The limits lie far outside the
	// accepted sizes, so a huge width or height still fails the caller's size check.
	value = parsed > 1000000 ? 1000000 : (parsed < -1000000 ? -1000000 : static_cast<int>(parsed));
	return true;
}

bool R_ScreenshotImageFileIsValid(const char *file) {
	// 12 is the length of "screenshots/". The two dots are refused anywhere in the name, so
	// screenshots/a..b.tga fails as well.
	return kaStr::Icmpn(file, "screenshots/", 12) == 0 && std::strstr(file, "..") == nullptr &&
	       std::strchr(file, ':') == nullptr && std::strchr(file, '\\') == nullptr &&
	       (EndsWithNoCase(file, ".tga") || EndsWithNoCase(file, ".png"));
}

static void R_ScreenShotImage_f(const kaCmdArgs &args) {
	if (args.Argc() != 4) {
		common->Printf("usage: screenshot image <imageName> screenshots/<name>.tga|.png\n");
		return;
	}
	const char *imageName = args.Argv(2);
	const char *file = args.Argv(3);
	if (!R_ScreenshotImageFileIsValid(file)) {
		common->Printf("screenshot image: use screenshots/<name>.tga or screenshots/<name>.png\n");
		return;
	}
	kaImage *image = globalImages != nullptr ? globalImages->GetImage(imageName) : nullptr;
	if (image == nullptr || image->defaulted) {
		common->Printf("screenshot image: image '%s' is unavailable\n", imageName);
		return;
	}
	std::vector<uint8_t> pixels;
	int width = 0;
	int height = 0;
	if (!image->ReadPixelsRGBA8(pixels, width, height)) {
		common->Printf("screenshot image: readback requires a loaded single-sample RGBA8 or RGBA16F 2D image up to "
		               "8192x8192\n");
		return;
	}
	// The writer is given only a pointer and the two sizes, so the buffer must really hold width x
	// height x 4 bytes before the call.
	if (pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4u) {
		common->Printf("screenshot image: write failed\n");
		return;
	}
	if (R_WriteImageFile(file, pixels.data(), width, height, true, "fs_savepath")) {
		common->Printf("Wrote %s (image %s, %dx%d RGBA8)\n", file, imageName, width, height);
	} else {
		common->Printf("screenshot image: write failed\n");
	}
}

void R_ScreenShot_f(const kaCmdArgs &args) {
	static int lastNumber = 0;
	const int argc = args.Argc();
	// The keyword forms are taken before the switch: "screenshot image a b" also has four
	// arguments and would otherwise be parsed as width, height and blends.
	if (argc >= 2 && kaStr::Icmp(args.Argv(1), "image") == 0) {
		R_ScreenShotImage_f(args);
		return;
	}
	if (argc >= 2 && kaStr::Icmp(args.Argv(1), "linear") == 0) {
		if (argc != 3) {
			common->Printf("usage: screenshot linear screenshots/<name>.pfm\n");
			return;
		}
		R_ModernGLExecutor_LinearScreenshot(args.Argv(2));
		return;
	}

	int width = glConfig.windowWidth;
	int height = glConfig.windowHeight;
	int blends = 0;
	kaStr name;
	bool automaticName = true;
	bool usage = false;
	switch (argc) {
	case 1:
		break;
	case 2:
		// A free name could put picture bytes over the configuration or a save.
		if (!R_ScreenshotImageFileIsValid(args.Argv(1))) {
			common->Printf("screenshot: use screenshots/<name>.tga or screenshots/<name>.png\n");
			return;
		}
		name = args.Argv(1);
		automaticName = false;
		break;
	case 3:
	case 4:
		usage = !ParseDimension(args.Argv(1), width) || !ParseDimension(args.Argv(2), height);
		if (!usage && argc == 4) {
			usage = !ParseDimension(args.Argv(3), blends);
			// A count of 1 or less ends as a single plain capture, and a count above 256 is cut to
			// what the 16-bit sums in TakeScreenshot can hold.
			blends = blends < 1 ? 1 : (blends > 256 ? 256 : blends);
		}
		break;
	default:
		usage = true;
		break;
	}
	if (usage) {
		common->Printf("usage: screenshot\n       screenshot <filename>\n       screenshot <width> <height>\n"
		               "       screenshot <width> <height> <blends>\n");
		return;
	}
	// TakeScreenshot refuses these sizes as well, but returns without setting
	// r_screenshotCaptureFailed, so the final message depends on this check. Coming before the
	// name search, it also keeps a refused shot from using up a number.
	if (width < 1 || width > SCREENSHOT_MAX_SIDE || height < 1 || height > SCREENSHOT_MAX_SIDE) {
		common->Printf("screenshot: bad dimensions %i x %i\n", width, height);
		return;
	}
	if (automaticName) {
		const char *extension = r_screenshotFormat.GetInteger() == 1 ? ".png" : ".tga";
		if (!R_ScreenshotFilename(lastNumber, "screenshots/shot", name, extension)) {
			common->Printf("screenshot: every screenshot number is taken; nothing written\n");
			return;
		}
	}
	// The shot leaves the console out but open: closing it here left the player's next console
	// key opening a console that had looked open all along.
	struct consoleHidden_t {
		consoleHidden_t() {
			if (console != nullptr) {
				console->SetHiddenForCapture(true);
			}
		}
		~consoleHidden_t() {
			if (console != nullptr) {
				console->SetHiddenForCapture(false);
			}
		}
	};
	{
		// The inner block brings the console back right after the capture, before the result is
		// printed.
		const consoleHidden_t hidden;
		tr.TakeScreenshot(width, height, name.c_str(), blends, nullptr);
	}
	if (!r_screenshotCaptureFailed) {
		common->Printf("Wrote %s\n", name.c_str());
	}
}

void R_StencilShot() {
	const int width = glConfig.windowWidth;
	const int height = glConfig.windowHeight;
	if (width < 1 || height < 1) {
		return;
	}
	const size_t pixelCount = static_cast<size_t>(width) * static_cast<size_t>(height);
	uint8_t *stencil = static_cast<uint8_t *>(Mem_Alloc(pixelCount));
	uint8_t *file = static_cast<uint8_t *>(Mem_Alloc(18 + pixelCount * 3));
	std::memset(stencil, 0, pixelCount);
	std::memset(file, 0, 18);
	// The stencil buffer has rows of exactly width bytes. With an alignment of 4, a window 1366
	// wide would give rows of 1368 bytes, and the read would run past the end of the allocation.
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadPixels(0, 0, width, height, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, stencil);
	glPixelStorei(GL_PACK_ALIGNMENT, 4);
	file[2] = 2;
	file[12] = static_cast<uint8_t>(width & 255);
	file[13] = static_cast<uint8_t>(width >> 8);
	file[14] = static_cast<uint8_t>(height & 255);
	file[15] = static_cast<uint8_t>(height >> 8);
	file[16] = 24;
	for (size_t i = 0; i < pixelCount; i++) {
		// The same value in all three channels gives a grey picture, so the blue-first order of
		// TGA needs no swap here.
		file[18 + i * 3 + 0] = file[18 + i * 3 + 1] = file[18 + i * 3 + 2] = stencil[i];
	}
	if (fileSystem != nullptr) {
		fileSystem->WriteFile("screenshots/stencilShot.tga", file, static_cast<int>(18 + pixelCount * 3), "fs_savepath");
	}
	Mem_Free(file);
	Mem_Free(stencil);
}
