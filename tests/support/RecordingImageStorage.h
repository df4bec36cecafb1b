#pragma once

#include <vector>

#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"

// Images keep CPU copies of their textures for the scope's life, as with a running context.
class ScopedRecordingImageStorage {
public:
	ScopedRecordingImageStorage() { R_SelectImageStorage(&R_RecordingImageStorage()); }
	// The registry outlives the scope: its images drop their textures with the store.
	~ScopedRecordingImageStorage() {
		if (globalImages != nullptr) {
			globalImages->PurgeAllImages();
		}
		R_SelectImageStorage(nullptr);
		R_RecordingImageStorage().Clear();
	}
	ScopedRecordingImageStorage(const ScopedRecordingImageStorage &) = delete;
	ScopedRecordingImageStorage &operator=(const ScopedRecordingImageStorage &) = delete;
};

// Level 0 of the image's texture, empty when it has none.
inline std::vector<uint8_t> RecordedLevel0(const kaImage &image) {
	std::vector<uint8_t> bytes;
	R_RecordingImageStorage().ReadLevel(image, 0, 0, bytes);
	return bytes;
}
