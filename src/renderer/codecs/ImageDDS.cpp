// Precompressed DDS replacements: their names, the lookup with its cache, reading one into a binary
// image under a downsize policy, the file content record, and the self-test of all of it.

#include "renderer/codecs/ImageDDS.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "lib/crypto/SHA256.h"
#include "lib/memory/Heap.h"
#include "renderer/codecs/BinaryImage.h"
#include "renderer/codecs/ImageFileTape.h"
#include "renderer/codecs/ImageFile_dds.h"
#include "renderer/codecs/ImageProgram.h"
#include "renderer/codecs/ImageTools.h"
#include "renderer/codecs/ImageToolsPolicy.h"
#include "renderer/memory/RenderHeap.h"

namespace {

// One finished lookup, kept so that a later request for the same key needs no file access. A miss
// is kept as well, with found false. passedOver can be true only in a miss: the archive's DDS
// existed but gave way to a loose authored source.
struct ddsProbeAnswer_t {
	bool found = false;
	std::string path;
	int64_t time = -1;
	bool direct = false;
	bool passedOver = false;
};

// Guards probeCacheActive and probeCache together. It is held only around access to the map, not
// while files are opened.
std::mutex probeLock;
bool probeCacheActive = false;
std::unordered_map<std::string, ddsProbeAnswer_t> probeCache;

// Guards the pointer alone; the hook itself runs without this lock.
std::mutex prefetchLock;
ddsPrefetchSource_t prefetchSource = nullptr;

bool ValidContentPath(const char *path) {
	// The bounded scan lets this take a fixed path field that may lack a terminator: a result of
	// 512 means none was found. That test must stay ahead of strstr, which needs a terminated
	// string.
	const size_t length = strnlen(path, IMAGE_FILE_CONTENT_PATH);
	if (length == 0 || length >= static_cast<size_t>(IMAGE_FILE_CONTENT_PATH) || path[0] == '/' ||
	    std::strstr(path, "::") != nullptr) {
		return false;
	}
	for (size_t i = 0; i < length; i++) {
		// Unsigned, so that bytes above 0x7F are not negative where char is signed; they would
		// otherwise fall below 0x20 and be refused.
		const unsigned char c = static_cast<unsigned char>(path[i]);
		if (c < 0x20 || c == 0x7F || c == '\\') {
			return false;
		}
	}
	// ".." as a whole part of the path.
	for (size_t i = 0; i + 1 < length; i++) {
		// Only a complete ".." part counts: "a/../b" and "a/.." are refused, while "a..b" and
		// "a/...x" pass.
		if (path[i] == '.' && path[i + 1] == '.' && (i == 0 || path[i - 1] == '/') &&
		    (i + 2 == length || path[i + 2] == '/')) {
			return false;
		}
	}
	return true;
}

bool IsProgram(const char *name) {
	return std::strchr(name, '(') != nullptr;
}

// The whole file: from the prefetch hook when it has it, else from the file system. The buffer is
// released by whichever gave it.
class ddsFileBytes_t {
public:
	// The two allocators must not be mixed: fromHook marks a Mem_Alloc buffer, anything else came
	// from ReadFile and goes back through FreeFile. An object is for one file and must not be
	// copied, since both copies would release the same buffer.
	~ddsFileBytes_t() {
		if (fromHook) {
			Mem_Free(buffer);
		} else if (buffer != nullptr && fileSystem != nullptr) {
			fileSystem->FreeFile(buffer);
		}
	}
	// In replay the tape is the sole source, and neither the hook nor the file system is asked.
	// Otherwise the real read runs first and, when recording, its outcome is logged, failures
	// included, so that a replay fails in the same places.
	bool Read(const char *path) {
		if (kaImageFileTape *tape = R_ImageFileTapeIn(IMAGE_FILE_TAPE_REPLAY)) {
			return ReadFromTape(*tape, path);
		}
		const bool read = ReadNow(path);
		if (kaImageFileTape *tape = R_ImageFileTapeIn(IMAGE_FILE_TAPE_RECORD)) {
			imageFileTapeEntry_t entry;
			entry.kind = IMAGE_TAPE_DDS_FILE;
			entry.name = path;
			entry.found = read;
			if (read) {
				entry.path = path;
				entry.time = time;
				const uint8_t *bytes = static_cast<const uint8_t *>(buffer);
				// The tape needs its own copy, because the destructor releases buffer.
				entry.bytes.assign(bytes, bytes + length);
			}
			tape->entries.push_back(std::move(entry));
		}
		return read;
	}

	bool ReadFromTape(kaImageFileTape &tape, const char *path) {
		const imageFileTapeEntry_t *entry = R_ImageFileTapeNext(tape, IMAGE_TAPE_DDS_FILE, path);
		// A file recorded with no bytes counts as a failed read here.
		if (entry == nullptr || !entry->found || entry->bytes.empty()) {
			return false;
		}
		buffer = Mem_Alloc(entry->bytes.size());
		// No hook was involved, but the flag selects Mem_Free in the destructor, which matches the
		// Mem_Alloc above. The tape entry has no content record, so contentValid stays false and
		// the loader hashes the bytes itself.
		fromHook = true;
		std::memcpy(buffer, entry->bytes.data(), entry->bytes.size());
		length = static_cast<int>(entry->bytes.size());
		time = entry->time;
		return true;
	}

	// Tries the hook first and the file system only when the hook answers false. On a true result
	// buffer and length are set, and time holds whatever stamp the source gave.
	bool ReadNow(const char *path) {
		ddsPrefetchSource_t hook = nullptr;
		{
			// Only the pointer is copied under the lock. Replacing the hook therefore does not
			// wait for a call already in progress.
			std::lock_guard<std::mutex> guard(prefetchLock);
			hook = prefetchSource;
		}
		if (hook != nullptr) {
			void *taken = nullptr;
			int takenLength = 0;
			int64_t takenTime = -1;
			imageFileContent_t takenContent;
			bool takenValid = false;
			const bool used = hook(path, &taken, &takenLength, &takenTime, &takenContent, &takenValid);
			if (used || taken != nullptr) {
				// A buffer handed over is ours to free, even when the hook then says no.
				buffer = taken;
				fromHook = true;
			}
			if (used && taken != nullptr && takenLength >= 0) {
				length = takenLength;
				time = takenTime;
				if (takenValid) {
					content = takenContent;
					// The flag is worked out again from the record's own fields instead of being
					// taken over from the hook. A record that fails is ignored later and the file
					// is hashed anew, but the read still succeeds.
					content.valid = R_ImageFileContentValid(content);
					contentValid = content.valid;
				}
				return true;
			}
			// The hook claimed the file but gave no usable buffer. That is final: the file system
			// is not tried.
			if (used) {
				return false;
			}
			// The hook declined yet left a buffer. It is released and fromHook cleared before
			// ReadFile fills the same member, or the destructor would hand a file system buffer to
			// Mem_Free.
			if (fromHook) {
				Mem_Free(buffer);
				buffer = nullptr;
				fromHook = false;
			}
		}
		if (fileSystem == nullptr) {
			return false;
		}
		long stamp = -1;
		length = fileSystem->ReadFile(path, &buffer, &stamp);
		time = stamp;
		return length >= 0 && buffer != nullptr;
	}

	void *buffer = nullptr;
	int length = -1;
	int64_t time = -1;
	// True for any Mem_Alloc buffer, whether it came from the hook or from the tape.
	bool fromHook = false;
	// Filled only by the hook, and meaningful only while contentValid is true.
	imageFileContent_t content;
	bool contentValid = false;
};

// Halves once per level, rounding down, and stops at 1. For a 37 x 23 image, level 2 is 9 x 5 and
// level 5 is 1 x 1, as 23 >> 5 gives 0.
int LevelSide(int side, int level) {
	const int s = side >> level;
	return s > 0 ? s : 1;
}

} // namespace

// Judges the other fields and does not read content.valid, so a stale flag cannot influence the
// result.
bool R_ImageFileContentValid(const imageFileContent_t &content) {
	if (content.kind != 1 && content.kind != 2) {
		return false;
	}
	if (content.size < 1 || content.size > IMAGE_FILE_CONTENT_MAX_SIZE || !ValidContentPath(content.path)) {
		return false;
	}
	// One non-zero byte is enough. An all-zero digest is what a record has before anything was
	// hashed into it.
	for (uint8_t b : content.digest) {
		if (b != 0) {
			return true;
		}
	}
	return false;
}

// Starts from a blank record, so whatever cannot be filled leaves a field that the final check
// refuses. Since the reset comes first, name and data must not point into content.
bool R_MakeImageFileContent(uint32_t kind, const char *name, const void *data, size_t length,
                            imageFileContent_t &content) {
	content = imageFileContent_t();
	content.kind = kind;
	content.size = length;
	// A name of 511 characters still fits with its terminator. A longer one is not cut short: the
	// path stays empty and the record invalid, so it cannot pass for another file's path.
	if (name != nullptr && std::strlen(name) < static_cast<size_t>(IMAGE_FILE_CONTENT_PATH)) {
		std::memcpy(content.path, name, std::strlen(name) + 1);
	}
	if (data != nullptr && length > 0) {
		sha256Context_t ctx;
		SHA256_Init(ctx);
		SHA256_Update(ctx, data, length);
		SHA256_Final(ctx, content.digest);
	}
	content.valid = R_ImageFileContentValid(content);
	return content.valid;
}

// Validity is part of equality: two blank records do not match, so "unknown" never equals
// "unknown".
bool R_ImageFileContentEqual(const imageFileContent_t &a, const imageFileContent_t &b) {
	return R_ImageFileContentValid(a) && R_ImageFileContentValid(b) && a.kind == b.kind && a.size == b.size &&
	       std::strncmp(a.path, b.path, IMAGE_FILE_CONTENT_PATH) == 0 && std::memcmp(a.digest, b.digest, 32) == 0;
}

// A default record has version 0 and so is unequal even to itself.
bool R_ImageBinaryContentEqual(const imageBinaryContent_t &a, const imageBinaryContent_t &b) {
	return a.version == 1 && b.version == 1 && a.type == b.type && a.format == b.format &&
	       a.colorFormat == b.colorFormat && a.width == b.width && a.height == b.height && a.levels == b.levels &&
	       a.sides == b.sides && a.bytes == b.bytes && std::memcmp(a.digest, b.digest, 32) == 0;
}

// Builds the name for either form, then runs one common check on the finished path. "../outside"
// becomes "dds/../outside.dds", whose ".." part turns the result into an empty string.
kaStr R_DDSReplacementName(const char *name) {
	kaStr out;
	if (name == nullptr || name[0] == '\0') {
		return out;
	}
	// Programs are sorted out first because their dots belong to arguments: "addnormals(a.tga,b)"
	// keeps its ".tga", whereas a plain image name loses its extension.
	if (IsProgram(name)) {
		// Lower case, as image names and program functions are read without regard to case: the
		// engine's own generated folder names pass its portability check ("packORMH" would not).
		out = "progimg/";
		for (const char *p = name; *p != '\0'; p++) {
			const char c = *p;
			const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
			                  c == '/' || c == '-' || c == '_';
			// One character out for each one in, with no merging, so "( " gives "__". Different
			// programs can share a file name: "f(a,b)" and "f(a b)" both give "f_a_b_".
			out.Append(!kept ? '_' : (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c);
		}
	} else {
		kaStr stem = name;
		stem.BackSlashesToSlashes();
		stem.StripFileExtension();
		out = "dds/";
		out.Append(stem);
	}
	out.Append(".dds");
	// The name comes from materials of any mod: it must not reach outside the game folder.
	if (!ValidContentPath(out.c_str()) || std::strstr(out.c_str(), "//") != nullptr) {
		// A name with a leading '/' is caught by the "//" test, as the prefix turns "/x" into
		// "dds//x.dds" and hides it from the path check. Results of 512 characters or more are
		// refused here too.
		return kaStr();
	}
	return out;
}

void R_SetDDSProbeCacheActive(bool active) {
	std::lock_guard<std::mutex> guard(probeLock);
	probeCacheActive = active;
	// Stored answers reflect the files as they were when looked up, so calling this again with
	// true is the way to drop them after files change.
	probeCache.clear();
}

void R_SetDDSPrefetchSource(ddsPrefetchSource_t hook) {
	std::lock_guard<std::mutex> guard(prefetchLock);
	prefetchSource = hook;
}

namespace {

bool ResolvePreferredDDS(const char *name, kaStr &pathOut, int64_t &timeOut, bool preferDirect, bool &directUploadOut,
                         bool &candidatePassedOverOut);

} // namespace

// Wraps the real lookup with the tape: replay answers from the recording without consulting the
// cvar, the device or the files. The outputs are cleared before name is read, so name must not
// point into pathOut's text.
bool R_ResolvePreferredDDSImageSource(const char *name, kaStr &pathOut, int64_t &timeOut, bool preferDirect,
                                      bool &directUploadOut, bool &candidatePassedOverOut) {
	pathOut.Empty();
	timeOut = -1;
	directUploadOut = false;
	candidatePassedOverOut = false;
	// The lookup's options are part of what was asked.
	std::string asked = name != nullptr ? name : "";
	// A request for "x" is filed as "x\n1" or "x\n0", so a replay cannot give the answer meant for
	// the other option.
	asked += preferDirect ? "\n1" : "\n0";
	if (kaImageFileTape *tape = R_ImageFileTapeIn(IMAGE_FILE_TAPE_REPLAY)) {
		const imageFileTapeEntry_t *entry = R_ImageFileTapeNext(*tape, IMAGE_TAPE_DDS_SOURCE, asked.c_str());
		if (entry == nullptr) {
			return false;
		}
		if (entry->found) {
			pathOut = entry->path.c_str();
			timeOut = entry->time;
			directUploadOut = entry->direct;
		}
		// Set outside the found branch, because passing over a candidate is itself a way of not
		// finding one.
		candidatePassedOverOut = entry->passedOver;
		return entry->found;
	}
	const bool found =
		ResolvePreferredDDS(name, pathOut, timeOut, preferDirect, directUploadOut, candidatePassedOverOut);
	// The probe cache lies inside the call above, so answers served from it are recorded as well.
	if (kaImageFileTape *tape = R_ImageFileTapeIn(IMAGE_FILE_TAPE_RECORD)) {
		imageFileTapeEntry_t entry;
		entry.kind = IMAGE_TAPE_DDS_SOURCE;
		entry.name = asked;
		entry.found = found;
		entry.path = pathOut.c_str();
		entry.time = timeOut;
		entry.direct = directUploadOut;
		entry.passedOver = candidatePassedOverOut;
		tape->entries.push_back(std::move(entry));
	}
	return found;
}

namespace {

bool ResolvePreferredDDS(const char *name, kaStr &pathOut, int64_t &timeOut, bool preferDirect, bool &directUploadOut,
                         bool &candidatePassedOverOut) {
	const int mode = cvarSystem != nullptr ? cvarSystem->GetCVarInteger("image_usePrecompressedTextures") : 0;
	if (mode <= 0 || name == nullptr || name[0] == '\0' || fileSystem == nullptr) {
		return false;
	}
	// The answer depends on the mode and on what the device takes, as well as on the name.
	const imageToolsCompressionCaps_s &caps = ImageTools_GetCompressionCaps();
	std::string key = name;
	key += '\n';
	// Values of 2 and above behave alike and share one key.
	key += static_cast<char>('0' + (mode > 1 ? 2 : 1));
	// Adds up to a digit from 0 to 7: preferDirect 1, dxt 2, bptc 4. With all three set and mode
	// 1, the key for "textures/demo/x" ends in "\n17".
	key += static_cast<char>('0' + (preferDirect ? 1 : 0) + (caps.dxt ? 2 : 0) + (caps.bptc ? 4 : 0));
	{
		std::lock_guard<std::mutex> guard(probeLock);
		if (probeCacheActive) {
			const auto it = probeCache.find(key);
			if (it != probeCache.end()) {
				const ddsProbeAnswer_t &a = it->second;
				if (a.found) {
					pathOut = a.path.c_str();
					timeOut = a.time;
					directUploadOut = a.direct;
				}
				candidatePassedOverOut = a.passedOver;
				return a.found;
			}
		}
	}
	// Stays a miss unless the header below is accepted. A refused name, an absent file and a bad
	// header all end up as this same answer and are cached like a hit.
	ddsProbeAnswer_t answer;
	const kaStr candidate = R_DDSReplacementName(name);
	if (candidate.Length() > 0) {
		pack_t *pack = nullptr;
		// A look is not a use: the archive is marked referenced when the loader reads the file.
		kaFile *file = fileSystem->OpenFileReadFlags(
		    candidate.c_str(), FSFLAG_SEARCH_DIRS | FSFLAG_SEARCH_PAKS | FSFLAG_PURE_NOREF, &pack);
		if (file != nullptr) {
			kaStr loose;
			// pack is set only when the candidate came from an archive. A loose DDS therefore wins
			// at once, without a search for loose authored sources.
			if (pack != nullptr && mode < 2 && R_DescribeLooseImageSources(name, loose) > 0) {
				answer.passedOver = true;
			} else {
				// Room for the header with its extension. A shorter file is fine, as the parser
				// gets the count really read, and it gets the full file length separately so that
				// no level data has to be loaded.
				uint8_t head[DDS_HEADER_SIZE + DDS_DX10_SIZE];
				const int fileLength = file->Length();
				const int got = file->Read(head, static_cast<int>(sizeof(head)));
				ddsFileLayout_t layout;
				if (fileLength > 0 && got > 0 &&
				    R_ParseDDSHeaderPrefix(head, static_cast<size_t>(got), static_cast<uint64_t>(fileLength), layout,
				                           nullptr)) {
					answer.found = true;
					answer.path = candidate.c_str();
					answer.time = file->Timestamp();
					// found with direct false is a normal result: the file is usable, but its
					// blocks cannot be uploaded as they are.
					answer.direct = preferDirect && R_DDSKindIsDirectUpload(layout.kind);
				}
			}
			fileSystem->CloseFile(file);
		}
	}
	{
		std::lock_guard<std::mutex> guard(probeLock);
		// Tested again, since the lock was free during the file access and the cache may have been
		// switched off. Two threads may look up the same key at once; the later answer replaces
		// the earlier.
		if (probeCacheActive) {
			probeCache[key] = answer;
		}
	}
	if (answer.found) {
		pathOut = answer.path.c_str();
		timeOut = answer.time;
		directUploadOut = answer.direct;
	}
	candidatePassedOverOut = answer.passedOver;
	return answer.found;
}

} // namespace

// Reads the whole file, checks it, lets the policy choose the first level, then copies the kept
// levels into the image. All refusals come before the image is filled, so a failure leaves it
// cleared. reductionOut, unlike timeOut and content, is not reset and is written only on success.
bool R_LoadPrecompressedDDS(const char *path, kaBinaryImage &image, int64_t *timeOut, int usage,
                            const imageDownsizePolicy_t *policy, bool allowMips, imageReductionResult_t *reductionOut,
                            imageFileContent_t *content) {
	image.Clear();
	if (timeOut != nullptr) {
		*timeOut = -1;
	}
	if (content != nullptr) {
		*content = imageFileContent_t();
	}
	// sRGB colour is always decoded.
	if (path == nullptr || path[0] == '\0' || usage == 16) {
		return false;
	}
	ddsFileBytes_t file;
	if (!file.Read(path)) {
		return false;
	}
	const uint8_t *data = static_cast<const uint8_t *>(file.buffer);
	const size_t length = static_cast<size_t>(file.length);
	ddsFileLayout_t layout;
	const char *reason = nullptr;
	if (!R_ParseDDSHeader(data, length, layout, &reason)) {
		common->DPrintf("R_LoadPrecompressedDDS( %s ): %s\n", path, reason);
		return false;
	}
	// Tested here as well because the path comes straight from the caller and need not have passed
	// through the lookup.
	if (!R_DDSKindIsDirectUpload(layout.kind)) {
		common->DPrintf("R_LoadPrecompressedDDS( %s ): the device cannot take this format as it is\n", path);
		return false;
	}
	const imageDownsizePolicy_t neutral;
	imageReductionResult_t reduction;
	if (!R_ResolveImageReduction(policy != nullptr ? *policy : neutral, layout.width, layout.height, layout.numLevels,
	                             reduction)) {
		return false;
	}
	const int skipped = reduction.skippedLevels;
	// Guarantees at least one level to keep and stored indices within the file's chain.
	if (skipped < 0 || skipped >= layout.numLevels) {
		return false;
	}
	// For a 37 x 23 file with 6 levels and 2 skipped, 4 are kept and the image becomes 9 x 5;
	// without mips only that 9 x 5 level remains.
	const int kept = allowMips ? layout.numLevels - skipped : 1;

	image.textureType = layout.numFaces == 6 ? BIMAGE_TYPE_CUBE : BIMAGE_TYPE_2D;
	image.format = R_DDSUploadFormat(layout.kind);
	image.colorFormat = layout.kind == DDS_KIND_RXGB ? BIMAGE_COLOR_RXGB : BIMAGE_COLOR_DEFAULT;
	image.width = LevelSide(layout.width, skipped);
	image.height = LevelSide(layout.height, skipped);
	image.numLevels = kept;
	image.sourceTime = file.time;
	image.levelRecords.reserve(static_cast<size_t>(kept) * static_cast<size_t>(layout.numFaces));
	// Records are grouped by level, all faces of one level together, while a DDS cube stores each
	// face's whole chain in turn. The offset is therefore computed for each pair instead of being
	// advanced.
	for (int level = 0; level < kept; level++) {
		// Two numberings: stored indexes the file's chain, level counts from 0 in the image. With
		// 2 levels skipped, level 0 reads stored level 2.
		const int stored = skipped + level;
		const int w = LevelSide(layout.width, stored);
		const int h = LevelSide(layout.height, stored);
		const uint64_t bytes = R_DDSLevelSize(layout.kind, w, h);
		for (int face = 0; face < layout.numFaces; face++) {
			const uint64_t offset = layout.dataOffset + R_DDSLevelOffset(layout, face, stored);
			binaryImageLevel_t record;
			record.level = level;
			record.face = face;
			record.width = w;
			record.height = h;
			record.dataSize = static_cast<int>(bytes);
			// A separate copy for each record, as the file buffer is released when this function
			// returns.
			record.data = static_cast<uint8_t *>(R_StaticAlloc(static_cast<size_t>(bytes)));
			record.owned = true;
			// Relies on the header parse having refused files too short for their levels; there is
			// no bounds check here.
			std::memcpy(record.data, data + offset, static_cast<size_t>(bytes));
			image.levelRecords.push_back(record);
		}
	}
	if (timeOut != nullptr) {
		*timeOut = file.time;
	}
	if (reductionOut != nullptr) {
		*reductionOut = reduction;
	}
	// The consumed-image policy reads the record from the image; the caller may want its own copy.
	if (file.contentValid) {
		image.fileContent = file.content;
	} else {
		// Hashes the complete file, skipped levels included, so the record does not depend on the
		// policy. The result is not tested: a path the record cannot hold leaves it invalid
		// without failing the load.
		R_MakeImageFileContent(IMAGE_FILE_DDS_SOURCE, path, data, length, image.fileContent);
	}
	if (content != nullptr) {
		*content = image.fileContent;
	}
	return true;
}

namespace {

// A DDS file of random-free content: the header, the DX10 extension when dxgi is given, and zeroed
// levels of the size the layout needs (minus shortBy bytes).
std::vector<uint8_t> SyntheticDDS(const char *fourCC, uint32_t dxgi, uint32_t width, uint32_t height, uint32_t mips,
                                  uint32_t caps2, uint32_t arraySize, uint64_t dataBytes) {
	std::vector<uint8_t> out(DDS_HEADER_SIZE, 0);
	// Writes the lowest byte first whatever the host's byte order. Offsets count from the start of
	// the file, including the four magic bytes.
	auto put = [&out](size_t at, uint32_t v) {
		for (int i = 0; i < 4; i++) {
			out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
		}
	};
	std::memcpy(out.data(), "DDS ", 4);
	put(4, 124);
	put(8, 0x1007 | (mips > 1 ? 0x20000u : 0u));
	put(12, height);
	put(16, width);
	put(28, mips);
	put(76, 32);
	put(80, 0x4);
	std::memcpy(out.data() + 84, fourCC, 4);
	put(108, 0x1000);
	put(112, caps2);
	if (std::strcmp(fourCC, "DX10") == 0) {
		// Must come before the three writes below, which lie past the plain header, and before the
		// level bytes are appended, since the extension sits between the two.
		out.resize(DDS_HEADER_SIZE + DDS_DX10_SIZE, 0);
		put(128, dxgi);
		put(132, 3);
		put(140, arraySize);
	}
	out.resize(out.size() + static_cast<size_t>(dataBytes), 0);
	return out;
}

// Failures are counted and do not stop the run, so one pass reports every broken check.
bool SelfTestCheck(bool ok, const char *what, int &failures) {
	common->Printf("  %s %s\n", ok ? "ok    " : "FAILED", what);
	if (!ok) {
		failures++;
	}
	return ok;
}

} // namespace

bool R_ImageDDS_RunSelfTest() {
	int failures = 0;
	common->Printf("Image DDS self-test: naming, BC7 and BC6H metadata, DXT3 decoding\n");

	static const struct {
		const char *name;
		const char *expected;
	} naming[] = {
	    {"textures/demo/x", "dds/textures/demo/x.dds"},
	    {"textures/demo/x.tga", "dds/textures/demo/x.dds"},
	    {"fonts/english/bigchars", "dds/fonts/english/bigchars.dds"},
	    {"heightmap( textures/demo/x_h, 4 )", "progimg/heightmap__textures/demo/x_h__4__.dds"},
	    {"addnormals(a.tga,b)", "progimg/addnormals_a.tga_b_.dds"},
	    {"../outside", ""},
	    {"", ""},
	};
	for (const auto &n : naming) {
		const kaStr got = R_DDSReplacementName(n.name);
		char line[512];
		std::snprintf(line, sizeof(line), "name '%s' -> '%s'", n.name, got.c_str());
		SelfTestCheck(got == n.expected, line, failures);
	}

	// Sizes are counted in whole 4 x 4 blocks. DXT1 at 37 x 23 has 10 x 6 blocks of 8 bytes, 480,
	// then 120, 48, 8, 8 and 8: 672. Each DXT5 cube face of side 16 takes 256 + 64 + 16 + 16 + 16
	// = 368.
	static const struct {
		const char *what;
		const char *fourCC;
		uint32_t dxgi;
		uint32_t width, height, mips, caps2, arraySize;
		int64_t dataBytes; // -1: what the layout needs
		int format;        // upload format, 0 for decoded kinds, -1 refused
		uint64_t expectedSize;
	} headers[] = {
	    {"DXT1 37x23, 6 levels", "DXT1", 0, 37, 23, 6, 0, 0, -1, imageFormatCode::DXT1, 672},
	    {"DXT3 8x8", "DXT3", 0, 8, 8, 1, 0, 0, -1, 0, 64},
	    {"DXT5 cube 16, 5 levels", "DXT5", 0, 16, 16, 5, 0xFE00, 0, -1, imageFormatCode::DXT5, 6 * 368},
	    {"RXGB 4x4", "RXGB", 0, 4, 4, 1, 0, 0, -1, imageFormatCode::DXT5, 16},
	    {"ATI1 8x4", "ATI1", 0, 8, 4, 1, 0, 0, -1, 0, 16},
	    {"ATI2 8x4", "ATI2", 0, 8, 4, 1, 0, 0, -1, 0, 32},
	    {"DX10 BC7 64x32, 7 levels", "DX10", 98, 64, 32, 7, 0, 1, -1, imageFormatCode::BC7, 2048 + 512 + 128 + 32 + 16 + 16 + 16},
	    {"DX10 BC6H unsigned 12x12", "DX10", 95, 12, 12, 1, 0, 1, -1, imageFormatCode::BC6H_UF16, 144},
	    {"DX10 BC6H signed 5x3", "DX10", 96, 5, 3, 1, 0, 1, -1, imageFormatCode::BC6H_SF16, 32},
	    {"DX10 BC1 1x1", "DX10", 71, 1, 1, 1, 0, 1, -1, imageFormatCode::DXT1, 8},
	    {"200 mip levels", "DXT1", 0, 64, 64, 200, 0, 0, 4096, -1, 0},
	    {"width 0", "DXT1", 0, 0, 4, 1, 0, 0, 64, -1, 0},
	    {"width 65536", "DXT1", 0, 65536, 4, 1, 0, 0, 64, -1, 0},
	    {"truncated levels", "DXT5", 0, 16, 16, 1, 0, 0, 255, -1, 0},
	    {"unknown fourCC", "ABCD", 0, 4, 4, 1, 0, 0, 16, -1, 0},
	    {"DX10 array of 2", "DX10", 98, 4, 4, 1, 0, 2, 32, -1, 0},
	    {"cube with five faces", "DXT1", 0, 4, 4, 1, 0x7E00, 0, 48, -1, 0},
	    {"volume", "DXT1", 0, 4, 4, 1, 0x200000, 0, 8, -1, 0},
	};
	for (const auto &h : headers) {
		// With -1 the file gets exactly the expected bytes, so a parser that asks for more would
		// refuse it. The truncated row gives 255 where 16 x 16 DXT5 needs 256.
		const uint64_t bytes = h.dataBytes >= 0 ? static_cast<uint64_t>(h.dataBytes) : h.expectedSize;
		const std::vector<uint8_t> file =
		    SyntheticDDS(h.fourCC, h.dxgi, h.width, h.height, h.mips, h.caps2, h.arraySize, bytes);
		ddsFileLayout_t layout;
		const char *reason = "";
		const bool parsed = R_ParseDDSHeader(file.data(), file.size(), layout, &reason);
		char line[512];
		// For these rows being refused is the pass; the parser's reason is only printed, not
		// compared.
		if (h.format < 0) {
			std::snprintf(line, sizeof(line), "%s refused (%s)", h.what, parsed ? "accepted" : reason);
			SelfTestCheck(!parsed, line, failures);
			continue;
		}
		const bool ok = parsed && R_DDSUploadFormat(layout.kind) == h.format && layout.dataSize == h.expectedSize &&
		                layout.numLevels == static_cast<int>(h.mips) &&
		                layout.numFaces == ((h.caps2 & 0x200) != 0 ? 6 : 1);
		std::snprintf(line, sizeof(line), "%s: %d levels, %d faces, %llu bytes at %zu%s%s", h.what, layout.numLevels,
		              layout.numFaces, static_cast<unsigned long long>(layout.dataSize), layout.dataOffset,
		              parsed ? "" : ", refused: ", parsed ? "" : reason);
		SelfTestCheck(ok, line, failures);
	}

	// DXT3 colour blocks always have four colours, whichever end point is larger.
	uint8_t block[16];
	for (int i = 0; i < 8; i++) {
		// Byte i carries texels 2i (low half) and 2i + 1 (high half): byte 3 is 0x76. A nibble
		// widens to eight bits as t * 17, so 7 gives 119 and 15 gives 255.
		block[i] = static_cast<uint8_t>((2 * i) | ((2 * i + 1) << 4)); // texel t gets alpha nibble t
	}
	const uint8_t redBlue[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0x00, 0x00, 0x00}; // indices 0,1,2,3 in row 0
	const uint8_t blueRed[8] = {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0x00, 0x00, 0x00};
	// Indices 2 and 3 lie a third and two thirds of the way from the first end point to the
	// second: 255 * 2 / 3 = 170 and 255 / 3 = 85. In the second variant the first end point is the
	// smaller number, which in DXT1 would select three colours plus black.
	static const uint8_t expectedRow[2][4][3] = {
	    {{255, 0, 0}, {0, 0, 255}, {170, 0, 85}, {85, 0, 170}},
	    {{0, 0, 255}, {255, 0, 0}, {85, 0, 170}, {170, 0, 85}},
	};
	for (int variant = 0; variant < 2; variant++) {
		std::memcpy(block + 8, variant == 0 ? redBlue : blueRed, 8);
		uint8_t texels[64];
		R_DecodeBC2Block(block, texels);
		bool ok = true;
		for (int t = 0; t < 16; t++) {
			ok = ok && texels[t * 4 + 3] == t * 17;
		}
		// Only row 0 has its colours compared, while alpha is checked for all 16 texels.
		for (int t = 0; t < 4; t++) {
			ok = ok && std::memcmp(texels + t * 4, expectedRow[variant][t], 3) == 0;
		}
		SelfTestCheck(ok, variant == 0 ? "DXT3 block, first end point larger: texels and alpha"
		                                : "DXT3 block, second end point larger: still four colours", failures);
	}

	common->Printf("Image DDS self-test: %d check%s failed\n", failures, failures == 1 ? "" : "s");
	return failures == 0;
}
