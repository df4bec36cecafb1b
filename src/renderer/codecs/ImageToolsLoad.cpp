// Image files by name: which file of the search chain is read, which reader decodes it, and cube
// images of six such files.

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/common/Common.h"
#include "engine/cvars/CVar.h"
#include "engine/files/FileSystem.h"
#include "lib/strings/Str.h"
#include "renderer/codecs/ImageFileTape.h"
#include "renderer/codecs/ImageFile_dds.h"
#include "renderer/codecs/ImageToolsLoad.h"
#include "renderer/codecs/ImageToolsPixels.h"

// The codecs' settings; the image loader, the DDS replacements and the generated image cache read
// them by name, and the performance presets write the first two.
kaCVar image_usePrecompressedTextures("image_usePrecompressedTextures", "1", CVAR_RENDERER | CVAR_ARCHIVE | CVAR_INTEGER,
                                      "use precompressed DDS replacements of textures when they exist: 0 = never", 0,
                                      2);
kaCVar image_writeGeneratedImages("image_writeGeneratedImages", "1", CVAR_RENDERER | CVAR_ARCHIVE | CVAR_BOOL,
                                  "write generated images to the image cache so later loads can reuse them");
kaCVar image_showGeneratedImageWrites("image_showGeneratedImageWrites", "0", CVAR_RENDERER | CVAR_BOOL,
                                      "print generated image cache hits, misses and writes");
kaCVar image_showPrecompressedTextures("image_showPrecompressedTextures", "0", CVAR_RENDERER | CVAR_BOOL,
                                       "print which DDS replacements are used or ignored");
// Only the fast block encoders exist, so every value compresses the same way; the setting stays so
// configurations that name it keep working.
kaCVar image_highQualityCompression("image_highQualityCompression", "0", CVAR_RENDERER | CVAR_ARCHIVE | CVAR_BOOL,
                                    "slower, higher-quality block compression of decoded textures (no such encoder "
                                    "is built: the fast encoders are always used)");

namespace {

enum imageFileKind_t { IFK_NONE, IFK_TGA, IFK_PNG, IFK_JPG, IFK_DDS };

constexpr int MAX_IMAGE_CANDIDATES = 5;

imageFileKind_t KindOfExtension(const kaStr &extension) {
	if (extension.Icmp("tga") == 0) {
		return IFK_TGA;
	}
	if (extension.Icmp("png") == 0) {
		return IFK_PNG;
	}
	if (extension.Icmp("jpg") == 0 || extension.Icmp("jpeg") == 0) {
		return IFK_JPG;
	}
	if (extension.Icmp("dds") == 0) {
		return IFK_DDS;
	}
	return IFK_NONE;
}

// The names a request is tried as, in order: the name itself when it has a readable extension,
// then its stem with each extension a reader exists for.
int CandidateNames(const char *name, kaStr candidates[MAX_IMAGE_CANDIDATES], imageFileKind_t kinds[MAX_IMAGE_CANDIDATES]) {
	kaStr stem = name;
	stem.BackSlashesToSlashes();
	kaStr extension;
	stem.ExtractFileExtension(extension);
	int count = 0;
	const imageFileKind_t given = KindOfExtension(extension);
	if (given != IFK_NONE) {
		candidates[count] = stem;
		kinds[count++] = given;
	}
	if (extension.Length() > 0) {
		stem.StripFileExtension();
	}
	static const struct {
		const char *extension;
		imageFileKind_t kind;
	} fallbacks[] = {{".tga", IFK_TGA}, {".png", IFK_PNG}, {".jpg", IFK_JPG}, {".dds", IFK_DDS}};
	for (const auto &f : fallbacks) {
		kaStr candidate = stem;
		candidate += f.extension;
		if (count > 0 && candidate.Icmp(candidates[0].c_str()) == 0) {
			continue;
		}
		candidates[count] = candidate;
		kinds[count++] = f.kind;
	}
	return count;
}

bool UsableName(const char *name) {
	return name != nullptr && name[0] != '\0' && fileSystem != nullptr;
}

imageFileKind_t KindOfPath(const char *path) {
	kaStr stem = path;
	kaStr extension;
	stem.ExtractFileExtension(extension);
	return KindOfExtension(extension);
}

uint8_t *DecodeImageFile(imageFileKind_t kind, const char *fileName, const uint8_t *data, size_t size, int &w,
                         int &h) {
	switch (kind) {
	case IFK_TGA:
		return R_DecodeTGA(fileName, data, size, w, h);
	case IFK_PNG:
		return R_DecodePNG(fileName, data, size, w, h);
	case IFK_JPG:
		return R_DecodeJPEG(fileName, data, size, w, h);
	case IFK_DDS:
		return R_DecodeDDS(fileName, data, size, w, h);
	case IFK_NONE:
		break;
	}
	return nullptr;
}

// The file a name resolves to, with its time stamp and (when wanted) its bytes. A recording tape
// gets every answer with the bytes, also when only the time stamp was wanted, so that a replay can
// decode what was found here; a replaying tape gives the answers instead of the file system.
struct imageFileAnswer_t {
	bool found = false;
	std::string path;
	int64_t time = -1;
	imageFileKind_t kind = IFK_NONE;
	const uint8_t *data = nullptr;
	size_t size = 0;
	void *owned = nullptr; // a file-system buffer, freed with the answer

	~imageFileAnswer_t() {
		if (owned != nullptr && fileSystem != nullptr) {
			fileSystem->FreeFile(owned);
		}
	}
};

void ResolveImageFile(const char *name, bool wantBytes, imageFileAnswer_t &answer) {
	if (kaImageFileTape *tape = R_ImageFileTapeIn(IMAGE_FILE_TAPE_REPLAY)) {
		const imageFileTapeEntry_t *entry = R_ImageFileTapeNext(*tape, IMAGE_TAPE_IMAGE_FILE, name);
		if (entry != nullptr && entry->found) {
			answer.found = true;
			answer.path = entry->path;
			answer.time = entry->time;
			answer.kind = KindOfPath(entry->path.c_str());
			answer.data = entry->bytes.data();
			answer.size = entry->bytes.size();
		}
		return;
	}
	if (!UsableName(name) || !fileSystem->IsInitialized()) {
		return;
	}
	kaImageFileTape *recording = R_ImageFileTapeIn(IMAGE_FILE_TAPE_RECORD);
	if (recording != nullptr) {
		wantBytes = true;
	}
	kaStr candidates[MAX_IMAGE_CANDIDATES];
	imageFileKind_t kinds[MAX_IMAGE_CANDIDATES];
	const int count = CandidateNames(name, candidates, kinds);
	for (int i = 0; i < count; i++) {
		void *buffer = nullptr;
		long stamp = -1;
		const int length = fileSystem->ReadFile(candidates[i].c_str(), wantBytes ? &buffer : nullptr, &stamp);
		if (length < 0 || (wantBytes && buffer == nullptr)) {
			continue;
		}
		answer.found = true;
		answer.path = candidates[i].c_str();
		answer.time = stamp;
		answer.kind = kinds[i];
		answer.owned = buffer;
		answer.data = static_cast<const uint8_t *>(buffer);
		answer.size = wantBytes ? static_cast<size_t>(length) : 0;
		break;
	}
	if (recording != nullptr) {
		imageFileTapeEntry_t entry;
		entry.kind = IMAGE_TAPE_IMAGE_FILE;
		entry.name = name;
		entry.found = answer.found;
		entry.path = answer.path;
		entry.time = answer.time;
		if (answer.data != nullptr) {
			entry.bytes.assign(answer.data, answer.data + answer.size);
		}
		recording->entries.push_back(std::move(entry));
	}
}

} // namespace

bool R_FindImageFile(const char *name, char *pathOut, size_t pathSize, int64_t *timestamp) {
	if (timestamp != nullptr) {
		*timestamp = -1;
	}
	if (pathOut != nullptr && pathSize > 0) {
		pathOut[0] = '\0';
	}
	imageFileAnswer_t answer;
	ResolveImageFile(name, false, answer);
	if (!answer.found) {
		return false;
	}
	if (timestamp != nullptr) {
		*timestamp = answer.time;
	}
	if (pathOut != nullptr && pathSize > 0) {
		std::snprintf(pathOut, pathSize, "%s", answer.path.c_str());
	}
	return true;
}

void R_LoadImage(const char *name, uint8_t **pixels, int *width, int *height, int64_t *timestamp,
                 bool /*makePowerOf2*/) {
	if (pixels != nullptr) {
		*pixels = nullptr;
	}
	if (width != nullptr) {
		*width = 0;
	}
	if (height != nullptr) {
		*height = 0;
	}
	if (timestamp != nullptr) {
		*timestamp = -1;
	}
	if (pixels == nullptr) {
		return;
	}
	imageFileAnswer_t answer;
	ResolveImageFile(name, true, answer);
	// The first file found is the image, even when it cannot be decoded.
	if (!answer.found) {
		return;
	}
	if (timestamp != nullptr) {
		*timestamp = answer.time;
	}
	int w = 0;
	int h = 0;
	uint8_t *decoded = DecodeImageFile(answer.kind, answer.path.c_str(), answer.data, answer.size, w, h);
	if (decoded != nullptr) {
		*pixels = decoded;
		if (width != nullptr) {
			*width = w;
		}
		if (height != nullptr) {
			*height = h;
		}
	}
}

void R_FreeCubeFaces(uint8_t *faces[6]) {
	if (faces == nullptr) {
		return;
	}
	for (int i = 0; i < 6; i++) {
		bool seen = false;
		for (int j = 0; j < i; j++) {
			seen = seen || faces[j] == faces[i];
		}
		if (!seen) {
			R_StaticFree(faces[i]);
		}
	}
	for (int i = 0; i < 6; i++) {
		faces[i] = nullptr;
	}
}

bool R_LoadCubeImages(const char *name, int cubeFiles, uint8_t *faces[6], int *size, int64_t *timestamp) {
	static const char *const axisSuffixes[6] = {"_px", "_nx", "_py", "_ny", "_pz", "_nz"};
	static const char *const cameraSuffixes[6] = {"_forward", "_back", "_left", "_right", "_up", "_down"};
	if (size != nullptr) {
		*size = 0;
	}
	if (timestamp != nullptr) {
		*timestamp = 0;
	}
	if (faces != nullptr) {
		for (int i = 0; i < 6; i++) {
			faces[i] = nullptr;
		}
	}
	if (name == nullptr || (cubeFiles != CF_NATIVE && cubeFiles != CF_CAMERA)) {
		return false;
	}
	const char *const *suffixes = cubeFiles == CF_CAMERA ? cameraSuffixes : axisSuffixes;
	int faceSize = 0;
	int64_t newest = 0;
	for (int i = 0; i < 6; i++) {
		const std::string faceName = std::string(name) + suffixes[i];
		int64_t stamp = -1;
		if (faces == nullptr) {
			if (!R_FindImageFile(faceName.c_str(), nullptr, 0, &stamp)) {
				return false;
			}
		} else {
			int w = 0;
			int h = 0;
			R_LoadImage(faceName.c_str(), &faces[i], &w, &h, &stamp, false);
			const bool fits = faces[i] != nullptr && w == h && (i == 0 || w == faceSize);
			if (!fits) {
				if (faces[i] != nullptr) {
					common->Warning("R_LoadCubeImages( %s ): face %s is %dx%d, not square and of the other faces' size",
					                name, faceName.c_str(), w, h);
				}
				R_FreeCubeFaces(faces);
				return false;
			}
			faceSize = w;
			if (cubeFiles == CF_CAMERA) {
				// Camera shots are turned into the axis faces as combined cube strips turn them.
				switch (i) {
				case 0:
					R_RotatePic(faces[i], w);
					break;
				case 1:
					R_RotatePic(faces[i], w);
					R_HorizontalFlip(faces[i], w, w);
					R_VerticalFlip(faces[i], w, w);
					break;
				case 2:
					R_VerticalFlip(faces[i], w, w);
					break;
				case 3:
					R_HorizontalFlip(faces[i], w, w);
					break;
				default:
					R_RotatePic(faces[i], w);
					break;
				}
			}
		}
		if (stamp > newest) {
			newest = stamp;
		}
	}
	if (size != nullptr) {
		*size = faceSize;
	}
	if (timestamp != nullptr) {
		*timestamp = newest;
	}
	return true;
}
