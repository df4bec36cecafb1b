/*
 * Writes and reads the complete recovery record: header, policy, dependencies, images and
 * materials, closed by a checksum. Encode runs EncodeRecord into a local string and publishes it
 * on success. Decode checks the frame first, then parses through RecordReader and encodes the
 * result again to compare it with the input. That second encoding makes the rules in EncodeRecord
 * hold for reading as well, so a rule tightened there also refuses records written earlier. Writer
 * and reader must keep the same field order.
 */
#include "renderer/images/policy/ImageRecoveryRecord.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "renderer/images/policy/ImageRecoveryFrame.h"

namespace velmor::imageRecovery {

namespace {

// The two counts at 48 take four bytes each, so the policy starts at 48 + 8 = 56.
constexpr size_t RECORD_POLICY_OFFSET = 56;
// The smallest entries: an image's name length and seven numbers; a material's two text lengths,
// seven numbers and its digest.
constexpr size_t MIN_IMAGE_ENTRY = 32;
constexpr size_t MIN_MATERIAL_ENTRY = 68;

// Assigning may allocate; an error that cannot be stored is left empty rather than thrown.
void SetRecordError(std::string &error, const char *message) noexcept {
	try {
		error.assign(message);
	} catch (...) {
		error.clear();
	}
}

bool PrintableText(std::string_view text, size_t minLength, size_t maxLength) {
	if (text.size() < minLength || text.size() > maxLength) {
		return false;
	}
	for (char c : text) {
		const auto b = static_cast<unsigned char>(c);
		if (b < 0x20 || b > 0x7E) {
			return false;
		}
	}
	return true;
}

bool AllZero(const uint8_t *bytes, size_t count) {
	for (size_t i = 0; i < count; i++) {
		if (bytes[i] != 0) {
			return false;
		}
	}
	return true;
}

// An unloaded image's content is not written, so it must be in its default state or the record
// would silently lose it. DecodeRecord leaves such content as constructed and then encodes it
// again, so these values, including a minSize of 1, must match the defaults of
// imagePortableContent_t. A field added to that type needs a test here.
bool DefaultPortableContent(const imagePortableContent_t &c) {
	const imageFileContent_t &f = c.file;
	const imageBinaryContent_t &p = c.pixels;
	const imageReductionResult_t &r = c.reduction;
	return c.version == 0 && c.source == 0 && f.kind == 0 && f.size == 0 &&
	       AllZero(reinterpret_cast<const uint8_t *>(f.path), sizeof(f.path)) && AllZero(f.digest, sizeof(f.digest)) &&
	       !f.valid && p.version == 0 && p.type == 0 && p.format == 0 && p.colorFormat == 0 && p.width == 0 &&
	       p.height == 0 && p.levels == 0 && p.sides == 0 && p.bytes == 0 && AllZero(p.digest, sizeof(p.digest)) &&
	       c.reductionPolicy.limit == 0 && c.reductionPolicy.picmip == 0 && c.reductionPolicy.minSize == 1 &&
	       r.sourceWidth == 0 && r.sourceHeight == 0 && r.targetWidth == 0 && r.targetHeight == 0 && r.width == 0 &&
	       r.height == 0 && r.sourceLevels == 0 && r.skippedLevels == 0 && r.mode == 0 && c.usage == 0 && !c.mipmaps;
}

// Appends to a string it only refers to, so that string must outlive the writer and can be patched
// between writes. Numbers go out low byte first, the form LoadNumber reads: 300 becomes 2C 01 00
// 00.
class RecordWriter {
public:
	explicit RecordWriter(std::string &bytes) : bytes(bytes) {}
	void Number(uint32_t value) {
		const char le[4] = {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
		                    static_cast<char>((value >> 16) & 0xFF), static_cast<char>(value >> 24)};
		bytes.append(le, 4);
	}
	void Signed(int32_t value) { Number(static_cast<uint32_t>(value)); }
	void Wide(uint64_t value) {
		Number(static_cast<uint32_t>(value));
		Number(static_cast<uint32_t>(value >> 32));
	}
	void Raw(const void *data, size_t count) { bytes.append(static_cast<const char *>(data), count); }
	void Text(std::string_view text) {
		Number(static_cast<uint32_t>(text.size()));
		bytes.append(text.data(), text.size());
	}
	size_t Size() const { return bytes.size(); }

private:
	std::string &bytes;
};

// Reads between a start offset and an end it never passes.
class RecordReader {
public:
	// start must not be past end: the checks compare a count with end - pos, which is unsigned and
	// would wrap. Comparing that way also avoids adding an unchecked length to pos. After a failed
	// read pos may already be past a length field, so the reader is given up, not retried.
	RecordReader(std::string_view bytes, size_t start, size_t end)
	    : data(reinterpret_cast<const uint8_t *>(bytes.data())), pos(start), end(end) {}
	bool Number(uint32_t &value) {
		if (end - pos < 4) {
			return false;
		}
		value = LoadNumber(data + pos);
		pos += 4;
		return true;
	}
	// A number with its top bit clear, as a signed field holds it.
	bool NonNegative(int32_t &value) {
		uint32_t v = 0;
		if (!Number(v) || v > static_cast<uint32_t>(INT32_MAX)) {
			return false;
		}
		value = static_cast<int32_t>(v);
		return true;
	}
	// Stores the number before testing it, so a refused value stays in the target; callers drop
	// the whole result on failure.
	bool NonNegative(uint32_t &value) { return Number(value) && value <= static_cast<uint32_t>(INT32_MAX); }
	bool Flag(bool &value) {
		uint32_t v = 0;
		if (!Number(v) || v > 1) {
			return false;
		}
		value = v == 1;
		return true;
	}
	bool Wide(uint64_t &value) {
		uint32_t low = 0, high = 0;
		if (!Number(low) || !Number(high)) {
			return false;
		}
		value = static_cast<uint64_t>(low) | (static_cast<uint64_t>(high) << 32);
		return true;
	}
	bool Raw(void *out, size_t count) {
		if (end - pos < count) {
			return false;
		}
		std::memcpy(out, data + pos, count);
		pos += count;
		return true;
	}
	// The length is checked against the limit and the bytes left before anything is allocated.
	bool Text(std::string &out, uint32_t maxLength) {
		uint32_t length = 0;
		if (!Number(length) || length > maxLength || end - pos < length) {
			return false;
		}
		out.assign(reinterpret_cast<const char *>(data + pos), length);
		pos += length;
		return true;
	}
	// A text into a fixed, zero-filled field that keeps room for the terminator; a zero byte inside
	// would cut the text short, so it is refused.
	bool Text(char *out, size_t fieldSize) {
		uint32_t length = 0;
		if (!Number(length) || length >= fieldSize || end - pos < length ||
		    std::memchr(data + pos, 0, length) != nullptr) {
			return false;
		}
		std::memset(out, 0, fieldSize);
		std::memcpy(out, data + pos, length);
		pos += length;
		return true;
	}
	size_t Position() const { return pos; }
	size_t Remaining() const { return end - pos; }

private:
	const uint8_t *data;
	size_t pos;
	size_t end;
};

// Neither the two versions nor file.valid is written; ReadPortableContent sets the versions to 1
// and works valid out again.
void WritePortableContent(RecordWriter &w, const imagePortableContent_t &c) {
	w.Number(c.source);
	w.Number(c.file.kind);
	w.Wide(c.file.size);
	w.Text(std::string_view(c.file.path, strnlen(c.file.path, sizeof(c.file.path))));
	w.Raw(c.file.digest, sizeof(c.file.digest));
	const imageBinaryContent_t &p = c.pixels;
	w.Number(p.type);
	w.Number(p.format);
	w.Number(p.colorFormat);
	w.Number(p.width);
	w.Number(p.height);
	w.Number(p.levels);
	w.Number(p.sides);
	w.Wide(p.bytes);
	w.Raw(p.digest, sizeof(p.digest));
	w.Number(c.reductionPolicy.limit);
	w.Number(c.reductionPolicy.picmip);
	w.Number(c.reductionPolicy.minSize);
	const imageReductionResult_t &r = c.reduction;
	for (int v : {r.sourceWidth, r.sourceHeight, r.targetWidth, r.targetHeight, r.width, r.height, r.sourceLevels,
	              r.skippedLevels, r.mode}) {
		w.Signed(v);
	}
	w.Number(c.usage);
	w.Number(c.mipmaps ? 1 : 0);
}

bool ReadPortableContent(RecordReader &r, imagePortableContent_t &c) {
	c = imagePortableContent_t();
	c.version = 1;
	c.pixels.version = 1;
	imageBinaryContent_t &p = c.pixels;
	imageReductionResult_t &red = c.reduction;
	if (!r.Number(c.source) || !r.Number(c.file.kind) || !r.Wide(c.file.size) ||
	    !r.Text(c.file.path, sizeof(c.file.path)) || !r.Raw(c.file.digest, sizeof(c.file.digest))) {
		return false;
	}
	for (uint32_t *v : {&p.type, &p.format, &p.colorFormat, &p.width, &p.height, &p.levels, &p.sides}) {
		if (!r.NonNegative(*v)) {
			return false;
		}
	}
	if (!r.Wide(p.bytes) || !r.Raw(p.digest, sizeof(p.digest))) {
		return false;
	}
	for (uint32_t *v : {&c.reductionPolicy.limit, &c.reductionPolicy.picmip, &c.reductionPolicy.minSize}) {
		if (!r.NonNegative(*v)) {
			return false;
		}
	}
	for (int *v : {&red.sourceWidth, &red.sourceHeight, &red.targetWidth, &red.targetHeight, &red.width, &red.height,
	               &red.sourceLevels, &red.skippedLevels, &red.mode}) {
		int32_t value = 0;
		if (!r.NonNegative(value)) {
			return false;
		}
		*v = value;
	}
	if (!r.NonNegative(c.usage) || !r.Flag(c.mipmaps)) {
		return false;
	}
	c.file.valid = R_ImageFileContentValid(c.file);
	return R_ImagePortableContentValid(c);
}

// The reader accepts any non-negative number for these four fields, so a filter of 32 gets through
// parsing and is refused here when DecodeRecord encodes again.
bool RecordImageKeyFieldsValid(const Image &image) {
	return PrintableText(image.name, 1, MAX_NAME_TEXT) && image.filter >= 0 && image.filter <= 31 &&
	       image.repeat >= 0 && image.repeat <= 31 && image.usage >= 0 && image.usage <= 31 && image.cube >= 0 &&
	       image.cube <= 31;
}

// A material that is not retained must carry no source data: ignoreHighQuality and makingBuild
// clear, length 0 and an all-zero digest. A retained one needs a length from 1 to
// MAX_SOURCE_LENGTH. The file may be empty, the name may not.
bool RecordMaterialValid(const Material &m) {
	if (!PrintableText(m.name, 1, MAX_NAME_TEXT) || !PrintableText(m.file, 0, MAX_NAME_TEXT) || m.state > 3 ||
	    m.line < 0 || m.sourceLength > MAX_SOURCE_LENGTH) {
		return false;
	}
	if (m.retained) {
		return m.sourceLength != 0;
	}
	return !m.ignoreHighQuality && !m.makingBuild && m.sourceLength == 0 &&
	       AllZero(m.sourceDigest.data(), m.sourceDigest.size());
}

// Builds the record into bytes; null on success, else the message. Allocation failures throw,
// so each caller reports them as its own.
const char *EncodeRecord(const Data &data, std::string &bytes) {
	if (!FrameAttemptValid(data.attempt) || (data.direction != 1 && data.direction != 2) ||
	    !imagePolicy::ValidPolicy(data.policy) || data.images.size() > MAX_IMAGES ||
	    data.materials.size() > MAX_MATERIALS) {
		return "Invalid image recovery header";
	}
	bytes.clear();
	RecordWriter w(bytes);
	w.Raw(recordMagic, sizeof(recordMagic));
	w.Number(data.direction);
	// Holds the place of the size, which is known only once all entries are written. It lands at
	// RECORD_SIZE_OFFSET, after 8 bytes of magic and 4 of direction.
	w.Number(0);
	w.Raw(data.attempt.data(), ATTEMPT_LENGTH);
	w.Number(static_cast<uint32_t>(data.images.size()));
	w.Number(static_cast<uint32_t>(data.materials.size()));
	const renderImagePolicy_t &policy = data.policy;
	for (uint32_t v : {policy.downSize, policy.downSizeLimit, policy.downSizeSpecular, policy.downSizeSpecularLimit,
	                   policy.downSizeBump, policy.downSizeBumpLimit, policy.usePrecompressedTextures,
	                   policy.ignoreHighQuality}) {
		w.Number(v);
	}
	for (const Dependency &dependency : data.dependencies) {
		if (!PrintableText(dependency, 0, MAX_DEPENDENCY_TEXT)) {
			return "Unsupported image-loader dependency spelling";
		}
		w.Text(dependency);
	}
	const Image *previous = nullptr;
	for (const Image &image : data.images) {
		// Each image must sort strictly after the one before, which refuses duplicates along with
		// disorder, since equal keys are not less than each other. loaded is outside the key, so a
		// loaded and an unloaded entry with the same key cannot both appear.
		if (!RecordImageKeyFieldsValid(image) || (previous != nullptr && !ImageKeyLess(*previous, image)) ||
		    (image.loaded && (!R_ImagePortableContentValid(image.content) ||
		                      image.content.usage != static_cast<uint32_t>(image.usage)))) {
			return "Invalid or unordered recovery image";
		}
		w.Text(image.name);
		w.Signed(image.filter);
		w.Signed(image.repeat);
		w.Signed(image.usage);
		w.Signed(image.cube);
		w.Number(image.flags);
		w.Number(image.downsize ? 1 : 0);
		w.Number(image.loaded ? 1 : 0);
		if (image.loaded) {
			WritePortableContent(w, image.content);
		} else if (!DefaultPortableContent(image.content)) {
			return "An unloaded image carries content authority";
		}
		// Tested after each entry, so an oversized inventory stops at most one entry past the
		// budget instead of being built in full.
		if (w.Size() > MAX_INVENTORY_BYTES) {
			return "Complete image inventory exceeds its durable budget";
		}
		previous = &image;
	}
	const Material *previousMaterial = nullptr;
	for (const Material &m : data.materials) {
		// Only the name is ordered, so two materials with one name are refused even if their other
		// fields differ.
		if (!RecordMaterialValid(m) || (previousMaterial != nullptr && !MaterialNameLess(*previousMaterial, m))) {
			return "Invalid or unordered recovery material";
		}
		w.Text(m.name);
		w.Text(m.file);
		w.Number(m.state);
		w.Signed(m.line);
		w.Number(m.implicit ? 1 : 0);
		w.Number(m.retained ? 1 : 0);
		w.Number(m.ignoreHighQuality ? 1 : 0);
		w.Number(m.makingBuild ? 1 : 0);
		w.Number(m.sourceLength);
		w.Raw(m.sourceDigest.data(), m.sourceDigest.size());
		if (w.Size() > MAX_INVENTORY_BYTES) {
			return "Complete material inventory exceeds its durable budget";
		}
		previousMaterial = &m;
	}
	// The size counts the four checksum bytes still to come. It is patched in before CRC runs
	// because the checksum covers it: a total of 1000 is stored as E8 03 00 00.
	const uint32_t total = static_cast<uint32_t>(bytes.size() + 4);
	for (int i = 0; i < 4; i++) {
		bytes[RECORD_SIZE_OFFSET + i] = static_cast<char>((total >> (8 * i)) & 0xFF);
	}
	w.Number(CRC(bytes));
	if (!Frame(bytes, data.direction, data.attempt)) {
		return "Image recovery framing failed";
	}
	return nullptr;
}

// Parses a framed record into data; null on success, else the message.
const char *DecodeRecord(std::string_view bytes, Data &data) {
	// Both counts are read at fixed offsets without a size test, so bytes must have passed Frame,
	// which also limits the counts. data must be new, with direction and attempt already set: they
	// are not read here, but the encoding at the end needs them.
	const auto *raw = reinterpret_cast<const uint8_t *>(bytes.data());
	const uint32_t imageCount = LoadNumber(raw + RECORD_COUNTS_OFFSET);
	const uint32_t materialCount = LoadNumber(raw + RECORD_COUNTS_OFFSET + 4);
	// Reading ends before the checksum, so no entry can take its bytes for content.
	RecordReader r(bytes, RECORD_POLICY_OFFSET, bytes.size() - 4);
	renderImagePolicy_t &policy = data.policy;
	for (uint32_t *v : {&policy.downSize, &policy.downSizeLimit, &policy.downSizeSpecular,
	                    &policy.downSizeSpecularLimit, &policy.downSizeBump, &policy.downSizeBumpLimit,
	                    &policy.usePrecompressedTextures, &policy.ignoreHighQuality}) {
		if (!r.NonNegative(*v)) {
			return "Invalid image recovery policy";
		}
	}
	for (Dependency &dependency : data.dependencies) {
		if (!r.Text(dependency, MAX_DEPENDENCY_TEXT)) {
			return "Truncated image dependency";
		}
	}
	// The counts come from the file: room is kept only for as many entries as the bytes left can hold.
	data.images.reserve(std::min<size_t>(imageCount, r.Remaining() / MIN_IMAGE_ENTRY));
	for (uint32_t i = 0; i < imageCount; i++) {
		Image &image = data.images.emplace_back();
		if (!r.Text(image.name, MAX_NAME_TEXT) || !r.NonNegative(image.filter) || !r.NonNegative(image.repeat) ||
		    !r.NonNegative(image.usage) || !r.NonNegative(image.cube) || !r.Number(image.flags) ||
		    !r.Flag(image.downsize) || !r.Flag(image.loaded) ||
		    (image.loaded && !ReadPortableContent(r, image.content))) {
			return "Invalid image recovery entry";
		}
	}
	// With 6800 bytes left and a count of 5000, room is kept for 6800 / 68 = 100 materials.
	data.materials.reserve(std::min<size_t>(materialCount, r.Remaining() / MIN_MATERIAL_ENTRY));
	for (uint32_t i = 0; i < materialCount; i++) {
		Material &m = data.materials.emplace_back();
		uint32_t state = 0;
		if (!r.Text(m.name, MAX_NAME_TEXT) || !r.Text(m.file, MAX_NAME_TEXT) || !r.NonNegative(state) ||
		    !r.NonNegative(m.line) || !r.Flag(m.implicit) || !r.Flag(m.retained) || !r.Flag(m.ignoreHighQuality) ||
		    !r.Flag(m.makingBuild) || !r.Number(m.sourceLength) || !r.Raw(m.sourceDigest.data(), m.sourceDigest.size())) {
			return "Invalid material recovery entry";
		}
		m.state = state;
	}
	if (r.Position() != bytes.size() - 4) {
		return "Noncanonical image recovery record";
	}
	// Encoding the parsed data must give the same bytes. This refuses what the reads above let
	// through: entries out of order or repeated, unprintable text, key numbers above 31, or a
	// loaded image whose content states another usage. The encoder's own message is dropped.
	std::string again;
	again.reserve(bytes.size());
	if (EncodeRecord(data, again) != nullptr || std::string_view(again) != bytes) {
		return "Noncanonical image recovery record";
	}
	return nullptr;
}

// Runs one encode or decode: work returns null once it has published its result, else the
// message; an allocation failure anywhere in it becomes allocationMessage.
template <typename Work> bool RecordOperation(std::string &error, const char *allocationMessage, Work work) {
	const char *message = nullptr;
	try {
		message = work();
		if (message == nullptr) {
			error.clear();
			return true;
		}
	} catch (const std::bad_alloc &) {
		message = allocationMessage;
	} catch (const std::length_error &) {
		// A string or vector asked to grow past its maximum size throws length_error, which counts
		// as an allocation failure here. Exceptions of other types pass through.
		message = allocationMessage;
	}
	SetRecordError(error, message);
	return false;
}

} // namespace

bool Encode(const Data &data, std::string &out, std::string &error) {
	return RecordOperation(error, "Image recovery encoding allocation failed", [&]() -> const char * {
		// Built apart from out, so a failure leaves the old contents of out in place and changes
		// only error.
		std::string bytes;
		const char *message = EncodeRecord(data, bytes);
		if (message == nullptr) {
			out = std::move(bytes);
		}
		return message;
	});
}

bool Decode(std::string_view bytes, uint32_t direction, std::string_view attempt, Record &record, std::string &error) {
	if (!Frame(bytes, direction, attempt)) {
		SetRecordError(error, "Invalid image recovery framing");
		return false;
	}
	return RecordOperation(error, "Image recovery decoding allocation failed", [&]() -> const char * {
		// Parsed into an object of its own, so data that fails halfway is discarded and record
		// keeps what it had.
		auto data = std::make_unique<Data>();
		data->direction = direction;
		data->attempt.assign(attempt);
		const char *message = DecodeRecord(bytes, *data);
		if (message == nullptr) {
			record.data = std::move(data);
		}
		return message;
	});
}

// Compares the same seven fields as ImageKeyLess, so two images have the same key exactly when
// neither sorts before the other; loaded and content are left out. A field added to one function
// must be added to the other.
bool SameImageKey(const Image &a, const Image &b) {
	return a.name == b.name && a.filter == b.filter && a.repeat == b.repeat && a.usage == b.usage && a.cube == b.cube &&
	       a.flags == b.flags && a.downsize == b.downsize;
}

bool SameMaterial(const Material &a, const Material &b) {
	return a.name == b.name && a.file == b.file && a.state == b.state && a.line == b.line && a.implicit == b.implicit &&
	       a.retained == b.retained && a.ignoreHighQuality == b.ignoreHighQuality && a.makingBuild == b.makingBuild &&
	       a.sourceLength == b.sourceLength && a.sourceDigest == b.sourceDigest;
}

// Later fields decide only on a tie: with the same name, filter and repeat, usage 2 sorts before
// usage 5 whatever cube, flags and downsize hold. The order of images in a record follows this
// sequence, so changing it would make Decode refuse records whose images were sorted the old way.
bool ImageKeyLess(const Image &a, const Image &b) {
	// std::string compares as unsigned bytes, a prefix first.
	if (const int c = a.name.compare(b.name); c != 0) {
		return c < 0;
	}
	if (a.filter != b.filter) {
		return a.filter < b.filter;
	}
	if (a.repeat != b.repeat) {
		return a.repeat < b.repeat;
	}
	if (a.usage != b.usage) {
		return a.usage < b.usage;
	}
	if (a.cube != b.cube) {
		return a.cube < b.cube;
	}
	if (a.flags != b.flags) {
		return a.flags < b.flags;
	}
	// False sorts before true, and two equal flags give false, as a strict order needs.
	return !a.downsize && b.downsize;
}

bool MaterialNameLess(const Material &a, const Material &b) {
	return a.name.compare(b.name) < 0;
}

} // namespace velmor::imageRecovery
