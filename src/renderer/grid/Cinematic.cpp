/*
 * Plays RoQ video by turning a time in milliseconds into the picture due at that time.
 * ImageForTime works out a target frame and calls RoQInterrupt until enough frames are decoded;
 * RoQInterrupt reads a chunk's data together with the next header, and HandleChunk passes the data
 * to the info, codebook or frame decoder. InitCinematic must run before a file is opened, because
 * the colour tables, chunk buffer and codebooks are shared by all decoders. The end of a stream, a
 * broken chunk and a rewind are all reported through status, which ImageForTime acts on before it
 * returns. The sound window at the end forwards to the sound system.
 */
#include "renderer/grid/Cinematic.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/common/Common.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "renderer/grid/CinematicLocal.h"
#include "sound/SoundSystem.h"

namespace {

constexpr unsigned int ROQ_FILE_ID = 0x1084;
constexpr unsigned int ROQ_QUAD_INFO = 0x1001;
constexpr unsigned int ROQ_QUAD_CODEBOOK = 0x1002;
constexpr unsigned int ROQ_QUAD_VQ = 0x1011;
constexpr unsigned int ROQ_QUAD_JPEG = 0x1012;
constexpr unsigned int ROQ_QUAD_HANG = 0x1013;
constexpr unsigned int ROQ_SOUND_MONO = 0x1020;
constexpr unsigned int ROQ_SOUND_STEREO = 0x1021;
constexpr unsigned int ROQ_PACKET = 0x1030;

// Codebook entries are picked by one byte, so at most 256 are filled: 4 KB, 16 KB and 64 KB of
// these sizes at 4 bytes a pixel.
constexpr size_t CODEBOOK2_BYTES = 32 * 1024;
constexpr size_t CODEBOOK4_BYTES = 128 * 1024;
constexpr size_t CODEBOOK8_BYTES = 512 * 1024;

// Fixed-point conversion tables with 6 fraction bits, filled by InitCinematic and indexed by a raw
// Y, Cb or Cr byte. Until they are filled every colour comes out black.
int ROQ_YY_tab[256];
int ROQ_UB_tab[256];
int ROQ_UG_tab[256];
int ROQ_VG_tab[256];
int ROQ_VR_tab[256];

// Shared by every decoder: one cinematic decodes at a time, on the thread that draws.
uint8_t *chunkBuffer = nullptr;
uint32_t *codebook2 = nullptr; // 4 pixels per 2 x 2 cell
uint32_t *codebook4 = nullptr; // 16 pixels per 4 x 4 block, rows top to bottom
uint32_t *codebook8 = nullptr; // 64 pixels per 8 x 8 block
uint32_t cinematicFrameSerial = 0;

uint32_t NextFrameSerial() {
	if (++cinematicFrameSerial == 0) {
		++cinematicFrameSerial; // 0 promises nothing to the consumers
	}
	return cinematicFrameSerial;
}

int ClampByte(int v) {
	return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// The sums are shifted down by 6 and then clamped, because they can leave the byte range. Y 255
// with Cb and Cr 128 gives red (16383 + 77) >> 6 = 257, which becomes 255. The bytes are copied
// rather than shifted into place, so memory holds red, green, blue, 0 on any byte order.
uint32_t PixelFromYCbCr(int Y, int cb, int cr) {
	const int y = ROQ_YY_tab[Y];
	const uint8_t rgba[4] = {static_cast<uint8_t>(ClampByte((y + ROQ_VR_tab[cr]) >> 6)),
	                         static_cast<uint8_t>(ClampByte((y + ROQ_UG_tab[cb] + ROQ_VG_tab[cr]) >> 6)),
	                         static_cast<uint8_t>(ClampByte((y + ROQ_UB_tab[cb]) >> 6)), 0};
	uint32_t pixel;
	std::memcpy(&pixel, rgba, 4);
	return pixel;
}

int ReadU16(const uint8_t *p) {
	return p[0] | (p[1] << 8);
}

// The source is packed n pixels to a row, while the destination steps by a whole picture row.
void CopyBlock(uint8_t *dst, int rowBytes, const uint32_t *pixels, int n) {
	for (int r = 0; r < n; r++) {
		std::memcpy(dst + static_cast<ptrdiff_t>(r) * rowBytes, pixels + r * n, static_cast<size_t>(n) * 4);
	}
}

} // namespace

// Safe to call again: the tables are recomputed with the same values and existing buffers are
// kept. If one allocation fails all are released, so a non-null chunkBuffer means the codebooks
// exist too, and the decoder tests only that pointer.
void kaCinematic::InitCinematic() {
	for (int i = 0; i < 256; i++) {
		const double x = static_cast<float>(2 * i - 255);
		ROQ_UB_tab[i] = static_cast<int>(x * 57.204 + 32);
		ROQ_VR_tab[i] = static_cast<int>(x * 45.364 + 32);
		// Green adds two table values to Y, so only one of the pair carries the rounding half of
		// 32.
		ROQ_UG_tab[i] = static_cast<int>(x * -11.51248);
		ROQ_VG_tab[i] = static_cast<int>(x * -23.35248 + 32);
		// The low bits repeat the top bits of i, so 255 maps to 16383, the largest value that
		// still shifts down to 255.
		ROQ_YY_tab[i] = (i << 6) | (i >> 2);
	}
	if (chunkBuffer == nullptr) {
		chunkBuffer = static_cast<uint8_t *>(std::calloc(kaCinematicLocal::CHUNK_BUFFER_SIZE, 1));
		codebook2 = static_cast<uint32_t *>(std::calloc(CODEBOOK2_BYTES, 1));
		codebook4 = static_cast<uint32_t *>(std::calloc(CODEBOOK4_BYTES, 1));
		codebook8 = static_cast<uint32_t *>(std::calloc(CODEBOOK8_BYTES, 1));
		if (chunkBuffer == nullptr || codebook2 == nullptr || codebook4 == nullptr || codebook8 == nullptr) {
			ShutdownCinematic();
		}
	}
}

// The pointers are cleared so that a second call does nothing and a later InitCinematic allocates
// again. A decoder still alive then finds no chunk buffer and reports the end of its stream.
void kaCinematic::ShutdownCinematic() {
	std::free(chunkBuffer);
	std::free(codebook2);
	std::free(codebook4);
	std::free(codebook8);
	chunkBuffer = nullptr;
	codebook2 = codebook4 = codebook8 = nullptr;
}

kaCinematic *kaCinematic::Alloc() {
	return new kaCinematicLocal;
}

// The lists are allocated once at full size and refilled for each stream. A failed allocation
// stays null, which InitFromFile refuses.
kaCinematicLocal::kaCinematicLocal() {
	for (uint8_t **&list : blockLists) {
		list = static_cast<uint8_t **>(std::calloc(BLOCK_LIST_ENTRIES, sizeof(uint8_t *)));
	}
}

kaCinematicLocal::~kaCinematicLocal() {
	Close();
	for (uint8_t **&list : blockLists) {
		std::free(list);
		list = nullptr;
	}
}

// Opens a stream and decodes up to its first picture. True means the file header was accepted, not
// that a picture was decoded. On false the status stays idle from Close, so ImageForTime hands out
// empty frames.
bool kaCinematicLocal::InitFromFile(const char *name, bool loop) {
	Close();
	packet = false;
	animationLength = 100000;
	if (name == nullptr || fileSystem == nullptr || chunkBuffer == nullptr || blockLists[0] == nullptr ||
	    blockLists[1] == nullptr) {
		return false;
	}
	// A name with a separator is a full path; a bare "intro.roq" becomes "video/intro.roq".
	if (std::strchr(name, '/') != nullptr || std::strchr(name, '\\') != nullptr) {
		fileName = name;
	} else {
		fileName = "video/";
		fileName += name;
	}
	file = fileSystem->OpenFileRead(fileName.c_str());
	if (file == nullptr) {
		return false;
	}
	fileOwner = fileSystem;
	fileLength = file->Length();
	looping = loop;
	bytesPerPixel = 4;
	width = height = 512;
	bytesPerRow = width * bytesPerPixel;
	frameBytes = bytesPerRow * height;
	startTime = 0;
	image = nullptr;
	// Reads the 8-byte file header and the 8-byte header of the first chunk in one go;
	// RoQInterrupt expects a chunk's header to be parsed already.
	if (file->Read(chunkBuffer, 16) != 16 || ReadU16(chunkBuffer) != ROQ_FILE_ID) {
		return false;
	}
	frameRate = chunkBuffer[6] == 32 ? 31.25f : static_cast<float>(chunkBuffer[6]);
	// The 16 bytes just read plus 8 bytes of data for the first chunk. RoQReset starts from the
	// same count.
	bytesPlayed = 24;
	frameCount = -1;
	ParseHeader(chunkBuffer + 8);
	// ImageForTime returns at once when idle, so the status must be playing for the first picture
	// to be decoded.
	status = CINEMATIC_PLAY;
	ImageForTime(0);
	// A stream that does not loop waits here until ResetTime starts it.
	status = looping ? CINEMATIC_PLAY : CINEMATIC_IDLE;
	return true;
}

// Bytes 6 and 7 are read twice: as one 16-bit argument for codebook counts, and as two signed
// bytes for the mean motion of a frame. Bytes FE 02 give argument 0x02FE, meanX 2 and meanY -2.
// The size has 24 bits, so it must be checked against MAX_CHUNK_SIZE before it is used.
void kaCinematicLocal::ParseHeader(const uint8_t *header) {
	chunkId = static_cast<unsigned int>(ReadU16(header));
	chunkSize = header[2] | (header[3] << 8) | (header[4] << 16);
	chunkArgument = static_cast<unsigned int>(ReadU16(header + 6));
	meanX = static_cast<int8_t>(header[7]);
	meanY = static_cast<int8_t>(header[6]);
}

// Does not rewind by itself: the next ImageForTime sees a target frame behind the decoded ones and
// rewinds. A time of -1 makes that call rewind first and take its own time as the start.
void kaCinematicLocal::ResetTime(int milliseconds) {
	startTime = milliseconds;
	status = CINEMATIC_PLAY;
}

// Frees the pixels, so frames handed out earlier become invalid. The file name is kept, which lets
// RoQReset open the file again.
void kaCinematicLocal::Close() {
	std::free(frameBuffer);
	frameBuffer = nullptr;
	frameBufferSize = 0;
	image = nullptr;
	status = CINEMATIC_IDLE;
	if (file != nullptr) {
		fileOwner->CloseFile(file);
		file = nullptr;
		fileOwner = nullptr;
	}
}

// Goes back to the first chunk header but keeps the frame buffer and image, so the last picture
// can stay up across a loop. The caller has to turn the looped status back into playing before
// more chunks are read.
void kaCinematicLocal::RoQReset() {
	if (file == nullptr && fileSystem != nullptr && !fileName.IsEmpty()) {
		file = fileSystem->OpenFileRead(fileName.c_str());
		if (file != nullptr) {
			fileOwner = fileSystem;
			fileLength = file->Length();
		}
	}
	if (file == nullptr || chunkBuffer == nullptr) {
		status = CINEMATIC_EOF;
		return;
	}
	file->Seek(0, FS_SEEK_SET);
	if (file->Read(chunkBuffer, 16) != 16) {
		status = CINEMATIC_EOF;
		return;
	}
	bytesPlayed = 24;
	frameCount = -1;
	ParseHeader(chunkBuffer + 8);
	status = CINEMATIC_LOOPED;
}

// Handles one chunk, or a packet and the chunk inside it. On entry the header fields describe the
// chunk whose data comes next in the file; on a normal return they describe the one after it.
// After a rewind it must return at once, since the fields then belong to the first chunk.
void kaCinematicLocal::RoQInterrupt() {
	if (file == nullptr || chunkBuffer == nullptr) {
		status = CINEMATIC_EOF;
		return;
	}
	if (chunkSize > MAX_CHUNK_SIZE) {
		common->DPrintf("roq_size>65536\n");
		status = CINEMATIC_EOF;
		return;
	}
	// This chunk's data and the next header; a short read at the end leaves older bytes behind, which
	// the count of bytes played stops before they are used as a header.
	file->Read(chunkBuffer, chunkSize + 8);
	// The count of bytes played includes this chunk: it equals the file's length when this chunk is
	// the last one, which is still whole, and passes it only when the file was cut inside the chunk.
	// After the chunk is handled, reaching the length ends the stream before the next header (past the
	// end, only older bytes) is read.
	const auto ended = [this](bool handled) {
		if (handled ? bytesPlayed >= fileLength : bytesPlayed > fileLength) {
			if (looping) {
				RoQReset();
			} else {
				status = CINEMATIC_EOF;
			}
			return true;
		}
		return false;
	};
	if (ended(false)) {
		return;
	}
	int offset = 0; // of this chunk's data in the chunk buffer
	for (;;) {
		if (offset + chunkSize + 8 > CHUNK_BUFFER_SIZE) {
			// Packets inside packets would walk past the buffer.
			status = CINEMATIC_EOF;
			return;
		}
		HandleChunk(chunkBuffer + offset, chunkSize);
		if (status == CINEMATIC_EOF && chunkId == ROQ_QUAD_VQ) {
			return; // a frame before the stream's size: broken
		}
		if (status == CINEMATIC_EOF && chunkId == ROQ_QUAD_CODEBOOK) {
			// A codebook short of its counts ends the stream here, like an oversized chunk.
			if (looping) {
				RoQReset();
			}
			return;
		}
		if (ended(true)) {
			return;
		}
		// HandleChunk may have set chunkSize to 0, which makes the next header start inside the
		// data it was given.
		offset += chunkSize;
		ParseHeader(chunkBuffer + offset);
		if (chunkSize > MAX_CHUNK_SIZE || chunkId == ROQ_FILE_ID) {
			common->DPrintf("roq_size>65536||roq_id==0x1084\n");
			status = CINEMATIC_EOF;
			if (looping) {
				RoQReset();
			}
			return;
		}
		// The packet's data begins with the header of an inner chunk, already in the buffer. For a
		// packet of 108 bytes the inner header is at 0, its 100 bytes of data at 8, and the next
		// header of the file at 108.
		if (packet && status != CINEMATIC_EOF) {
			packet = false;
			offset += 8;
			continue;
		}
		// The next chunk is counted before it is read, which is what the end test at the top
		// expects.
		bytesPlayed += chunkSize + 8;
		return;
	}
}

// Works on the header fields set by ParseHeader. frameCount is -1 until an info chunk arrives and
// then counts frames; its lowest bit selects the half of the buffer to write. An unknown chunk id
// ends the stream.
void kaCinematicLocal::HandleChunk(const uint8_t *data, int size) {
	switch (chunkId) {
	case ROQ_QUAD_INFO:
		if (frameCount == -1) {
			if (!ReadInfo(data, size)) {
				status = CINEMATIC_EOF;
			}
		}
		if (frameCount != 1) {
			frameCount = 0;
		}
		break;
	case ROQ_QUAD_CODEBOOK:
		DecodeCodebook(data, size);
		break;
	case ROQ_QUAD_VQ: {
		if (frameCount < 0 || frameBuffer == nullptr || frameBufferSize < static_cast<size_t>(frameBytes) * 2) {
			status = CINEMATIC_EOF;
			break;
		}
		// Even frames go to the first half and odd ones to the second. previousOffset leads from a
		// block to the same place in the other half, and BuildMotionTable needs it set first.
		const int half = frameCount & 1;
		previousOffset = half != 0 ? -static_cast<ptrdiff_t>(frameBytes) : frameBytes;
		BuildMotionTable();
		DecodeFrame(data, size);
		image = frameBuffer + (half != 0 ? frameBytes : 0);
		// Blocks that frame 1 keeps also rely on this copy, since they show what the second half
		// already holds.
		if (frameCount == 0) {
			// Both halves start from the first frame, so the first motion copies read a real picture.
			std::memcpy(frameBuffer + frameBytes, frameBuffer, static_cast<size_t>(frameBytes));
		}
		frameCount++;
		frameSerial = NextFrameSerial();
		break;
	}
	case ROQ_QUAD_JPEG:
		if (frameCount == 0) {
			common->Warning("RoQ file %s has a JPEG frame, which was not expected: please report it as a bug\n",
			                fileName.c_str());
			if (frameBuffer != nullptr && frameBufferSize >= static_cast<size_t>(frameBytes) * 2) {
				std::memcpy(frameBuffer + frameBytes, frameBuffer, static_cast<size_t>(frameBytes));
			}
			frameCount++;
			frameSerial = NextFrameSerial();
		}
		break;
	case ROQ_QUAD_HANG:
		chunkSize = 0;
		break;
	case ROQ_SOUND_MONO:
	case ROQ_SOUND_STEREO:
		break;
	case ROQ_PACKET:
		if (chunkArgument != 0) {
			packet = true;
		}
		chunkSize = 0;
		break;
	default:
		status = CINEMATIC_EOF;
		break;
	}
}

// Checks the size before anything is changed, so a refused info chunk leaves the old picture size
// and buffer matching each other.
bool kaCinematicLocal::ReadInfo(const uint8_t *data, int size) {
	if (size < 4) {
		return false;
	}
	const unsigned int w = static_cast<unsigned int>(ReadU16(data));
	const unsigned int h = static_cast<unsigned int>(ReadU16(data + 2));
	// Each 16 x 16 macroblock takes 20 entries: four 8 x 8 blocks with four 4 x 4 blocks each. 512
	// x 512 needs 32 * 32 * 20 + 64 = 20544. The 64-bit sums cannot overflow for 16-bit sizes.
	const int64_t entries = 20 * ((static_cast<int64_t>(w) + 15) / 16) * ((static_cast<int64_t>(h) + 15) / 16) + 64;
	const int64_t bytes = static_cast<int64_t>(w) * 4 * h * 2;
	if (w == 0 || h == 0 || entries > BLOCK_LIST_ENTRIES || bytes > INT32_MAX) {
		common->Warning("RoQ dimensions %ux%u exceed the cinematic decoder limits\n", w, h);
		return false;
	}
	if (frameBufferSize < static_cast<size_t>(bytes)) {
		uint8_t *grown = static_cast<uint8_t *>(std::realloc(frameBuffer, static_cast<size_t>(bytes)));
		if (grown == nullptr) {
			return false;
		}
		// Blocks a first frame leaves unchanged show black, not whatever the allocator left.
		std::memset(grown, 0, static_cast<size_t>(bytes));
		frameBuffer = grown;
		frameBufferSize = static_cast<size_t>(bytes);
		image = nullptr; // it pointed into the old buffer
	}
	width = static_cast<int>(w);
	height = static_cast<int>(h);
	bytesPerRow = width * bytesPerPixel;
	frameBytes = bytesPerRow * height;
	BuildBlockLists();
	return true;
}

// Lists block addresses in the order the stream codes them: each 8 x 8 block, then its four 4 x 4
// parts. The two lists name the same places in the two halves. They hold raw pointers and must be
// rebuilt when the buffer or picture size changes.
void kaCinematicLocal::BuildBlockLists() {
	int n = 0;
	for (int my = 0; my < height; my += 16) {
		for (int mx = 0; mx < width; mx += 16) {
			for (int b = 0; b < 4; b++) {
				const int bx = mx + (b & 1) * 8;
				const int by = my + (b >> 1) * 8;
				// A block that would cross the right or bottom edge gets no entry, so the stream
				// has no code for it. At width 24 the second macroblock keeps its left blocks
				// only.
				if (bx + 8 > width || by + 8 > height) {
					continue;
				}
				const ptrdiff_t at = static_cast<ptrdiff_t>(by) * bytesPerRow + bx * bytesPerPixel;
				blockLists[0][n] = frameBuffer + at;
				blockLists[1][n] = frameBuffer + at + frameBytes;
				n++;
				for (int q = 0; q < 4; q++) {
					const ptrdiff_t sub = at + static_cast<ptrdiff_t>((q >> 1) * 4) * bytesPerRow + (q & 1) * 4 * bytesPerPixel;
					blockLists[0][n] = frameBuffer + sub;
					blockLists[1][n] = frameBuffer + sub + frameBytes;
					n++;
				}
			}
		}
	}
	// DecodeFrame stops at the first null entry.
	for (int i = 0; i < 64 && n < BLOCK_LIST_ENTRIES; i++, n++) {
		blockLists[0][n] = nullptr;
		blockLists[1][n] = nullptr;
	}
}

// Turns each motion byte into a byte distance from a block to its source. The means come from the
// frame's own header, so the table is rebuilt for every frame.
void kaCinematicLocal::BuildMotionTable() {
	ptrdiff_t row = bytesPerRow;
	ptrdiff_t px = bytesPerPixel;
	if (width == 4 * height) {
		row *= 2;
		px *= 2;
	}
	for (int m = 0; m < 256; m++) {
		const int x = m >> 4;
		const int y = m & 15;
		// With means of 0 and 2048 bytes a row, 0x88 is the same place in the previous frame, and
		// 0x97 is one row down and one pixel left: previousOffset + 2044.
		motion[m] = previousOffset - ((y + meanY - 8) * row + (x + meanX - 8) * px);
	}
}

// Expands the cells to finished pixels, so that DecodeFrame only copies. The argument's high byte
// counts 2 x 2 cells and its low byte 4 x 4 blocks. Entries past the counts keep what an earlier
// codebook left there.
void kaCinematicLocal::DecodeCodebook(const uint8_t *data, int size) {
	int two = (chunkArgument >> 8) & 0xff;
	if (two == 0) {
		two = 256;
	}
	int four = chunkArgument & 0xff;
	if (four == 0) {
		// A count of 0 is 256 as well, unless the chunk is exactly as long as its 2 x 2 cells: the
		// encoders that leave the 4 x 4 cells out write it that way.
		four = size == two * 6 ? 0 : 256;
	}
	if (size < two * 6 + four * 4) {
		// Short of its counts, the rest would come from an earlier chunk's bytes.
		status = CINEMATIC_EOF;
		return;
	}
	for (int i = 0; i < two; i++) {
		// Six bytes a cell: four Y values, then one Cb and one Cr shared by the four pixels.
		const uint8_t *cell = data + i * 6;
		for (int k = 0; k < 4; k++) {
			codebook2[i * 4 + k] = PixelFromYCbCr(cell[k], cell[4], cell[5]);
		}
	}
	const uint8_t *indices = data + two * 6;
	for (int i = 0; i < four; i++) {
		uint32_t *block = codebook4 + i * 16;
		for (int q = 0; q < 4; q++) {
			const uint32_t *cell = codebook2 + indices[i * 4 + q] * 4;
			const int qx = (q & 1) * 2;
			const int qy = (q >> 1) * 2;
			block[qy * 4 + qx] = cell[0];
			block[qy * 4 + qx + 1] = cell[1];
			block[(qy + 1) * 4 + qx] = cell[2];
			block[(qy + 1) * 4 + qx + 1] = cell[3];
		}
		// The 8 x 8 entry is the 4 x 4 one doubled: pixel x 5, y 2 comes from block[1 * 4 + 2].
		uint32_t *big = codebook8 + i * 64;
		for (int y = 0; y < 8; y++) {
			for (int x = 0; x < 8; x++) {
				big[y * 8 + x] = block[(y >> 1) * 4 + (x >> 1)];
			}
		}
	}
}

// Walks the block list of the current half and reads a 2-bit code for each block. When the data
// runs out, the remaining blocks keep what this half held before.
void kaCinematicLocal::DecodeFrame(const uint8_t *data, int size) {
	uint8_t **list = blockLists[frameCount & 1];
	const ptrdiff_t total = static_cast<ptrdiff_t>(frameBytes) * 2;
	const uint8_t *p = data;
	const uint8_t *const end = data + size;
	unsigned int word = 0;
	int codesLeft = 0;
	// Codes come eight to a 16-bit word, highest bits first: 0xC000 gives 3 and then seven zeros.
	// A new word is taken from wherever p stands, between the operand bytes, so codes and operands
	// must be read strictly in stream order.
	const auto nextCode = [&](int &code) {
		if (codesLeft == 0) {
			if (end - p < 2) {
				return false;
			}
			word = static_cast<unsigned int>(ReadU16(p));
			p += 2;
			codesLeft = 8;
		}
		code = static_cast<int>((word >> 14) & 3);
		word = (word << 2) & 0xffff;
		codesLeft--;
		return true;
	};
	const auto nextByte = [&](int &value) {
		if (p >= end) {
			return false;
		}
		value = *p++;
		return true;
	};
	// A source outside the buffer leaves the block as it is.
	const auto motionCopy = [&](uint8_t *dst, int m, int n) {
		const ptrdiff_t source = (dst - frameBuffer) + motion[m];
		if (source < 0 || source + static_cast<ptrdiff_t>(n - 1) * bytesPerRow + n * 4 > total) {
			return;
		}
		for (int r = 0; r < n; r++) {
			// In a picture of few rows a long motion can reach back over the block itself, so the
			// copy must allow overlap.
			std::memmove(dst + static_cast<ptrdiff_t>(r) * bytesPerRow,
			             frameBuffer + source + static_cast<ptrdiff_t>(r) * bytesPerRow, static_cast<size_t>(n) * 4);
		}
	};
	// Codes 0-2 of a block of either size: kept, copied from the previous frame by a motion, or a
	// codebook entry of its size. False when the data ran out; code 3 is the caller's.
	const auto simpleCode = [&](int code, uint8_t *block, int n, const uint32_t *codebook) {
		int value;
		if (code == 1 || code == 2) {
			if (!nextByte(value)) {
				return false;
			}
			if (code == 1) {
				motionCopy(block, value, n);
			} else {
				CopyBlock(block, bytesPerRow, codebook + value * n * n, n);
			}
		}
		return true;
	};
	for (int i = 0; list[i] != nullptr; i += 5) {
		int code;
		if (!nextCode(code)) {
			return;
		}
		if (code != 3) {
			if (!simpleCode(code, list[i], 8, codebook8)) {
				return;
			}
			continue;
		}
		// Code 3 splits the 8 x 8 block into its four 4 x 4 parts, each with a code of its own.
		for (int j = 1; j <= 4; j++) {
			uint8_t *sub = list[i + j];
			if (!nextCode(code)) {
				return;
			}
			if (code != 3) {
				if (!simpleCode(code, sub, 4, codebook4)) {
					return;
				}
				continue;
			}
			// Code 3 at this size is four bytes, each naming a 2 x 2 cell.
			for (int q = 0; q < 4; q++) {
				int value;
				if (!nextByte(value)) {
					return;
				}
				uint8_t *cell = sub + static_cast<ptrdiff_t>((q >> 1) * 2) * bytesPerRow + (q & 1) * 8;
				CopyBlock(cell, bytesPerRow, codebook2 + value * 4, 2);
			}
		}
	}
}

// Also stops when the stream loops, so a looping file without a picture cannot hold the caller
// here forever.
void kaCinematicLocal::StepUntilImage() {
	while (image == nullptr && status == CINEMATIC_PLAY) {
		RoQInterrupt();
	}
}

// Decodes forward to the frame due at this time; idle and ended streams give an empty frame.
cinematicFrame_t kaCinematicLocal::ImageForTime(int milliseconds) {
	if (status == CINEMATIC_IDLE || status == CINEMATIC_EOF) {
		return cinematicFrame_t{};
	}
	const int t = milliseconds < 0 ? 0 : milliseconds;
	// The clock starts with the first picture, not with the opening of the file.
	if (image == nullptr && startTime != -1) {
		startTime = t;
	}
	if (startTime == -1) {
		RoQReset();
		startTime = t;
	}
	const double elapsed = static_cast<double>(t) - static_cast<double>(startTime);
	// At 30 frames a second, 100 ms gives frame 3. The limit keeps a huge time within int.
	const float target = std::floor(static_cast<float>(elapsed) * frameRate / 1000.0f);
	targetFrame = target > 0.0f ? (target < 2.0e9f ? static_cast<int>(target) : 2000000000) : 0;

	// Frames build on earlier ones, so going back means decoding from the start. This call shows
	// the first picture; a later one catches up.
	if (targetFrame < frameCount) {
		RoQReset();
		image = nullptr;
		status = CINEMATIC_PLAY;
		StepUntilImage();
	} else if (image == nullptr) {
		StepUntilImage();
	} else {
		while (frameCount < targetFrame && status == CINEMATIC_PLAY) {
			RoQInterrupt();
		}
	}

	// The old image stays up if there is one; after a rewind without an image the first picture is
	// decoded here. The new pass is timed from now.
	if (status == CINEMATIC_LOOPED) {
		status = CINEMATIC_PLAY;
		StepUntilImage();
		startTime = t;
	}
	if (status == CINEMATIC_EOF) {
		if (looping) {
			RoQReset();
			image = nullptr;
			if (status == CINEMATIC_LOOPED) {
				status = CINEMATIC_PLAY;
			}
			StepUntilImage();
			startTime = t;
		} else {
			// This call still hands out the last picture; the following ones return empty frames.
			status = CINEMATIC_IDLE;
		}
	}

	cinematicFrame_t frame;
	frame.imageWidth = width;
	frame.imageHeight = height;
	frame.image = image;
	frame.status = status;
	frame.frameSerial = frameSerial;
	if (image == nullptr) {
		return cinematicFrame_t{.status = status};
	}
	return frame;
}

// "waveform" in any letter case selects the waveform; another name or null turns it off.
bool kaSndWindow::InitFromFile(const char *name, bool) {
	kaStr lowered = name != nullptr ? name : "";
	lowered.ToLower();
	showWaveform = lowered == "waveform";
	return true;
}

cinematicFrame_t kaSndWindow::ImageForTime(int milliseconds) {
	if (soundSystem == nullptr) {
		return cinematicFrame_t{};
	}
	return soundSystem->ImageForTime(milliseconds, showWaveform);
}
