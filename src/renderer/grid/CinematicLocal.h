#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/strings/Str.h"
#include "renderer/grid/Cinematic.h"

class kaFile;
class kaFileSystem;

// The RoQ decoder: 8-byte chunk headers, codebooks of 2 x 2 YCbCr cells and frames coded as trees of
// 8 x 8 and 4 x 4 blocks with motion copies from the previous frame. It decodes into one half of a
// two-frame buffer while the other half holds the frame before. The chunk buffer and codebooks are
// shared by all decoders, so only one decodes at a time (the back end's thread).
class kaCinematicLocal : public kaCinematic {
public:
	kaCinematicLocal();
	~kaCinematicLocal() override;

	bool InitFromFile(const char *name, bool looping) override;
	int AnimationLength() override { return animationLength; }
	cinematicFrame_t ImageForTime(int milliseconds) override;
	void Close() override;
	void ResetTime(int milliseconds) override;

	// The path opened and the status, for the commands and tests that report them.
	const char *FileName() const { return fileName.c_str(); }
	cinematicStatus_t Status() const { return status; }

	// Macroblocks of 16 x 16 pixels end in 64 null entries; each list has this many entries.
	static constexpr int BLOCK_LIST_ENTRIES = 32768;
	static constexpr int CHUNK_BUFFER_SIZE = 65608;
	static constexpr int MAX_CHUNK_SIZE = 65536;

private:
	void RoQReset();
	void RoQInterrupt();
	// Handles the chunk whose data starts at data; false when the stream is broken and the walk stops.
	void HandleChunk(const uint8_t *data, int available);
	bool ReadInfo(const uint8_t *data, int available);
	void BuildBlockLists();
	void BuildMotionTable();
	void DecodeCodebook(const uint8_t *data, int size);
	void DecodeFrame(const uint8_t *data, int size);
	void ParseHeader(const uint8_t *header);
	void StepUntilImage();

	kaStr fileName;
	kaFile *file = nullptr;
	kaFileSystem *fileOwner = nullptr; // the file system that opened it closes it
	int fileLength = 0;
	int bytesPlayed = 0;
	int animationLength = 100000;

	unsigned int chunkId = 0;
	int chunkSize = 0;
	unsigned int chunkArgument = 0;
	int meanX = 0; // signed byte 7 of the header
	int meanY = 0; // signed byte 6

	int frameCount = -1;
	cinematicStatus_t status = CINEMATIC_EOF;
	bool looping = false;
	int startTime = 0;
	float frameRate = 30.0f;
	int targetFrame = 0;

	int width = 512;
	int height = 512;
	int bytesPerPixel = 4;
	int bytesPerRow = 512 * 4;
	int frameBytes = 512 * 4 * 512;

	uint8_t *frameBuffer = nullptr;
	size_t frameBufferSize = 0;
	const uint8_t *image = nullptr;
	uint8_t **blockLists[2] = {nullptr, nullptr};
	ptrdiff_t motion[256] = {};
	ptrdiff_t previousOffset = 0;
	bool packet = false;
	uint32_t frameSerial = 0;
};
