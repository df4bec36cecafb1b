// The image-recovery record of a full 1,179,000-byte inventory (loaded images and retained
// materials): its checked, canonical Encode and Decode (Ours) beside a plain writer and reader of
// the same bytes with zlib's CRC and none of the checks (Other), per MiB; both must give the same
// bytes or the same inventory. Its CRC runs beside zlib's crc32 over that record.
//
// What observing image loads costs: 256 generated 256 x 256 RGBA8 images with their mip chains
// uploaded into the recording store, each inside a consumed-load scope whose allocation and uploads
// pass the image operation records (Ours), beside the same allocations and uploads made on the
// store directly, with neither the scope nor the records (Other). The images are built once,
// outside the timing; both sides must leave every level of every image stored, and ours must accept
// every load.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include "BenchCheck.h"
#include "renderer/codecs/BinaryImage.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/images/policy/ConsumedImagePolicy.h"
#include "renderer/images/policy/ImagePolicy.h"
#include "renderer/images/policy/ImageRecoveryRecord.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/display/DisplayPresentation.h"

namespace {

// The pixel pattern in ConsumedBenchSet gives distinct images only up to a count of 256, because
// its per-image step is taken modulo 256.
constexpr int IMAGE_COUNT = 256;
constexpr int IMAGE_SIDE = 256;

// The two vectors run in parallel: images[i] is uploaded from data[i], and AllStored compares them
// by the same index. Both hold owning pointers, so the objects stay at one address while the
// vectors grow.
struct consumedBenchSet_t {
	std::vector<std::unique_ptr<kaBinaryImage>> data;
	std::vector<std::unique_ptr<kaImage>> images;
};

// Built on the first call and kept for the rest of the program, so both load benchmarks upload the
// same images and neither pays for building them inside its timed loop.
consumedBenchSet_t &ConsumedBenchSet() {
	static consumedBenchSet_t set = [] {
		consumedBenchSet_t s;
		std::vector<uint8_t> pixels(IMAGE_SIDE * IMAGE_SIDE * 4);
		for (int i = 0; i < IMAGE_COUNT; i++) {
			for (size_t p = 0; p < pixels.size(); p++) {
				// The cast keeps the low byte. Image 0 starts 0, 31, 62 and image 1 starts 7, 38,
				// 69. As 7 is odd, i * 7 modulo 256 differs for each of the 256 images, so no two
				// hold the same pixels.
				pixels[p] = static_cast<uint8_t>(p * 31 + i * 7);
			}
			auto data = std::make_unique<kaBinaryImage>("bench");
			int format = FMT_RGBA8, color = 0;
			data->Load2DFromMemory(IMAGE_SIDE, IMAGE_SIDE, pixels.data(), 0, format, color, false, false);
			s.data.push_back(std::move(data));
			auto image = std::make_unique<kaImage>(("textures/bench/" + std::to_string(i)).c_str());
			image->allowDownSize = false;
			s.images.push_back(std::move(image));
		}
		return s;
	}();
	return set;
}

// A device as the loads see one, over the recording store, while a benchmark runs; what it found is
// put back when the benchmark ends, so that the program's other benchmarks (in any order) load their
// images without a device, as they expect.
struct consumedDevice_t {
	// The initialiser list saves the three old values before the body overwrites them, which is
	// what lets the destructor put them back. An object of this type has to be made before a
	// benchmark asks for R_ImageStorage(), since that call gives whichever store is selected at
	// the time.
	consumedDevice_t()
	    : initialized(glConfig.isInitialized), storage(&R_ImageStorage()),
	      generation(R_DisplayPresentationRecordForTest().generation) {
		glConfig.isInitialized = true;
		R_SelectImageStorage(&R_RecordingImageStorage());
		R_ImagePolicyBindRendererThread();
		R_DisplayPresentationRecordForTest().generation = 1;
	}
	// Restores in the reverse order of the constructor, so the device is reported as it was only
	// after the old store is selected again.
	~consumedDevice_t() {
		R_DisplayPresentationRecordForTest().generation = generation;
		R_SelectImageStorage(storage);
		glConfig.isInitialized = initialized;
	}
	// A copy would run the destructor a second time and could write the saved values back while
	// the first object is still in use.
	consumedDevice_t(const consumedDevice_t &) = delete;
	consumedDevice_t &operator=(const consumedDevice_t &) = delete;

	bool initialized;
	kaImageStorage *storage;
	// Takes the type of the record's own field, so saving and restoring the value involves no
	// conversion.
	decltype(R_DisplayPresentationRecordForTest().generation) generation;
};

// Gives the image the type, format, size and level count of the data about to be uploaded. It has
// to run before allocation, because the store is handed nothing but the image and can learn the
// dimensions only from there.
void TakeHeader(kaImage &image, const kaBinaryImage &data) {
	image.opts.textureType = data.textureType;
	image.opts.format = static_cast<textureFormat_t>(data.format);
	image.opts.width = data.width;
	image.opts.height = data.height;
	image.opts.numLevels = data.numLevels;
}

// Every level of every image as the store keeps it.
bool AllStored(const consumedBenchSet_t &set) {
	// An image passes when the store knows its texnum and counts one upload for each level record.
	// A full chain from 256 down to 1 has 9 levels, so 8 uploads or 10 would both fail. The
	// texture contents are not compared.
	for (int i = 0; i < IMAGE_COUNT; i++) {
		recordedTexture_t texture;
		if (!R_RecordingImageStorage().Find(set.images[i]->texnum, texture) ||
		    texture.uploads != static_cast<int>(set.data[i]->levelRecords.size())) {
			return false;
		}
	}
	return true;
}

void BM_ConsumedImageLoads_Ours(benchmark::State &state) {
	const consumedDevice_t device;
	consumedBenchSet_t &set = ConsumedBenchSet();
	int accepted = 0;
	for (auto _ : state) {
		// Reset on each pass, so the comparison with IMAGE_COUNT below covers one pass and not the
		// sum of several.
		accepted = 0;
		for (int i = 0; i < IMAGE_COUNT; i++) {
			kaImage &image = *set.images[i];
			const kaBinaryImage &data = *set.data[i];
			{
				// The inner block ends this scope object before the outcome is read, so anything
				// its destructor settles is already in consumedPolicy when the load is counted. It
				// also puts the destructor's cost inside the timing.
				imageConsumedLoad_t load(image);
				load.Content(data, ICS_DECODED);
				TakeHeader(image, data);
				image.AllocImage();
				// Each record is a whole level of one face, hence the zero offsets and the
				// record's own width and height.
				for (const binaryImageLevel_t &r : data.levelRecords) {
					image.SubImageUpload(r.level, 0, 0, r.face, r.width, r.height, r.data);
				}
				imageReductionResult_t reduction;
				// The reduction is worked out from a default policy and the size in the data, and
				// then reported to the scope before the load is declared finished.
				R_ResolveImageReduction(imageDownsizePolicy_t{}, data.width, data.height, 0, reduction);
				load.Reduction(reduction);
				load.Loaded(ICS_DECODED);
			}
			accepted += image.consumedPolicy.outcome == IMAGE_CONSUMED_ACCEPTED ? 1 : 0;
		}
		// Checking and emptying the store is left out of the timing. Clearing it after each pass
		// means the next check can find only what that next pass stored.
		state.PauseTiming();
		const bool stored = AllStored(set);
		R_RecordingImageStorage().Clear();
		state.ResumeTiming();
		// The benchmark stops at the first bad pass, so no time is reported for loads that did
		// less work than they should.
		if (!BenchRequire(state, stored && accepted == IMAGE_COUNT, "a load was not stored whole or not accepted")) {
			break;
		}
	}
	state.counters["loads"] = IMAGE_COUNT;
}
BENCHMARK(BM_ConsumedImageLoads_Ours)->Unit(benchmark::kMillisecond);

void BM_ConsumedImageLoads_Other(benchmark::State &state) {
	const consumedDevice_t device;
	consumedBenchSet_t &set = ConsumedBenchSet();
	// Fetched after device has selected the recording store. Taken earlier, it would name the
	// previous store, and AllStored, which looks in the recording store, would find nothing.
	kaImageStorage &store = R_ImageStorage();
	for (auto _ : state) {
		for (int i = 0; i < IMAGE_COUNT; i++) {
			kaImage &image = *set.images[i];
			const kaBinaryImage &data = *set.data[i];
			TakeHeader(image, data);
			// This path does not go through image.AllocImage, so the generation is advanced here
			// by hand before the store sees the image.
			image.storageGeneration++;
			store.Allocate(image);
			for (const binaryImageLevel_t &r : data.levelRecords) {
				store.Upload(image, r.level, 0, 0, r.face, r.width, r.height, r.data, 0);
			}
		}
		state.PauseTiming();
		const bool stored = AllStored(set);
		R_RecordingImageStorage().Clear();
		state.ResumeTiming();
		if (!BenchRequire(state, stored, "a load was not stored whole")) {
			break;
		}
	}
	state.counters["loads"] = IMAGE_COUNT;
}
BENCHMARK(BM_ConsumedImageLoads_Other)->Unit(benchmark::kMillisecond);

} // namespace

namespace recoveryBench {

namespace rec = velmor::imageRecovery;

// The exact encoded size, CRC included. FullInventory pads its last material to reach it, and the
// encode benchmark refuses to run if the result has any other length.
constexpr size_t FULL_RECORD = 1179000;
// Must be exactly 32 characters: the record stores it without a length, and PlainDecode takes a
// fixed 32 bytes.
const char *const benchAttempt = "00112233445566778899aabbccddeeff";

// Content for image i, varied by its number so that the entries differ. The path is always 35
// characters for numbers of up to five digits, which keeps the encoded size of each image entry
// the same.
imagePortableContent_t BenchContent(int i) {
	imagePortableContent_t c;
	c.version = 1;
	c.source = 2;
	c.file.kind = 2;
	c.file.size = 4096 + i;
	std::snprintf(c.file.path, sizeof(c.file.path), "generated/images/bench/%05d.bimage", i);
	std::memset(c.file.digest, i & 0xFF, sizeof(c.file.digest));
	// The fill byte is 0 whenever i is a multiple of 256, so the first byte is set to 1 to keep
	// every file digest from being all zeros.
	c.file.digest[0] = 1;
	c.file.valid = true;
	// The byte count is that of the single 256 x 256 level at four bytes a pixel: 256 * 256 * 4 =
	// 262144.
	c.pixels = {1, 1, 1, 0, 256, 256, 1, 1, 262144, {static_cast<uint8_t>(i)}};
	return c;
}

// About half the record in loaded images, the rest in materials, the last one padded to the size.
const rec::Data &FullInventory() {
	static const rec::Data data = [] {
		rec::Data d;
		d.direction = 2;
		d.attempt = benchAttempt;
		d.policy = {1, 512, 1, 512, 1, 512, 1, 0};
		for (int i = 0; i < rec::DEPENDENCY_COUNT; i++) {
			d.dependencies[i] = std::to_string(i);
		}
		// Fixed part of the record: the 8-byte tag, four numbers (direction, size and the two
		// counts), the 32-character attempt, eight policy numbers and the closing CRC, 92 bytes
		// together. These sums mirror PlainEncode field by field, so a change to the layout has to
		// be made in both places.
		size_t size = 8 + 4 * 4 + 32 + 32 + 4;
		for (const std::string &dep : d.dependencies) {
			size += 4 + dep.size();
		}
		for (int i = 0; size < FULL_RECORD / 2; i++) {
			rec::Image &img = d.images.emplace_back();
			char name[64];
			std::snprintf(name, sizeof(name), "textures/bench/%05d", i);
			img.name = name;
			img.loaded = true;
			img.content = BenchContent(i);
			// The 28 is seven numbers after the name. The 176 is everything fixed in the content:
			// 16 bytes of source, kind and size, 4 for the path length, two digests of 32, nine
			// pixel numbers (36) and fourteen closing numbers (56). With a 20-character name and a
			// 35-character path an image takes 263 bytes, so about 2,240 of them fill half the
			// record.
			size += 4 + img.name.size() + 28 + 176 + std::strlen(img.content.file.path);
		}
		for (int i = 0; size < FULL_RECORD; i++) {
			rec::Material &m = d.materials.emplace_back();
			char name[64];
			std::snprintf(name, sizeof(name), "materials/bench/%05d", i);
			m.name = name;
			m.file = "materials/bench.mtr";
			m.line = i;
			m.retained = true;
			m.sourceLength = 200 + i;
			m.sourceDigest[0] = static_cast<uint8_t>(i);
			// The 68 is two text lengths (8), seven numbers (28) and the digest (32). With a
			// 21-character name and a 19-character file an unpadded material takes 108 bytes.
			const size_t entry = 68 + m.name.size() + m.file.size();
			const size_t left = FULL_RECORD - size;
			// When two more entries no longer fit, this one becomes the last. The earlier passes
			// leave at least one whole entry, so left - entry cannot wrap below zero. With 150
			// bytes left, 42 are appended to the file name and the entry comes to exactly 150.
			if (left < entry + entry) {
				m.file.append(left - entry, 'x'); // the last entry takes the rest (under 511 bytes)
				size = FULL_RECORD;
			} else {
				size += entry;
			}
		}
		return d;
	}();
	return data;
}

// The same bytes, written without a check.
void PlainNumber(std::string &out, uint32_t v) {
	// Writes the low byte first by shifting, whatever the host's byte order. The full record's
	// size, 1,179,000 or 0x0011FD78, becomes 78 FD 11 00.
	const char le[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
	                    static_cast<char>(v >> 24)};
	out.append(le, 4);
}

// A text is its length followed by its bytes, with no terminator and no padding, so the numbers
// after it may fall at any offset.
void PlainText(std::string &out, const std::string &text) {
	PlainNumber(out, static_cast<uint32_t>(text.size()));
	out += text;
}

// Produces the layout of rec::Encode with none of its checks. The order of the writes is the
// format: PlainDecode reads the fields back in the same sequence, and the encode benchmark
// compares the result with FullRecord byte for byte.
std::string PlainEncode(const rec::Data &d) {
	std::string out("VLQIMG01", 8);
	PlainNumber(out, d.direction);
	// Holds the place of the record size at offset 12, which is known only once everything else is
	// written.
	PlainNumber(out, 0);
	out += d.attempt;
	PlainNumber(out, static_cast<uint32_t>(d.images.size()));
	PlainNumber(out, static_cast<uint32_t>(d.materials.size()));
	const rec::renderImagePolicy_t &p = d.policy;
	for (uint32_t v : {p.downSize, p.downSizeLimit, p.downSizeSpecular, p.downSizeSpecularLimit, p.downSizeBump,
	                   p.downSizeBumpLimit, p.usePrecompressedTextures, p.ignoreHighQuality}) {
		PlainNumber(out, v);
	}
	for (const std::string &dep : d.dependencies) {
		PlainText(out, dep);
	}
	for (const rec::Image &img : d.images) {
		PlainText(out, img.name);
		// The casts bring fields of different types to one type, as a braced list in a loop needs,
		// and the list's order is the order in the record.
		for (uint32_t v : {uint32_t(img.filter), uint32_t(img.repeat), uint32_t(img.usage), uint32_t(img.cube), img.flags,
		                   uint32_t(img.downsize), uint32_t(img.loaded)}) {
			PlainNumber(out, v);
		}
		const imagePortableContent_t &c = img.content;
		const imageReductionResult_t &r = c.reduction;
		PlainNumber(out, c.source);
		PlainNumber(out, c.file.kind);
		// The 64-bit size goes out as two numbers, low half first. For 4099 bytes they are 4099
		// and 0.
		PlainNumber(out, static_cast<uint32_t>(c.file.size));
		PlainNumber(out, static_cast<uint32_t>(c.file.size >> 32));
		PlainText(out, c.file.path);
		out.append(reinterpret_cast<const char *>(c.file.digest), 32);
		for (uint32_t v : {c.pixels.type, c.pixels.format, c.pixels.colorFormat, c.pixels.width, c.pixels.height,
		                   c.pixels.levels, c.pixels.sides, uint32_t(c.pixels.bytes), uint32_t(c.pixels.bytes >> 32)}) {
			PlainNumber(out, v);
		}
		out.append(reinterpret_cast<const char *>(c.pixels.digest), 32);
		for (uint32_t v : {c.reductionPolicy.limit, c.reductionPolicy.picmip, c.reductionPolicy.minSize,
		                   uint32_t(r.sourceWidth), uint32_t(r.sourceHeight), uint32_t(r.targetWidth),
		                   uint32_t(r.targetHeight), uint32_t(r.width), uint32_t(r.height), uint32_t(r.sourceLevels),
		                   uint32_t(r.skippedLevels), uint32_t(r.mode), c.usage, uint32_t(c.mipmaps)}) {
			PlainNumber(out, v);
		}
	}
	for (const rec::Material &m : d.materials) {
		PlainText(out, m.name);
		PlainText(out, m.file);
		for (uint32_t v : {m.state, uint32_t(m.line), uint32_t(m.implicit), uint32_t(m.retained),
		                   uint32_t(m.ignoreHighQuality), uint32_t(m.makingBuild), m.sourceLength}) {
			PlainNumber(out, v);
		}
		out.append(reinterpret_cast<const char *>(m.sourceDigest.data()), 32);
	}
	// The 4 added counts the CRC that is still to be appended. The size has to be filled in before
	// the CRC is taken, because the CRC covers it along with every other byte before its own.
	const uint32_t size = static_cast<uint32_t>(out.size() + 4);
	std::memcpy(&out[12], &size, 4);
	PlainNumber(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(out.data()), out.size())));
	return out;
}

// A cursor over the record: each read moves p past what it took, so the calls must follow the
// order of the fields. There is no end pointer, and the caller must know that the bytes are there.
struct PlainReader {
	const uint8_t *p;
	uint32_t Number() {
		uint32_t v;
		// Copied instead of read through a cast pointer, because texts of odd length, such as the
		// 35-character path, leave later numbers unaligned. The bytes are taken in host order,
		// which matches PlainNumber on a little-endian machine.
		std::memcpy(&v, p, 4);
		p += 4;
		return v;
	}
	std::string Text() {
		const uint32_t n = Number();
		std::string s(reinterpret_cast<const char *>(p), n);
		p += n;
		return s;
	}
	void Raw(void *out, size_t n) {
		std::memcpy(out, p, n);
		p += n;
	}
};

// The plain reader trusts every length and count, and checks only the CRC.
bool PlainDecode(const std::string &bytes, rec::Data &d) {
	if (crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), bytes.size() - 4) !=
	    PlainReader{reinterpret_cast<const uint8_t *>(bytes.data()) + bytes.size() - 4}.Number()) {
		return false;
	}
	// Starts after the 8-byte tag, which is skipped without being compared.
	PlainReader r{reinterpret_cast<const uint8_t *>(bytes.data()) + 8};
	// Empties the result first, since the benchmark decodes into the same object on each pass.
	// Fields that the record does not carry return to their defaults, and the vectors are filled
	// anew every time.
	d = rec::Data();
	d.direction = r.Number();
	// The stored size is read only to move past it.
	r.Number();
	d.attempt.assign(reinterpret_cast<const char *>(r.p), 32);
	r.p += 32;
	// The two declarators are evaluated in order, so the image count is read before the material
	// count, as it was written.
	const uint32_t images = r.Number(), materials = r.Number();
	rec::renderImagePolicy_t &p = d.policy;
	for (uint32_t *v : {&p.downSize, &p.downSizeLimit, &p.downSizeSpecular, &p.downSizeSpecularLimit, &p.downSizeBump,
	                    &p.downSizeBumpLimit, &p.usePrecompressedTextures, &p.ignoreHighQuality}) {
		*v = r.Number();
	}
	for (std::string &dep : d.dependencies) {
		dep = r.Text();
	}
	d.images.resize(images);
	for (rec::Image &img : d.images) {
		img.name = r.Text();
		img.filter = int32_t(r.Number());
		img.repeat = int32_t(r.Number());
		img.usage = int32_t(r.Number());
		img.cube = int32_t(r.Number());
		img.flags = r.Number();
		img.downsize = r.Number() != 0;
		img.loaded = r.Number() != 0;
		imagePortableContent_t &c = img.content;
		imageReductionResult_t &red = c.reduction;
		// The two version numbers and, further down, file.valid are not in the record. They are
		// set to the values BenchContent uses, so that the decoded inventory can be encoded again.
		c.version = 1;
		c.pixels.version = 1;
		c.source = r.Number();
		c.file.kind = r.Number();
		c.file.size = r.Number();
		// The high half is read in a statement of its own, because two reads in one expression
		// would have no fixed order.
		c.file.size |= uint64_t(r.Number()) << 32;
		const std::string path = r.Text();
		// The extra byte copies the terminator, which the record leaves out and PlainEncode needs
		// when it takes the path as a C string.
		std::memcpy(c.file.path, path.c_str(), path.size() + 1);
		r.Raw(c.file.digest, 32);
		for (uint32_t *v : {&c.pixels.type, &c.pixels.format, &c.pixels.colorFormat, &c.pixels.width, &c.pixels.height,
		                    &c.pixels.levels, &c.pixels.sides}) {
			*v = r.Number();
		}
		c.pixels.bytes = r.Number();
		c.pixels.bytes |= uint64_t(r.Number()) << 32;
		r.Raw(c.pixels.digest, 32);
		for (uint32_t *v : {&c.reductionPolicy.limit, &c.reductionPolicy.picmip, &c.reductionPolicy.minSize}) {
			*v = r.Number();
		}
		for (int *v : {&red.sourceWidth, &red.sourceHeight, &red.targetWidth, &red.targetHeight, &red.width,
		               &red.height, &red.sourceLevels, &red.skippedLevels, &red.mode}) {
			*v = int(r.Number());
		}
		c.usage = r.Number();
		c.mipmaps = r.Number() != 0;
		c.file.valid = true;
	}
	d.materials.resize(materials);
	for (rec::Material &m : d.materials) {
		m.name = r.Text();
		m.file = r.Text();
		m.state = r.Number();
		m.line = int32_t(r.Number());
		m.implicit = r.Number() != 0;
		m.retained = r.Number() != 0;
		m.ignoreHighQuality = r.Number() != 0;
		m.makingBuild = r.Number() != 0;
		m.sourceLength = r.Number();
		r.Raw(m.sourceDigest.data(), 32);
	}
	return true;
}

// The reference for every recovery benchmark, encoded once by rec::Encode on first use. Each
// benchmark touches it before its loop, so making it is never timed.
const std::string &FullRecord() {
	static const std::string bytes = [] {
		std::string out, error;
		rec::Encode(FullInventory(), out, error);
		return out;
	}();
	return bytes;
}

// Compares inventories by encoding d again and matching the bytes, which covers every field the
// record carries without a field-by-field comparison.
bool SameAsRecord(const rec::Data &d) {
	std::string again, error;
	return rec::Encode(d, again, error) && again == FullRecord();
}

void PerMiB(benchmark::State &state) {
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(FullRecord().size()));
	state.counters["recordBytes"] = static_cast<double>(FullRecord().size());
}

void BM_ImageRecoveryEncode_Ours(benchmark::State &state) {
	const rec::Data &d = FullInventory();
	std::string out, error;
	// The length test also proves the sizes counted by hand in FullInventory: one miscounted field
	// would move the total away from FULL_RECORD.
	if (!BenchRequire(state, rec::Encode(d, out, error) && out.size() == FULL_RECORD, "the inventory does not encode")) {
		return;
	}
	for (auto _ : state) {
		rec::Encode(d, out, error);
		benchmark::DoNotOptimize(out.data());
	}
	PerMiB(state);
}
BENCHMARK(BM_ImageRecoveryEncode_Ours)->Unit(benchmark::kMicrosecond);

void BM_ImageRecoveryEncode_Other(benchmark::State &state) {
	const rec::Data &d = FullInventory();
	if (!BenchRequire(state, PlainEncode(d) == FullRecord(), "the plain writer gives other bytes")) {
		return;
	}
	for (auto _ : state) {
		// A new string on each pass, so its growth and release are part of the plain writer's
		// time.
		std::string out = PlainEncode(d);
		benchmark::DoNotOptimize(out.data());
	}
	PerMiB(state);
}
BENCHMARK(BM_ImageRecoveryEncode_Other)->Unit(benchmark::kMicrosecond);

void BM_ImageRecoveryDecode_Ours(benchmark::State &state) {
	const std::string &bytes = FullRecord();
	rec::Record record;
	std::string error;
	// The direction and attempt asked for are those FullInventory put into the record. Encoding
	// the decoded inventory again must give back the same bytes before anything is timed.
	if (!BenchRequire(state, rec::Decode(bytes, 2, benchAttempt, record, error) && SameAsRecord(*record.Get()),
	                  "the record does not decode to the inventory")) {
		return;
	}
	for (auto _ : state) {
		rec::Decode(bytes, 2, benchAttempt, record, error);
		benchmark::DoNotOptimize(record.Get());
	}
	PerMiB(state);
}
BENCHMARK(BM_ImageRecoveryDecode_Ours)->Unit(benchmark::kMicrosecond);

void BM_ImageRecoveryDecode_Other(benchmark::State &state) {
	const std::string &bytes = FullRecord();
	rec::Data d;
	// The check fills d once, and each timed pass starts by replacing it, so the release of the
	// previous inventory is part of the plain reader's time.
	if (!BenchRequire(state, PlainDecode(bytes, d) && SameAsRecord(d), "the plain reader gives another inventory")) {
		return;
	}
	for (auto _ : state) {
		PlainDecode(bytes, d);
		benchmark::DoNotOptimize(d.images.data());
	}
	PerMiB(state);
}
BENCHMARK(BM_ImageRecoveryDecode_Other)->Unit(benchmark::kMicrosecond);

void BM_ImageRecoveryCRC_Ours(benchmark::State &state) {
	const std::string &bytes = FullRecord();
	// Taken over the whole record, including the CRC stored at its end. That is fine for a
	// comparison of speed, as both functions are given the same bytes.
	const uint32_t expected = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), bytes.size()));
	if (!BenchRequire(state, rec::CRC(bytes) == expected, "the CRC differs from zlib's")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(rec::CRC(bytes));
	}
	PerMiB(state);
}
BENCHMARK(BM_ImageRecoveryCRC_Ours)->Unit(benchmark::kMicrosecond);

void BM_ImageRecoveryCRC_Other(benchmark::State &state) {
	const std::string &bytes = FullRecord();
	if (!BenchRequire(state,
	                  static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), bytes.size())) ==
	                      rec::CRC(bytes),
	                  "zlib's CRC differs from ours")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), bytes.size()));
	}
	PerMiB(state);
}
BENCHMARK(BM_ImageRecoveryCRC_Other)->Unit(benchmark::kMicrosecond);

} // namespace recoveryBench
