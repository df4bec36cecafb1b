// The binary image's record, and the generated image cache that keeps one record per generated name
// in the level-load cache's store.

#include <cstring>
#include <memory>
#include <vector>

#include "engine/cache/LevelLoadCache.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "lib/crypto/SHA256.h"
#include "renderer/codecs/BinaryImage.h"
#include "renderer/codecs/ImageTools.h"
#include "renderer/memory/RenderHeap.h"

namespace {

// Four plain characters with no terminating zero, so both the append and the compare pass the
// length 4 themselves.
const char RECORD_MAGIC[4] = {'V', 'L', 'B', 'I'};
constexpr uint32_t RECORD_VERSION = 1;
constexpr uint32_t RECORD_MAX_NAME = 4096;
// The largest width or height, shared by ReadRecord and GetContentIdentity, so a header one
// refuses for its size is refused by the other too.
constexpr uint32_t RECORD_MAX_SIDE = 32768;
constexpr uint32_t RECORD_MAX_RECORDS = 192;
// Header: magic, version, name length; after the name: time, five fields and the record count.
constexpr size_t RECORD_HEAD = 12;
// 32 bytes after the name: the 8-byte time, then type, format, colour kind, width, height and
// record count at offsets 8, 12, 16, 20, 24 and 28. ReadRecord picks them out by these offsets, so
// a new field has to change both places and WriteToMemory.
constexpr size_t RECORD_FIELDS = 8 + 6 * 4;
constexpr size_t LEVEL_HEAD = 5 * 4;

// Goes with the image name into each cache open, discard and write here. It is separate from
// RECORD_VERSION, which sits inside the record itself.
constexpr unsigned int CACHE_VERSION = 1;
// The variant WriteGeneratedFile stores, and the one whose bytes are hashed on load to fill
// fileContent.
const char *const CACHE_VARIANT = "standard";
const char *const CACHE_COMPACT_VARIANT = "compact";

// Appends byte by byte, lowest first, so the record is the same on any host: 260 becomes 04 01 00
// 00.
void PutU32(std::string &out, uint32_t v) {
	for (int i = 0; i < 4; i++) {
		out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
	}
}

uint32_t GetU32(const uint8_t *p) {
	// Each byte is widened to unsigned before its shift; a plain int would run into the sign bit
	// when a high byte moves up by 24.
	return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
	       (static_cast<uint32_t>(p[3]) << 24);
}

// The bytes a level of a format takes; 0 for a format without a layout.
uint64_t FormatLevelSize(int format, uint32_t width, uint32_t height) {
	const int block = BytesPerBlockForFormat(format);
	// Block formats round each side up to whole blocks: 5 by 5 texels with 8-byte blocks is 2 * 2
	// * 8 = 32 bytes. The sum is 64-bit because 32768 by 32768 texels of 4 bytes is exactly 2^32,
	// which would wrap to 0 in 32 bits.
	if (block > 0) {
		return ((static_cast<uint64_t>(width) + 3) / 4) * ((static_cast<uint64_t>(height) + 3) / 4) *
		       static_cast<uint64_t>(block);
	}
	const int bits = BitsForFormat(format);
	if (bits <= 0 || bits % 8 != 0) {
		return 0;
	}
	return static_cast<uint64_t>(width) * height * static_cast<uint64_t>(bits / 8);
}

uint32_t LevelSide(uint32_t side, uint32_t level) {
	// Halves the side once per level, rounding down and stopping at 1: a side of 5 gives 5, 2, 1,
	// 1. A shift of 32 or more is undefined for a 32-bit value, hence the test on the level, which
	// may come straight from a record.
	const uint32_t s = level < 32 ? side >> level : 0;
	return s > 0 ? s : 1;
}

// Where a record is read from: a budget of bytes that no read passes.
class recordSource_t {
public:
	virtual ~recordSource_t() = default;
	// Copies exactly the bytes asked for and lowers remaining by as many, or returns false. After
	// a false the source is not meant to be read on; ReadRecord gives up at the first one.
	virtual bool Take(void *out, size_t bytes) = 0;
	uint64_t remaining = 0;
};

class memorySource_t : public recordSource_t {
public:
	memorySource_t(const uint8_t *d, size_t length) : data(d) { remaining = length; }
	bool Take(void *out, size_t bytes) override {
		// Compared before the copy, so remaining never wraps below zero and data never moves past
		// the end of the buffer.
		if (bytes > remaining) {
			return false;
		}
		std::memcpy(out, data, bytes);
		data += bytes;
		remaining -= bytes;
		return true;
	}

private:
	const uint8_t *data;
};

// With a digest context, every byte taken also passes through it (the cache entry's file content).
class fileSource_t : public recordSource_t {
public:
	fileSource_t(kaFile *f, uint64_t budget, sha256Context_t *d = nullptr) : file(f), digest(d) { remaining = budget; }
	bool Take(void *out, size_t bytes) override {
		// The file's Read takes an int count, so a request above 2^31 - 1 is refused before the
		// cast.
		if (bytes > remaining || bytes > 0x7FFFFFFFu) {
			return false;
		}
		if (bytes > 0 && file->Read(out, static_cast<int>(bytes)) != static_cast<int>(bytes)) {
			return false;
		}
		// Hashed only after a full read, in file order. The digest therefore stands for the whole
		// entry once remaining has reached 0, which ReadGeneratedEntry demands.
		if (digest != nullptr) {
			SHA256_Update(*digest, out, bytes);
		}
		remaining -= bytes;
		return true;
	}

private:
	kaFile *file;
	sha256Context_t *digest;
};

// Frees what a record read so far when it is refused.
struct pendingLevels_t {
	// Whoever takes the levels over must swap them out; what is still in the vector at the end of
	// the scope is freed.
	std::vector<binaryImageLevel_t> levels;
	~pendingLevels_t() {
		for (binaryImageLevel_t &level : levels) {
			R_StaticFree(level.data);
		}
	}
};

struct recordHeader_t {
	kaStr name;
	int64_t sourceTime = -1;
	int textureType = 0;
	int format = 0;
	int colorFormat = 0;
	int width = 0;
	int height = 0;
	int numLevels = 0;
};

// Reads and checks one record from the source's current place. header and out are written only
// after the last level has been read, so a refusal leaves both as they were, and the buffers
// handed over in out then belong to the caller. Bytes after the record are left in the source, and
// remaining tells how many.
bool ReadRecord(recordSource_t &source, recordHeader_t &header, std::vector<binaryImageLevel_t> &out) {
	uint8_t head[RECORD_HEAD];
	if (!source.Take(head, sizeof(head)) || std::memcmp(head, RECORD_MAGIC, 4) != 0 ||
	    GetU32(head + 4) != RECORD_VERSION) {
		return false;
	}
	const uint32_t nameLength = GetU32(head + 8);
	// Checked before the string is allocated, so a corrupt length cannot ask for more than 4096
	// bytes.
	if (nameLength > RECORD_MAX_NAME || nameLength > source.remaining) {
		return false;
	}
	std::string name(nameLength, '\0');
	// A zero inside the name is refused because the name is later taken as a C string: it would be
	// cut there and no longer match the stored length.
	if (!source.Take(name.data(), nameLength) || std::memchr(name.data(), '\0', nameLength) != nullptr) {
		return false;
	}
	uint8_t fields[RECORD_FIELDS];
	if (!source.Take(fields, sizeof(fields))) {
		return false;
	}
	// Gathered as unsigned, so a negative time survives the round trip: -1 is stored as eight FF
	// bytes and comes back as -1.
	uint64_t time = 0;
	for (int i = 0; i < 8; i++) {
		time |= static_cast<uint64_t>(fields[i]) << (8 * i);
	}
	const uint32_t type = GetU32(fields + 8);
	const uint32_t format = GetU32(fields + 12);
	const uint32_t color = GetU32(fields + 16);
	const uint32_t width = GetU32(fields + 20);
	const uint32_t height = GetU32(fields + 24);
	const uint32_t count = GetU32(fields + 28);
	const uint32_t faces = type == static_cast<uint32_t>(BIMAGE_TYPE_CUBE) ? 6 : 1;
	// The ranges are tested on the unsigned values before they are cast to int. A cube needs
	// square faces and a count that divides by 6: 18 records are 3 levels, 20 are refused. The 1
	// by 1 size is 0 for a format without a byte layout, which refuses it before any level is
	// measured.
	if ((type != static_cast<uint32_t>(BIMAGE_TYPE_2D) && type != static_cast<uint32_t>(BIMAGE_TYPE_CUBE)) ||
	    format < 1 || format > 21 || color > 3 || width < 1 || width > RECORD_MAX_SIDE || height < 1 ||
	    height > RECORD_MAX_SIDE || (faces == 6 && width != height) || count < 1 || count > RECORD_MAX_RECORDS ||
	    count % faces != 0 || FormatLevelSize(static_cast<int>(format), 1, 1) == 0) {
		return false;
	}
	const uint32_t levels = count / faces;
	// Every level at least halves: a chain longer than the size allows is not one.
	if (levels > 1 && LevelSide(width > height ? width : height, levels - 2) == 1) {
		return false;
	}
	// Each record's header is 20 bytes: the count must fit in what is left before any data is read.
	if (static_cast<uint64_t>(count) * LEVEL_HEAD > source.remaining) {
		return false;
	}
	pendingLevels_t pending;
	pending.levels.reserve(count);
	for (uint32_t i = 0; i < count; i++) {
		uint8_t levelHead[LEVEL_HEAD];
		if (!source.Take(levelHead, sizeof(levelHead))) {
			return false;
		}
		const uint32_t level = GetU32(levelHead);
		const uint32_t face = GetU32(levelHead + 4);
		const uint32_t w = GetU32(levelHead + 8);
		const uint32_t h = GetU32(levelHead + 12);
		const uint32_t size = GetU32(levelHead + 16);
		// Stored level by level, face by face within a level.
		if (level != i / faces || face != i % faces || w != LevelSide(width, level) || h != LevelSide(height, level) ||
		    size != FormatLevelSize(static_cast<int>(format), w, h) || size > source.remaining) {
			return false;
		}
		binaryImageLevel_t record;
		record.level = static_cast<int>(level);
		record.face = static_cast<int>(face);
		record.width = static_cast<int>(w);
		record.height = static_cast<int>(h);
		record.dataSize = static_cast<int>(size);
		record.owned = true;
		record.data = static_cast<uint8_t *>(R_StaticAlloc(size));
		// Handed to pending before the data is read, so a failed read still frees this buffer
		// along with the earlier ones.
		pending.levels.push_back(record);
		if (!source.Take(record.data, size)) {
			return false;
		}
	}
	header.name = name.c_str();
	header.sourceTime = static_cast<int64_t>(time);
	header.textureType = static_cast<int>(type);
	header.format = static_cast<int>(format);
	header.colorFormat = static_cast<int>(color);
	header.width = static_cast<int>(width);
	header.height = static_cast<int>(height);
	header.numLevels = static_cast<int>(levels);
	// Leaves pending with the caller's old vector, which is why callers pass an empty one.
	out.swap(pending.levels);
	return true;
}

} // namespace

bool kaBinaryImage::WriteToMemory(int64_t time, std::string &out) const {
	const uint32_t nameLength = static_cast<uint32_t>(name.Length());
	// An image without levels is not written, as ReadRecord takes no record with a count of 0.
	if (nameLength > RECORD_MAX_NAME || levelRecords.empty() || levelRecords.size() > RECORD_MAX_RECORDS) {
		return false;
	}
	out.clear();
	out.append(RECORD_MAGIC, 4);
	PutU32(out, RECORD_VERSION);
	PutU32(out, nameLength);
	out.append(name.c_str(), nameLength);
	// Split as unsigned into a low and a high half, the order in which ReadRecord puts the eight
	// bytes together again.
	const uint64_t t = static_cast<uint64_t>(time);
	PutU32(out, static_cast<uint32_t>(t));
	PutU32(out, static_cast<uint32_t>(t >> 32));
	PutU32(out, static_cast<uint32_t>(textureType));
	PutU32(out, static_cast<uint32_t>(format));
	PutU32(out, static_cast<uint32_t>(colorFormat));
	PutU32(out, static_cast<uint32_t>(width));
	PutU32(out, static_cast<uint32_t>(height));
	PutU32(out, static_cast<uint32_t>(levelRecords.size()));
	for (const binaryImageLevel_t &level : levelRecords) {
		// This can fail after the header is already in out, so on false out may hold part of a
		// record; both callers here then drop it.
		if (level.dataSize < 0 || (level.dataSize > 0 && level.data == nullptr)) {
			return false;
		}
		PutU32(out, static_cast<uint32_t>(level.level));
		PutU32(out, static_cast<uint32_t>(level.face));
		PutU32(out, static_cast<uint32_t>(level.width));
		PutU32(out, static_cast<uint32_t>(level.height));
		PutU32(out, static_cast<uint32_t>(level.dataSize));
		out.append(reinterpret_cast<const char *>(level.data), static_cast<size_t>(level.dataSize));
	}
	return true;
}

bool kaBinaryImage::WriteToFile(kaFile *file, int64_t time) const {
	std::string record;
	// The record is built whole in memory first, so an image that cannot be stored leaves the file
	// unwritten. A short write returns false.
	if (file == nullptr || !WriteToMemory(time, record) || record.size() > 0x7FFFFFFFu) {
		return false;
	}
	return file->Write(record.data(), static_cast<int>(record.size())) == static_cast<int>(record.size());
}

namespace {

// A record read whole replaces the image's header and levels.
void TakeRecord(kaBinaryImage &image, const recordHeader_t &header, std::vector<binaryImageLevel_t> &levels) {
	// Clear comes first: it frees the levels the image owned, and the swap at the end then leaves
	// the caller's vector empty, so a pendingLevels_t there has nothing left to free. The new
	// levels are marked owned and now go with the image.
	image.Clear();
	image.name = header.name;
	image.sourceTime = header.sourceTime;
	image.textureType = header.textureType;
	image.format = header.format;
	image.colorFormat = header.colorFormat;
	image.width = header.width;
	image.height = header.height;
	image.numLevels = header.numLevels;
	image.levelRecords.swap(levels);
}

} // namespace

bool kaBinaryImage::LoadFromMemory(const uint8_t *data, size_t length, size_t *consumed) {
	if (data == nullptr) {
		return false;
	}
	memorySource_t source(data, length);
	recordHeader_t header;
	// A plain vector is enough here, since ReadRecord fills it only on success.
	std::vector<binaryImageLevel_t> levels;
	if (!ReadRecord(source, header, levels)) {
		return false;
	}
	TakeRecord(*this, header, levels);
	// Lets a caller step over the record to whatever follows it. An unnamed 2D image of one 4-byte
	// texel consumes 12 + 32 + 20 + 4 = 68 bytes. Not set on false.
	if (consumed != nullptr) {
		*consumed = length - static_cast<size_t>(source.remaining);
	}
	return true;
}

bool kaBinaryImage::LoadFromFile(kaFile *file, int64_t maxBytes) {
	if (file == nullptr || maxBytes <= 0) {
		return false;
	}
	// The budget counts from the file's current position. On success the file stands right after
	// the record; on a refusal, wherever reading stopped.
	fileSource_t source(file, static_cast<uint64_t>(maxBytes));
	recordHeader_t header;
	std::vector<binaryImageLevel_t> levels;
	if (!ReadRecord(source, header, levels)) {
		return false;
	}
	TakeRecord(*this, header, levels);
	return true;
}

namespace {

// Reads the entry of that name whole into read, with the entry's file content when it is the
// standard one. Refused entries are discarded, so they are built again.
bool ReadGeneratedEntry(const char *name, const char *variant, kaBinaryImage &read) {
	// The name must not be null. One that is empty or too long for the cache is turned away before
	// the store is asked.
	const size_t nameLength = std::strlen(name);
	if (fileSystem == nullptr || nameLength == 0 || nameLength > LEVEL_CACHE_MAX_NAME) {
		return false;
	}
	kaFile *file = fileSystem->OpenGeneratedCacheRead(GENERATED_CACHE_IMAGES, name, CACHE_VERSION, variant);
	if (file == nullptr) {
		return false;
	}
	const int length = file->Length();
	const bool standard = std::strcmp(variant, CACHE_VARIANT) == 0;
	sha256Context_t digest;
	SHA256_Init(digest);
	// An empty or failed length becomes a budget of 0 instead of wrapping to a huge unsigned one.
	fileSource_t source(file, length > 0 ? static_cast<uint64_t>(length) : 0, standard ? &digest : nullptr);
	recordHeader_t header;
	// Freed here when the record reads but the entry is refused anyway.
	pendingLevels_t levels;
	// The entry is the record and nothing else; its name must be the one asked for.
	const bool ok =
	    length > 0 && ReadRecord(source, header, levels.levels) && source.remaining == 0 && header.name == name;
	// Closed on success and refusal alike, and before the entry it was opened from is discarded.
	fileSystem->CloseFile(file);
	if (!ok) {
		// The envelope was whole, so the writer stored a record we cannot take: build it again.
		fileSystem->DiscardGeneratedCache(GENERATED_CACHE_IMAGES, name, CACHE_VERSION, variant);
		return false;
	}
	// Must come before fileContent is filled in, because TakeRecord clears the image and with it
	// the file content.
	TakeRecord(read, header, levels.levels);
	if (standard) {
		imageFileContent_t &content = read.fileContent;
		content.kind = IMAGE_FILE_EXACT_CONTENT;
		content.size = static_cast<uint64_t>(length);
		// The copy includes the terminating zero. A name that does not fit is not copied at all,
		// since a shortened one would name a different entry.
		if (nameLength < static_cast<size_t>(IMAGE_FILE_CONTENT_PATH)) {
			std::memcpy(content.path, name, nameLength + 1);
		}
		SHA256_Final(digest, content.digest);
		content.valid = R_ImageFileContentValid(content);
		// The image is still loaded; it merely carries no file content, so LoadExactContentFile
		// cannot match it.
		if (!content.valid) {
			content = imageFileContent_t();
		}
	}
	return true;
}

int64_t LoadGeneratedEntry(kaBinaryImage &image, const char *variant) {
	// Loaded into a second image, so a failed load leaves the caller's content alone. After the
	// swap the old levels go away with this local.
	kaBinaryImage read;
	if (!ReadGeneratedEntry(image.name.c_str(), variant, read)) {
		return -1;
	}
	image.SwapContent(read);
	return image.sourceTime;
}

} // namespace

bool kaBinaryImage::LoadExactContentFile(const imageFileContent_t &content) {
	if (!R_ImageFileContentValid(content) || content.kind != IMAGE_FILE_EXACT_CONTENT) {
		return false;
	}
	kaBinaryImage read;
	// Only the standard variant is read, as the compact one gets no digest to compare. An entry
	// that reads well but differs from the record stays in the cache; only an unreadable one is
	// discarded by ReadGeneratedEntry.
	if (!ReadGeneratedEntry(content.path, CACHE_VARIANT, read) || !R_ImageFileContentEqual(read.fileContent, content)) {
		return false;
	}
	SwapContent(read);
	// Set by hand because SwapContent leaves names where they are.
	name = content.path;
	return true;
}

bool kaBinaryImage::GetContentIdentity(imageBinaryContent_t &out) const {
	if ((textureType != BIMAGE_TYPE_2D && textureType != BIMAGE_TYPE_CUBE) || format < 1 || format > 21 ||
	    colorFormat < 0 || colorFormat > 3 || width < 1 || width > static_cast<int>(RECORD_MAX_SIDE) || height < 1 ||
	    height > static_cast<int>(RECORD_MAX_SIDE) || levelRecords.empty() ||
	    levelRecords.size() > RECORD_MAX_RECORDS) {
		return false;
	}
	const uint32_t sides = textureType == BIMAGE_TYPE_CUBE ? 6 : 1;
	// Filled locally and copied to out at the very end, so each early return leaves out alone. The
	// name and source time take no part: the same pixels stored under two names have the same
	// identity.
	imageBinaryContent_t identity;
	identity.version = 1;
	identity.type = static_cast<uint32_t>(textureType);
	identity.format = static_cast<uint32_t>(format);
	identity.colorFormat = static_cast<uint32_t>(colorFormat);
	identity.width = static_cast<uint32_t>(width);
	identity.height = static_cast<uint32_t>(height);
	identity.sides = sides;
	uint32_t levelsSeen = 0;
	sha256Context_t digest;
	SHA256_Init(digest);
	for (const binaryImageLevel_t &record : levelRecords) {
		// A level past 31 has no place in a chain of sides up to 32768.
		if (record.level < 0 || record.level > 31 || record.face < 0 || static_cast<uint32_t>(record.face) >= sides ||
		    record.data == nullptr || record.width != static_cast<int>(LevelSide(identity.width, record.level)) ||
		    record.height != static_cast<int>(LevelSide(identity.height, record.level)) || record.dataSize <= 0 ||
		    static_cast<uint64_t>(record.dataSize) !=
		        FormatLevelSize(format, static_cast<uint32_t>(record.width), static_cast<uint32_t>(record.height))) {
			return false;
		}
		// One bit per level, so the six faces of a cube level count once: 18 records over levels 0
		// to 2 set the bits 111, and the bit count gives 3.
		levelsSeen |= 1u << record.level;
		std::string head;
		PutU32(head, static_cast<uint32_t>(record.level));
		PutU32(head, static_cast<uint32_t>(record.face));
		PutU32(head, static_cast<uint32_t>(record.width));
		PutU32(head, static_cast<uint32_t>(record.height));
		PutU32(head, static_cast<uint32_t>(record.dataSize));
		// The head is hashed along with the data, so equal bytes under another level, face or
		// shape give another digest. So do the same records in another order.
		SHA256_Update(digest, head.data(), head.size());
		SHA256_Update(digest, record.data, static_cast<uint64_t>(record.dataSize));
		identity.bytes += static_cast<uint64_t>(record.dataSize);
	}
	identity.levels = static_cast<uint32_t>(__builtin_popcount(levelsSeen));
	SHA256_Final(digest, identity.digest);
	out = identity;
	return true;
}

int64_t kaBinaryImage::LoadFromGeneratedFileUnchecked() {
	return LoadGeneratedEntry(*this, CACHE_VARIANT);
}

int64_t kaBinaryImage::LoadFromCompactGeneratedFileUnchecked() {
	return LoadGeneratedEntry(*this, CACHE_COMPACT_VARIANT);
}

int64_t kaBinaryImage::WriteGeneratedFile(int64_t time) {
	if (fileSystem == nullptr || cvarSystem == nullptr || !cvarSystem->GetCVarBool("image_writeGeneratedImages") ||
	    name.Length() == 0 || name.Length() > static_cast<int>(LEVEL_CACHE_MAX_NAME) ||
	    !fileSystem->GeneratedCacheWritesEnabled(GENERATED_CACHE_IMAGES)) {
		return -1;
	}
	std::string record;
	// The size limit also keeps the cast to unsigned int below in range.
	if (!WriteToMemory(time, record) || record.size() > LEVEL_CACHE_MAX_PAYLOAD) {
		return -1;
	}
	if (!fileSystem->WriteGeneratedCache(GENERATED_CACHE_IMAGES, name.c_str(), CACHE_VERSION, CACHE_VARIANT,
	                                     record.data(), static_cast<unsigned int>(record.size()))) {
		return -1;
	}
	// Changed only once the store has taken the record, so after a failure the image keeps its
	// former time.
	sourceTime = time;
	return time;
}
