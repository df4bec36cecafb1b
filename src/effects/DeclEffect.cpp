/*
 * Turns the text of an effect into a list of segment templates and derives summary values from
 * them. Parse empties the old list, appends the segments that pass their own Finish, and runs the
 * effect's Finish at the closing brace, which rebuilds flags, durations and size. The editing
 * operations change the same list without rebuilding those values, so Finish has to follow them.
 * Particle blocks are released explicitly before entries are dropped, and a separate snapshot
 * object supports comparing and reverting.
 */
#include "effects/DeclEffect.h"

#include "effects/EffectText.h"
#include "engine/common/Common.h"
#include "lib/text/Parser.h"

int moDeclEffect::parseDepth = 0;

namespace {

struct segmentTypeWord_t {
	const char *word;
	int type;
};

const segmentTypeWord_t segmentTypeWords[] = {
    {"effect", SEG_EFFECT}, {"emitter", SEG_EMITTER}, {"spawner", SEG_SPAWNER},
    {"trail", SEG_TRAIL},   {"sound", SEG_SOUND},     {"decal", SEG_DECAL},
    {"light", SEG_LIGHT},   {"delay", SEG_DELAY},     {"doubleVision", SEG_DOUBLEVISION},
    {"shake", SEG_SHAKE},   {"tunnel", SEG_TUNNEL},
};

// Matching ignores case. SEG_NONE tells Parse that the word opens no segment, and it then tries
// the word as one of the effect's own keys.
int SegmentTypeOf(const kaToken &token) {
	for (const segmentTypeWord_t &word : segmentTypeWords) {
		if (token.Icmp(word.word) == 0) {
			return word.type;
		}
	}
	return SEG_NONE;
}

// Counts the depth up for the lifetime of the object, so each return path in Parse brings it down
// again. An effect parsed while another is still being parsed sees a depth of 2.
struct ParseNesting {
	explicit ParseNesting(int &depth) : depth(depth) { depth++; }
	~ParseNesting() { depth--; }
	int &depth;
};

} // namespace

moDeclEffect::moDeclEffect() : segmentTemplates(16) {
	Init();
}

moDeclEffect::~moDeclEffect() {
	// A snapshot made by CreateEditorOriginal is a full effect with no snapshot of its own,
	// because CopyData does not copy that pointer. Deleting it therefore goes one level deep.
	DeleteEditorOriginal();
	moDeclEffect::FreeData();
	segmentTemplates.Clear();
}

bool moDeclEffect::SetDefaultText() {
	char generated[1024];
	// The newline after the comment matters: without it the braces of the default definition would
	// be part of the comment and Parse would find no opening brace.
	kaStr::snPrintf(generated, sizeof(generated), "effect %s // IMPLICITLY GENERATED\n%s", GetName(),
	                DefaultDefinition());
	SetText(generated);
	return true;
}

const char *moDeclEffect::DefaultDefinition() const {
	return "{\n}\n";
}

bool moDeclEffect::Parse(const char *text, const int textLength) {
	return Parse(text, textLength, false);
}

// The unnamed last argument has no effect; the shorter overload passes false for it. Returns true
// when the closing brace is reached, and that is also the one point where the derived values are
// computed.
bool moDeclEffect::Parse(const char *text, const int textLength, bool) {
	ParseNesting nesting(parseDepth);

	// A declaration can be parsed again, so the old segments and values go first; otherwise the
	// new segments would be appended to the old ones.
	FreeData();
	flags = 0;
	minDuration = 0.0f;
	maxDuration = 0.0f;
	cutOffDistance = 0.0f;
	size = 512.0f;

	kaParser parser(DECL_LEXER_FLAGS);
	if (text == nullptr || textLength <= 0 || !parser.LoadMemory(text, textLength, GetFileName())) {
		common->Warning("^4VUZ:^1 Expected '{' in effect '%s' (file: %s, line: %d)", GetName(), GetFileName(), 0);
		return false;
	}
	// Skips the type word and the name in front of the body, as in the text SetDefaultText builds.
	if (!parser.SkipUntilString("{")) {
		parser.Warning("^4VUZ:^1 Expected '{' in effect '%s'", GetName());
		return false;
	}

	kaToken token;
	while (true) {
		if (!parser.ReadToken(&token)) {
			parser.Warning("^4VUZ:^1 Unexpected end of effect '%s'", GetName());
			return false;
		}
		if (token == "}") {
			Finish();
			return true;
		}

		const int type = SegmentTypeOf(token);
		if (type != SEG_NONE) {
			moSegmentTemplate segment;
			segment.Init(nullptr);
			segment.flags |= STFLAG_ENABLED;
			segment.Init(this);
			segment.Parse(this, type, &parser);
			// A segment enters the list only if its own Finish accepts it. The entry then takes
			// over the particle's blocks, so the local copy must not purge them on this path.
			if (segment.Finish(this)) {
				segmentTemplates.Append(segment);
			} else {
				// A rejected segment's particle owns its blocks alone.
				segment.particleTemplate.Purge();
			}
		} else if (token.Icmp("cutOffDistance") == 0) {
			// Reading into a local keeps the default when the number is missing or not finite.
			float value;
			if (VUZ_ParseFiniteNumbers(&parser, "cutOffDistance", 1, &value)) {
				cutOffDistance = value;
			}
		} else if (token.Icmp("size") == 0) {
			float value;
			if (VUZ_ParseFiniteNumbers(&parser, "size", 1, &value)) {
				size = value;
			}
		} else {
			common->Warning("^4VUZ:^1 Invalid segment type '%s' (file: %s, line: %d)\n",
			                VUZ_QuotedWord(token.c_str()).c_str(), GetFileName(), parser.GetCurrentLine());
			// Only a section that opens here is skipped: a closing "}" right after the word still
			// ends the effect.
			kaToken next;
			if (parser.ReadToken(&next)) {
				parser.UnreadToken(&next);
				if (next == "{") {
					parser.SkipBracedSection(true);
				}
			}
		}
	}
}

// Blocks and trace models are released while the entries can still be reached; after Clear there
// is nothing left to walk.
void moDeclEffect::FreeData() {
	for (int i = 0; i < segmentTemplates.Num(); i++) {
		segmentTemplates[i].particleTemplate.Purge();
		segmentTemplates[i].particleTemplate.PurgeTraceModel();
	}
	segmentTemplates.Clear();
}

size_t moDeclEffect::Size() const {
	// Counts the slots the list has allocated, including unused ones, but not the memory its
	// segments point to.
	return sizeof(moDeclEffect) + sizeof(moSegmentTemplate) * static_cast<size_t>(segmentTemplates.NumAllocated());
}

// Overwrites the snapshot pointer and clears the list without releasing anything. On an effect
// already in use, DeleteEditorOriginal and FreeData have to come first.
void moDeclEffect::Init() {
	editorOriginal = nullptr;
	flags = 0;
	playCount = 0;
	loopCount = 0;
	minDuration = 0.0f;
	maxDuration = 0.0f;
	cutOffDistance = 0.0f;
	size = 512.0f;
	segmentTemplates.Clear();
}

// Can be run repeatedly, since whatever it accumulates is reset first. With a sound segment and
// one with physics the flags become 0x1 | 0x80 = 0x81, or 0x89 if ETFLAG_KEPT was set before.
void moDeclEffect::Finish() {
	flags &= ETFLAG_KEPT;
	minDuration = 0.0f;
	maxDuration = 0.0f;

	for (int i = 0; i < segmentTemplates.Num(); i++) {
		moSegmentTemplate &segment = segmentTemplates[i];
		// Comes before the tests below so that they see the segment's finished flags and particle
		// data.
		segment.Finish(this);

		if (segment.segmentType == SEG_SOUND) {
			flags |= ETFLAG_HAS_SOUND;
		}
		if (segment.HasParticles() && segment.particleTemplate.UsesEndOrigin()) {
			flags |= ETFLAG_USES_ENDORIGIN;
		}
		if ((segment.flags & STFLAG_ATTENUATE_EMITTER) != 0) {
			flags |= ETFLAG_ATTENUATES;
		}
		if ((segment.flags & STFLAG_USEMATCOLOR) != 0) {
			flags |= ETFLAG_USES_MATERIAL_COLOR;
		}
		if ((segment.flags & STFLAG_ORIENTATE_IDENTITY) != 0) {
			flags |= ETFLAG_ORIENTATE_IDENTITY;
		}
		if ((segment.HasParticles() && (segment.particleTemplate.GetFlags() & PTFLAG_HAS_PHYSICS) != 0) ||
		    (segment.flags & STFLAG_HASPHYSICS) != 0) {
			flags |= ETFLAG_HAS_PHYSICS;
		}

		segment.EvaluateTrailSegment(this);
		segment.SetMinDuration(this);
		segment.SetMaxDuration(this);
	}

	size = CalculateBounds();
}

// Takes the largest segment bound, not the sum, and rounds it up. Starting from zero means an
// effect without segments passes 0 to the rounding.
float moDeclEffect::CalculateBounds() {
	float largest = 0.0f;
	for (int i = 0; i < segmentTemplates.Num(); i++) {
		const float bound = segmentTemplates[i].CalculateBounds();
		if (bound > largest) {
			largest = bound;
		}
	}
	return VUZ_RoundUpBound(largest);
}

float moDeclEffect::EvaluateCost(int count, int segment) const {
	if (segment == -1) {
		float cost = 0.0f;
		for (int i = 0; i < segmentTemplates.Num(); i++) {
			cost += segmentTemplates[i].EvaluateCost(count);
		}
		return cost;
	}
	if (segment >= 0 && segment < segmentTemplates.Num()) {
		return segmentTemplates[segment].EvaluateCost(count);
	}
	return 0.0f;
}

// Only ever raises the value: calls with 2, 5 and 3 after a reset leave 5. That is why Finish
// zeroes both durations before visiting the segments, and a shorter duration after an edit appears
// only once Finish has run again.
void moDeclEffect::SetMinDuration(float d) {
	if (d > minDuration) {
		minDuration = d;
	}
}

void moDeclEffect::SetMaxDuration(float d) {
	if (d > maxDuration) {
		maxDuration = d;
	}
}

int moDeclEffect::AddSegment(const moSegmentTemplate &segment) {
	// The source may be one of ours, and growing moves the list.
	const moSegmentTemplate source = segment;
	moSegmentTemplate &slot = segmentTemplates.Alloc();
	slot.Duplicate(source);
	// Set after Duplicate because the source may belong to another effect, as it does in CopyData.
	slot.declEffect = this;
	return segmentTemplates.Num() - 1;
}

void moDeclEffect::DeleteSegment(int index) {
	if (index < 0 || index >= segmentTemplates.Num()) {
		return;
	}
	// The removed segment's particle owns its blocks alone; the shift below only copies pointers.
	segmentTemplates[index].particleTemplate.Purge();
	// Later segments move down by one: after deleting index 1 of four, the old index 2 is found at
	// 1. Indices and pointers held by callers are stale from here on.
	segmentTemplates.RemoveIndex(index);
}

moSegmentTemplate *moDeclEffect::GetSegmentTemplate(const char *name) {
	return const_cast<moSegmentTemplate *>(static_cast<const moDeclEffect *>(this)->GetSegmentTemplate(name));
}

const moSegmentTemplate *moDeclEffect::GetSegmentTemplate(const char *name) const {
	if (name == nullptr) {
		return nullptr;
	}
	// Searching backwards makes the last duplicate win, whereas GetTrailSegmentIndex searches
	// forwards. With segments named a, b and A, looking up "a" gives index 2 here and 0 there.
	for (int i = segmentTemplates.Num() - 1; i >= 0; i--) {
		if (segmentTemplates[i].name.Icmp(name) == 0) {
			return &segmentTemplates[i];
		}
	}
	return nullptr;
}

int moDeclEffect::GetTrailSegmentIndex(const kaStr &name) {
	for (int i = 0; i < segmentTemplates.Num(); i++) {
		if (segmentTemplates[i].name.Icmp(name.c_str()) == 0) {
			return i;
		}
	}
	common->Warning("^4VUZ:^1 Unable to find segment '%s'\n", VUZ_QuotedWord(name.c_str()).c_str());
	return -1;
}

// Segments are compared position by position, so the same segments in another order count as
// different. Cut-off distance, size, flags and durations take no part.
bool moDeclEffect::Compare(const moDeclEffect &other) const {
	if (segmentTemplates.Num() != other.segmentTemplates.Num()) {
		return false;
	}
	for (int i = 0; i < segmentTemplates.Num(); i++) {
		if (!segmentTemplates[i].Compare(other.segmentTemplates[i])) {
			return false;
		}
	}
	return true;
}

bool moDeclEffect::CompareToEditorOriginal() const {
	return editorOriginal != nullptr && Compare(*editorOriginal);
}

void moDeclEffect::CopyData(const moDeclEffect &other) {
	// Without this test FreeData would empty the source before it is copied.
	if (&other == this) {
		return;
	}
	const int keptPlays = playCount;
	const int keptLoops = loopCount;
	FreeData();
	// The derived values are copied as they stand and Finish is not run, so a source edited since
	// its last Finish passes on outdated ones.
	flags = other.flags;
	minDuration = other.minDuration;
	maxDuration = other.maxDuration;
	cutOffDistance = other.cutOffDistance;
	size = other.size;
	for (int i = 0; i < other.segmentTemplates.Num(); i++) {
		AddSegment(other.segmentTemplates[i]);
	}
	playCount = keptPlays;
	loopCount = keptLoops;
}

// The kaDecl part is not assigned, so the target remains the same declaration and takes over just
// the effect's content.
moDeclEffect &moDeclEffect::operator=(const moDeclEffect &other) {
	CopyData(other);
	return *this;
}

void moDeclEffect::CreateEditorOriginal() {
	DeleteEditorOriginal();
	moDeclEffect *snapshot = new moDeclEffect;
	*snapshot = *this;
	editorOriginal = snapshot;
}

void moDeclEffect::RevertToEditorOriginal() {
	if (editorOriginal == nullptr) {
		return;
	}
	// The copy must finish before the snapshot is renewed, since CreateEditorOriginal deletes the
	// object being copied from. Without a snapshot the revert does nothing.
	CopyData(*editorOriginal);
	CreateEditorOriginal();
}

void moDeclEffect::DeleteEditorOriginal() {
	delete editorOriginal;
	editorOriginal = nullptr;
}

kaDecl *velMor_AllocIntegratedVUZDeclEffect() {
	return new moDeclEffect;
}

// A null declaration gives false, because dynamic_cast passes null through.
bool velMor_IsIntegratedVUZDeclEffect(const kaDecl *decl) {
	return dynamic_cast<const moDeclEffect *>(decl) != nullptr;
}
