/*
 * Checks, before a renderer restart under a new image policy, that images and materials can be
 * rebuilt, and afterwards that they were. Preflight refuses while loading is active, retains the
 * dependency cvars in the attempt, and then either compares the attempt's shared baseline with the
 * live inventory or builds a new one. VerifyImage and VerifyMaterialImages later hold images
 * against the attempt's proofs of allocation and upload. Failures end in FailLocked under the
 * policy mutex, and the attempt keeps its first message. The helpers take that mutex themselves,
 * so their callers must not hold it.
 */
#include <cctype>
#include <cstring>
#include <string>
#include <unordered_set>

#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/policy/ImagePolicyLocal.h"
#include "renderer/materials/Material.h"
#include "renderer/system/WindowLayer.h"

namespace velmor::imagePolicy {

namespace {

// Keeps the shift in VerifyImage defined: 1u << 31 still fits 32 bits, a shift by 32 would not.
constexpr int MAX_CHECKED_LEVELS = 31;

// Records the message (the first error stays) and hands the slot's first error to the caller.
bool PreflightFailure(Attempt &attempt, char *error, int size, const char *message, bool invalidates = false) {
	// The flag and the message change under one lock, so no other holder of the mutex sees one
	// without the other. Because attempt.error is what goes to the caller, a later failure still
	// reports the message that came first.
	PolicyState &state = State();
	std::lock_guard<std::mutex> lock(state.policyMutex);
	if (invalidates) {
		state.recoveryInvalidated = true;
	}
	FailLocked(attempt, message);
	return SetError(error, size, attempt.error);
}

// For the verify functions, which have no caller buffer to fill. It returns false every time, so a
// check can return its result directly.
bool RecordFailure(Attempt &attempt, const char *message) {
	std::lock_guard<std::mutex> lock(State().policyMutex);
	FailLocked(attempt, message);
	return false;
}

// The retained text of a declaration, exactly as long as it reports; false for a missing or
// embedded-terminator text.
bool ReadRetainedText(const kaDecl &decl, int length, std::string &text) {
	if (length < 0) {
		return false;
	}
	// One byte more than the reported length leaves room for the terminator GetText writes. The
	// resize below drops it again.
	text.assign(static_cast<size_t>(length) + 1, '\0');
	decl.GetText(text.data());
	// strlen stops at the first zero byte, which exposes a text shorter than reported: five
	// reported bytes with a zero at the third give 2, and 2 != 5 refuses the text. A length of 0
	// passes with an empty text.
	const size_t actual = std::strlen(text.c_str());
	text.resize(static_cast<size_t>(length));
	return actual == static_cast<size_t>(length);
}

// The parameter is unsigned because isalnum is undefined for negative values, which a plain char
// can hold for bytes above 127.
bool IsWordChar(unsigned char c) {
	// Paths stay one word, so a folder named like a keyword is not mistaken for one.
	return std::isalnum(c) != 0 || c == '_' || c == '/' || c == '.';
}

// BuildBaseline reads the two flags together: quality-sensitive alone marks the source for
// reparse, while both refuse the restart.
struct SourceWords {
	bool qualitySensitive = false;
	bool usesPrograms = false;
};

// Quoted text or a backslash can hide keywords from a plain word scan, so either counts as both.
SourceWords ScanSourceWords(const std::string &text) {
	static const char *const qualityWords[] = {"highquality", "uncompressed"};
	static const char *const programWords[] = {"program", "vertexprogram", "fragmentprogram", "fp20program",
	                                           "glslprogram"};
	SourceWords words;
	std::string word;
	const size_t length = text.size();
	// The loop runs one step past the end with c = 0, which is no word character, so a keyword
	// that ends the text is still compared.
	for (size_t i = 0; i <= length; i++) {
		const unsigned char c = i < length ? static_cast<unsigned char>(text[i]) : 0;
		// A single quote mark anywhere sets both flags, and BuildBaseline then refuses the
		// material even if no keyword appears. Both characters also end the current word.
		if (c == '"' || c == '\\') {
			words.qualitySensitive = true;
			words.usesPrograms = true;
		}
		if (i < length && IsWordChar(c)) {
			// Words are collected in lower case, so "highQuality" matches the table entry
			// "highquality". The match is on the whole word: "myprogram" does not count as
			// "program".
			word.push_back(static_cast<char>(std::tolower(c)));
			continue;
		}
		if (word.empty()) {
			continue;
		}
		for (const char *quality : qualityWords) {
			words.qualitySensitive |= word == quality;
		}
		for (const char *program : programWords) {
			words.usesPrograms |= word == program;
		}
		word.clear();
	}
	return words;
}

// Looks at the parsed stages instead of the text, so a program stage counts even where the word
// scan met none of its keywords.
bool HasProgramStage(const kaMaterial &material) {
	for (int i = 0; i < material.GetNumStages(); i++) {
		const shaderStage_t *stage = material.GetStage(i);
		if (stage != nullptr && stage->newStage != nullptr) {
			return true;
		}
	}
	return false;
}

// Step 5: the shared baseline must still describe the inventory.
bool CompareSharedBaseline(Attempt &attempt, const Baseline &baseline, char *error, int size) {
	// Maps each live image to its instance identity, so every baseline entry costs one lookup.
	// Images registered since the baseline was taken are tolerated, provided their identity is not
	// zero.
	std::unordered_map<const kaImage *, uint64_t> live;
	live.reserve(static_cast<size_t>(globalImages->NumImages()));
	for (int i = 0; i < globalImages->NumImages(); i++) {
		const kaImage *image = globalImages->ImageByIndex(i);
		if (image == nullptr) {
			continue;
		}
		// Zero stands for an exhausted identity and could not tell two instances apart. This
		// failure leaves recoveryInvalidated alone, unlike the lost or replaced images below.
		if (image->instanceIdentity == 0) {
			return PreflightFailure(attempt, error, size, "Image instance identity is exhausted");
		}
		live.emplace(image, image->instanceIdentity);
	}
	for (const BaselineImage &entry : baseline.images) {
		const auto it = live.find(entry.image);
		if (it == live.end()) {
			return PreflightFailure(attempt, error, size, "Original recovery image identity was lost", true);
		}
		// The address alone proves nothing, since a new image can be allocated where a deleted one
		// stood. The instance identity tells the two apart.
		if (it->second != entry.instance) {
			return PreflightFailure(attempt, error, size, "Original recovery image instance was replaced", true);
		}
	}
	const int materials = declManager->GetNumDecls(DECL_MATERIAL);
	for (const DefaultMaterialProof &proof : baseline.defaults) {
		const kaMaterial *material =
		    proof.index >= 0 && proof.index < materials ? declManager->MaterialByIndex(proof.index, false) : nullptr;
		// Tested before the general comparison, because a zero identity would otherwise be
		// reported as a changed material and would invalidate recovery.
		if (material != nullptr && material == proof.material && material->resourceIdentity == 0) {
			return PreflightFailure(attempt, error, size, "Material instance identity is exhausted");
		}
		// The null test comes first and the short-circuit protects the calls after it. The
		// material must still sit at the same index, be defaulted, and carry the same identity and
		// name.
		if (material == nullptr || material != proof.material || !material->IsDefaulted() ||
		    material->resourceIdentity != proof.instance || proof.name != material->GetName()) {
			return PreflightFailure(attempt, error, size, "Original default material identity changed", true);
		}
	}
	for (const MaterialSource &source : baseline.sources) {
		if (source.material != nullptr && source.material->resourceIdentity == 0) {
			return PreflightFailure(attempt, error, size, "Material instance identity is exhausted");
		}
		// SourceMatches compares the complete retained text as well as the identity, so a
		// declaration edited in place is caught too.
		if (!SourceMatches(source)) {
			return PreflightFailure(attempt, error, size, "Original recovery material source changed", true);
		}
	}
	return true;
}

// Step 6: the inventory as it stands before the restart.
bool BuildBaseline(Attempt &attempt, char *error, int size) {
	// Filled locally and handed to the attempt only at the end, so a failure on the way leaves
	// attempt.baseline null instead of half built.
	auto baseline = std::make_shared<Baseline>();
	const int imageCount = globalImages->NumImages();
	baseline->images.reserve(static_cast<size_t>(imageCount));
	std::unordered_set<const kaImage *> seen;
	seen.reserve(static_cast<size_t>(imageCount));
	for (int i = 0; i < imageCount; i++) {
		kaImage *image = globalImages->ImageByIndex(i);
		// insert reports false in second for a pointer already seen, so one image in two slots
		// refuses the restart, as does an empty slot.
		if (image == nullptr || !seen.insert(image).second) {
			return PreflightFailure(attempt, error, size, "Image policy inventory contains a missing or duplicate image");
		}
		if (image->instanceIdentity == 0) {
			return PreflightFailure(attempt, error, size, "Image instance identity is exhausted");
		}
		baseline->images.push_back({image, image->instanceIdentity, image->IsLoaded()});
	}

	// 64 bits wide, so adding an int length for the budget test cannot overflow.
	int64_t retainedTotal = 0;
	const int materials = declManager->GetNumDecls(DECL_MATERIAL);
	for (int index = 0; index < materials; index++) {
		const kaMaterial *material = declManager->MaterialByIndex(index, false);
		if (material == nullptr) {
			return PreflightFailure(attempt, error, size, "A parsed material has missing or over-budget retained source");
		}
		const declParseState_t parseState = material->GetState();
		const int length = material->GetTextLength();
		// A defaulted material has no source to compare later, so its proof is index, name and
		// instance identity. It skips the text budget and the keyword scan.
		if (parseState == DECL_STATE_DEFAULTED) {
			// A stub the declarations could not resolve defaults its material; it still names text
			// the restart cannot reparse from.
			std::string text;
			// The prefix "{ STUB:" is 7 characters long, hence the lower bound. A defaulted
			// material whose text is shorter, over budget or unreadable is not refused here and
			// still gets a proof.
			if (length >= 7 && length <= MAX_MATERIAL_TEXT && ReadRetainedText(*material, length, text) &&
			    kaStr::Icmpn(text.c_str(), "{ STUB:", 7) == 0) {
				return PreflightFailure(attempt, error, size, "A material has unresolved or malformed retained source");
			}
			// Tested before the push, so the list holds at most MAX_DEFAULT_MATERIAL_NAMES
			// entries.
			if (baseline->defaults.size() >= static_cast<size_t>(MAX_DEFAULT_MATERIAL_NAMES)) {
				return PreflightFailure(attempt, error, size, "Default material names exceed the checked budget");
			}
			if (material->resourceIdentity == 0) {
				return PreflightFailure(attempt, error, size, "Default material instance identity is exhausted");
			}
			DefaultMaterialProof proof;
			proof.material = material;
			proof.instance = material->resourceIdentity;
			proof.index = index;
			proof.name = material->GetName();
			baseline->defaults.push_back(std::move(proof));
			continue;
		}
		// Materials that are neither defaulted nor parsed add nothing to the baseline, and a later
		// comparison does not look at them.
		if (parseState != DECL_STATE_PARSED) {
			continue;
		}
		// An implicit material parsed its built-in text, which is made again from its name.
		if (material->IsImplicit() && length == 0) {
			continue;
		}
		// Both budgets are checked before the text is read, so an oversized length never leads to
		// an allocation. The total may reach MAX_RETAINED_TEXT exactly.
		if (length < 1 || length > MAX_MATERIAL_TEXT || retainedTotal + length > MAX_RETAINED_TEXT) {
			return PreflightFailure(attempt, error, size, "A parsed material has missing or over-budget retained source");
		}
		retainedTotal += length;
		MaterialSource source;
		if (!ReadRetainedText(*material, length, source.text) || kaStr::Icmpn(source.text.c_str(), "{ STUB:", 7) == 0) {
			return PreflightFailure(attempt, error, size, "A material has unresolved or malformed retained source");
		}
		if (material->resourceIdentity == 0) {
			return PreflightFailure(attempt, error, size, "Material instance identity is exhausted");
		}
		const SourceWords words = ScanSourceWords(source.text);
		// The keyword scan and the parsed stages each suffice to show program use. A material that
		// uses programs but is not quality-sensitive passes and is kept with reparse false.
		if (words.qualitySensitive && (words.usesPrograms || HasProgramStage(*material))) {
			return PreflightFailure(attempt, error, size,
			                        "A quality-sensitive material requires unsupported shader-program reconstruction");
		}
		source.material = material;
		source.resource = material->resourceIdentity;
		source.index = index;
		source.line = material->GetLineNum();
		source.defaulted = false;
		source.reparse = words.qualitySensitive;
		source.name = material->GetName();
		source.fileName = material->GetFileName();
		baseline->sources.push_back(std::move(source));
	}
	// From here a later Preflight that finds this baseline takes the comparing path.
	attempt.baseline = std::move(baseline);
	return true;
}

// Where each registered image sits, so that verifying every image stays linear; rebuilt when the
// registry grew or the remembered slot no longer holds the image.
bool ImageRegistered(Attempt &attempt, const kaImage *image) {
	if (globalImages == nullptr || image == nullptr) {
		return false;
	}
	// The remembered slot is confirmed against the manager on every hit, so an image that moved or
	// left is not accepted from a stale map.
	const auto hit = attempt.registeredImages.find(image);
	if (hit != attempt.registeredImages.end() && globalImages->ImageByIndex(hit->second) == image) {
		return true;
	}
	const int count = globalImages->NumImages();
	// With the count unchanged, an unknown image is answered without a rebuild, so repeated misses
	// do not each walk the registry. A known image whose slot changed falls through to the
	// rebuild.
	if (count == attempt.registeredImageCount && hit == attempt.registeredImages.end()) {
		return false;
	}
	attempt.registeredImages.clear();
	attempt.registeredImages.reserve(static_cast<size_t>(count));
	for (int i = 0; i < count; i++) {
		if (const kaImage *entry = globalImages->ImageByIndex(i)) {
			attempt.registeredImages.emplace(entry, i);
		}
	}
	attempt.registeredImageCount = count;
	return attempt.registeredImages.count(image) != 0;
}

} // namespace

bool Preflight(Attempt &attempt, char *error, int size) {
	// 1. Nothing may be loading while the inventory is read; a reduction reload's decodes would
	// publish into the images behind the restart's back.
	if (globalImages == nullptr || declManager == nullptr || globalImages->insideLevelLoad ||
	    globalImages->PendingReductionReloads() > 0 || declManager->GetInsideLoad()) {
		return PreflightFailure(attempt, error, size, "Image policy restart requires idle image/declaration loading");
	}
	// 2. The image-loader dependencies, retained for every later check.
	kaCVar *cvars[DEPENDENCY_COUNT] = {};
	// Values are collected locally first. If the fifth cvar is missing, the attempt has received
	// none of the four before it.
	kaStr values[DEPENDENCY_COUNT];
	for (int i = 0; i < DEPENDENCY_COUNT; i++) {
		cvars[i] = cvarSystem != nullptr ? cvarSystem->Find(dependencyNames[i]) : nullptr;
		if (cvars[i] == nullptr) {
			return PreflightFailure(attempt, error, size, "An image-loader dependency is unregistered");
		}
		const char *value = cvars[i]->GetString();
		if (value == nullptr || std::strlen(value) > static_cast<size_t>(MAX_DEPENDENCY_TEXT)) {
			return PreflightFailure(attempt, error, size, "An image-loader dependency exceeds its text budget");
		}
		values[i] = value;
	}
	for (int i = 0; i < DEPENDENCY_COUNT; i++) {
		attempt.dependencyCvars[i] = cvars[i];
		attempt.dependencyValues[i] = values[i];
	}
	// Set only once all the cvar and value pairs are stored, so the flag never stands for a
	// partial set.
	attempt.retainsDependencies = true;
	// 3. Packed declarations keep no text to reparse from.
	bool packedDecls = false;
	// Finds the cvar by name, so this test does not depend on its position in dependencyNames.
	for (int i = 0; i < DEPENDENCY_COUNT; i++) {
		packedDecls |= std::strcmp(dependencyNames[i], "com_SingleDeclFile") == 0 && cvars[i]->GetBool();
	}
	if (packedDecls) {
		return PreflightFailure(attempt, error, size,
		                        "Checked material reparse requires retained declarations outside packed-decl mode");
	}
	if (!Check(attempt, error, size, false)) {
		return false;
	}
	// 4. The counts every inventory is bounded by.
	if (globalImages->NumImages() > MAX_CHECKED_IMAGES ||
	    declManager->GetNumDecls(DECL_MATERIAL) > MAX_CHECKED_MATERIALS) {
		return PreflightFailure(attempt, error, size, "Image policy resource inventory exceeds the checked budget");
	}
	// 5 and 6: compare the shared baseline, or build one.
	if (attempt.baseline != nullptr) {
		if (!CompareSharedBaseline(attempt, *attempt.baseline, error, size)) {
			return false;
		}
	} else if (!BuildBaseline(attempt, error, size)) {
		return false;
	}
	if (!Check(attempt, error, size, false)) {
		return false;
	}
	// 7. Reloads upload into the current context.
	if (!GLimp_EnsureActiveContext("image policy preflight")) {
		return PreflightFailure(attempt, error, size, "Image policy requires the current GL context");
	}
	return Check(attempt, error, size, false);
}

bool VerifyImage(Attempt &attempt, const kaImage *image) {
	// Registration is tested by pointer alone, before any field of the image is read.
	if (!ImageRegistered(attempt, image)) {
		return RecordFailure(attempt, "An image identity disappeared during resource work");
	}
	const auto it = attempt.proofs.find(image);
	if (it == attempt.proofs.end()) {
		return RecordFailure(attempt, "An image has no completed allocation in the new renderer device");
	}
	const ImageProof &proof = it->second;
	// The proof must belong to this very instance, to the new renderer lifetime and to the image's
	// current storage. If the storage was allocated again after the proof, the generations differ
	// and the proof no longer counts.
	if (proof.instance != image->instanceIdentity || !image->IsLoaded() || !proof.allocated ||
	    proof.lifetime != attempt.newLifetimeGeneration || proof.allocationGeneration != image->storageGeneration) {
		return RecordFailure(attempt, "An image has no completed allocation in the new renderer device");
	}
	// An image that was already defaulted in its proof may stay so; only a fresh fallback to the
	// default counts as a failure.
	if (image->defaulted && !proof.defaulted) {
		return RecordFailure(attempt, "An image newly defaulted during checked resource reload");
	}
	// Generated, scratch and persistent images need only the allocation proof above. The per-level
	// upload masks are asked of the remaining images.
	if (image->generatorFunction != nullptr || image->isScratch || image->opts.persistent) {
		return true;
	}
	const int levels = image->opts.numLevels;
	const int type = image->opts.textureType;
	if (levels < 1 || levels > MAX_CHECKED_LEVELS || type < TT_2D || type > TT_2D_ARRAY) {
		return RecordFailure(attempt, "A file image has unsupported mip or layer metadata");
	}
	// One bit per mip level: 10 levels give (1 << 10) - 1 = 1023, bits 0 to 9. Extra bits in the
	// mask do no harm, a missing one fails the image.
	const uint32_t wanted = (1u << levels) - 1u;
	// A cube map has a mask for each of its 6 faces; the other accepted types use the first mask
	// alone.
	const int sides = type == TT_CUBIC ? 6 : 1;
	for (int side = 0; side < sides; side++) {
		if ((proof.uploadMasks[side] & wanted) != wanted) {
			return RecordFailure(attempt, "A file image has no complete upload for every mip and layer");
		}
	}
	return true;
}

bool VerifyMaterialImages(Attempt &attempt, const kaMaterial *material, bool requireRegistered) {
	// No material means nothing to verify, so this counts as success. Null entries in the
	// collected list are skipped likewise.
	if (material == nullptr) {
		return true;
	}
	kaList<kaImage *> images;
	material->CollectImages(images);
	if (images.Num() > MAX_MATERIAL_IMAGE_REFERENCES) {
		return RecordFailure(attempt, "Material image references exceed the checked budget");
	}
	for (int i = 0; i < images.Num(); i++) {
		const kaImage *image = images[i];
		if (image == nullptr) {
			continue;
		}
		// VerifyImage would also refuse an unregistered image, but testing here first records the
		// message that names the material reference. Check then runs again for each image, so a
		// long list stops at the first one where it fails.
		if (requireRegistered) {
			if (!ImageRegistered(attempt, image)) {
				return RecordFailure(attempt, "A material references an unregistered image");
			}
			if (!Check(attempt, nullptr, 0, true)) {
				return false;
			}
		}
		if (!VerifyImage(attempt, image)) {
			return false;
		}
	}
	return true;
}

bool SourceMatches(const MaterialSource &source) {
	if (declManager == nullptr || source.material == nullptr || source.index < 0 ||
	    source.index >= declManager->GetNumDecls(DECL_MATERIAL)) {
		return false;
	}
	const kaMaterial *material = declManager->MaterialByIndex(source.index, false);
	// The material must be the same object at the same index with the same identity, line, name
	// and file. A material that merely moved to another index does not match.
	if (material != source.material || material->resourceIdentity != source.resource ||
	    material->Index() != source.index || material->GetLineNum() != source.line ||
	    source.name != material->GetName() || source.fileName != material->GetFileName()) {
		return false;
	}
	const int length = material->GetTextLength();
	// Comparing lengths first avoids copying the text when it cannot match.
	if (length < 0 || static_cast<size_t>(length) != source.text.size()) {
		return false;
	}
	std::string text;
	return ReadRetainedText(*material, length, text) && text == source.text;
}

} // namespace velmor::imagePolicy
