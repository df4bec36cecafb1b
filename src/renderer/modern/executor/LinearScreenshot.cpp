/*
 * Reads the composed HDR scene texture back from the GPU and stores it as a PFM image on disk. The
 * exported entry point first looks up the finished scene, then checks the path, so a frame without
 * one is reported before a bad name. The pixels go through one memory buffer and the byte-order
 * step, and the writer then sends a header and the rows to a staging file. Only a file that was
 * written, synced and closed is promoted to the final name.
 */
#include "renderer/modern/executor/LinearScreenshot.h"

#include <GL/glew.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "engine/common/Common.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "lib/strings/Str.h"
#include "renderer/modern/GLPixelTransferScope.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/executor/PassOwnership.h"
#include "renderer/modern/graph/RenderGraphResources.h"

namespace linearScreenshotLocal {

const int LINEAR_SCREENSHOT_MAX_SIDE = 8192;
const char FOLDER[] = "screenshots/";
const char EXTENSION[] = ".pfm";

// Looks the scene up through the replaceable ownership sources. It is refused unless the frame
// ran, was composed and used linear composition. The format and side limits also bound the later
// allocation: 8192 x 8192 x 3 floats is 805306368 bytes.
const renderGraphResourceHandle_s *CompletedScene() {
	const auto &mv = rg_modernGLExecutorStats.modernVisible;
	if (!mv.exec || !mv.composedFlag || !mv.linearComposition) {
		return nullptr;
	}
	const renderGraphResourceHandle_s *h = rg_modernGLOwnershipSources.findHandle("hybridSceneColor");
	if (h == nullptr || !h->ready || h->texture == 0 || h->target != GL_TEXTURE_2D || h->internalFormat != GL_RGBA16F ||
	    h->width < 1 || h->height < 1 || h->width > LINEAR_SCREENSHOT_MAX_SIDE || h->height > LINEAR_SCREENSHOT_MAX_SIDE) {
		return nullptr;
	}
	return h;
}

// The floats as the file stores them: little-endian whatever the machine.
void ToLittleEndian(std::vector<float> &pixels) {
	if constexpr (std::endian::native == std::endian::big) {
		for (float &f : pixels) {
			uint32_t bits;
			std::memcpy(&bits, &f, 4);
			bits = __builtin_bswap32(bits);
			std::memcpy(&f, &bits, 4);
		}
	}
}

// Writes the header and the rows into the staging file; true when every byte went out.
bool WriteContents(kaFile *file, int width, int height, const std::vector<float> &pixels) {
	char header[64];
	const int headerLength = R_LinearScreenshot_Header(width, height, header, sizeof(header));
	if (headerLength < 0 || file->Write(header, headerLength) != headerLength) {
		return false;
	}
	// Three floats of four bytes each, so a 1920 pixel row is 23040 bytes and the widest accepted
	// one is 98304, well inside an int.
	const int rowBytes = width * 3 * int(sizeof(float));
	const char *bytes = reinterpret_cast<const char *>(pixels.data());
	for (int row = 0; row < height; row++) {
		if (file->Write(bytes + size_t(row) * size_t(rowBytes), rowBytes) != rowBytes) {
			return false;
		}
	}
	return file->Sync();
}

} // namespace linearScreenshotLocal

using namespace linearScreenshotLocal;

// The folder is 12 characters and the extension 4, so 17 is the shortest length accepted, as in
// "screenshots/a.pfm". A name like "screenshots/sub/.pfm" is long enough but fails on the slash
// before the extension.
bool R_LinearScreenshot_PathValid(const char *path) {
	if (path == nullptr) {
		return false;
	}
	const size_t length = std::strlen(path), folder = sizeof(FOLDER) - 1, extension = sizeof(EXTENSION) - 1;
	// A name before the extension, not just the folder's own.
	if (length <= folder + extension || kaStr::Icmpn(path, FOLDER, int(folder)) != 0 ||
	    kaStr::Icmp(path + length - extension, EXTENSION) != 0 || path[length - extension - 1] == '/') {
		return false;
	}
	return std::strstr(path, "..") == nullptr && std::strchr(path, ':') == nullptr && std::strchr(path, '\\') == nullptr;
}

// A size of 1920 x 1080 gives 18 characters, so size must be at least 19 to hold the terminator.
// The negative scale is how PFM marks little-endian floats.
int R_LinearScreenshot_Header(int width, int height, char *out, int size) {
	const int n = std::snprintf(out, size_t(size), "PF\n%d %d\n-1.0\n", width, height);
	return n >= 0 && n < size ? n : -1;
}

bool R_ModernGLExecutor_LinearScreenshot(const char *path) {
	const renderGraphResourceHandle_s *scene = CompletedScene();
	if (scene == nullptr) {
		common->Printf("screenshot linear: no completed modern HDR scene\n");
		return false;
	}
	if (!R_LinearScreenshot_PathValid(path)) {
		common->Printf("screenshot linear: use screenshots/<name>.pfm\n");
		return false;
	}
	// Written beside the final name and renamed over it, so a short write leaves the old file.
	const kaStr staged = va("%s.%ld.tmp", path, long(getpid()));
	kaFile *file = fileSystem->OpenFileWrite(staged.c_str(), "fs_savepath");
	if (file == nullptr) {
		return false;
	}
	const int width = scene->width, height = scene->height;
	std::vector<float> pixels;
	bool complete = false;
	// An allocation failure is caught here so that control still reaches the close and the removal
	// of the staging file.
	try {
		pixels.resize(size_t(width) * size_t(height) * 3u);
		complete = true;
	} catch (const std::bad_alloc &) {
		complete = false;
	}
	if (complete) {
		kaGLPixelTransferScope transfer;
		glBindTexture(GL_TEXTURE_2D, scene->texture);
		// GL returns the bottom row first, which is also PFM order, so no flip is needed. Asking
		// for GL_RGB leaves the alpha channel out.
		glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_FLOAT, pixels.data());
		ToLittleEndian(pixels);
		complete = WriteContents(file, width, height, pixels);
	}
	// Closed before the promotion, so the rename acts on a finished file. Any failure from here
	// back removes the staging file.
	fileSystem->CloseFile(file);
	if (!complete || !fileSystem->PromoteFile(staged.c_str(), path, "fs_savepath")) {
		fileSystem->RemoveFile(staged.c_str(), "fs_savepath");
		common->Printf("screenshot linear: could not write %s\n", path);
		return false;
	}
	common->Printf("Wrote %s (linear HDR scene, %dx%d RGB float)\n", path, width, height);
	return true;
}
