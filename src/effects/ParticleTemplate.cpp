/*
 * Reads a particle template from effect text and derives the values that spawning and culling
 * estimates use. Parse walks the keywords, hands the nested blocks to the start, end, motion,
 * impact and timeout parsers, and calls Finish at the closing brace. Domains, envelopes, trail and
 * electricity settings are pointers that begin at shared static blocks and are replaced by owned
 * ones when the text gives values; isStatic tells the two apart wherever a block is freed or
 * copied. Init must come before Parse, and SetParameterCounts before any size or rotate value is
 * read.
 */
#include "effects/ParticleTemplate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdarg>
#include <cstdio>

#include "effects/DeclEffect.h"
#include "effects/EffectText.h"
#include "effects/EffectsManager.h"
#include "effects/GameServices.h"
#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclEntityDef.h"
#include "engine/decls/DeclManager.h"
#include "engine/decls/DeclTable.h"
#include "lib/geometry/Bounds.h"
#include "lib/math/Random.h"
#include "lib/text/Parser.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/models/Model.h"
#include "renderer/models/ModelManager.h"
#include "lib/math/MathNames.h"

bool moParticleTemplate::sInited = false;
moTrailInfo moParticleTemplate::sTrailInfo;
moElectricityInfo moParticleTemplate::sElectricityInfo;
moEnvParms moParticleTemplate::sDefaultEnvelope;
moEnvParms moParticleTemplate::sEmptyEnvelope;
// Shared domains for fields the text does not set. The spawn type alone holds their meaning:
// SPF_ONE_3 is shape 1 x 4 + 3 components = 7, and its corners stay zero.
moParticleParms moParticleTemplate::sSPF_NONE_0;
moParticleParms moParticleTemplate::sSPF_NONE_1;
moParticleParms moParticleTemplate::sSPF_NONE_3;
moParticleParms moParticleTemplate::sSPF_ONE_1;
moParticleParms moParticleTemplate::sSPF_ONE_2;
moParticleParms moParticleTemplate::sSPF_ONE_3;

namespace {

const char *const MOTION_BLUR_MATERIAL = "gfx/effects/particles_shapes/motionblur";
// Also the floor for tiling and for the lifetime EvaluateSimplePosition divides by.
const float MIN_PARTICLE_DURATION = 0.002f;
const float MAX_PARTICLE_DURATION = 60.0f;
const float MAX_TILING = 1024.0f;
const int MAX_TRAIL_COUNT = 2500;
const int MAX_PARTICLE_WARNING = 4096;

// Sets each member, so that a block on the stack or in static storage holds no leftovers before
// values are read into it.
void ClearParms(moParticleParms &p, int spawnType, unsigned char isStatic) {
	p.spawnType = static_cast<unsigned char>(spawnType);
	p.flags = 0;
	p.isStatic = isStatic;
	p.range = 0.0f;
	p.model = nullptr;
	p.mins.Zero();
	p.maxs.Zero();
}

// Puts the smaller value first: (3, 1) becomes (1, 3). An equal pair is swapped with no visible
// effect.
void OrderParticlePair(kaVec2 &pair) {
	if (!(pair.x < pair.y)) {
		const float swap = pair.x;
		pair.x = pair.y;
		pair.y = swap;
	}
}

bool FiniteValues(const float *v, int count) {
	for (int i = 0; i < count; i++) {
		if (!std::isfinite(v[i])) {
			return false;
		}
	}
	return true;
}

// A result that overflowed to infinity (or NaN) becomes the library's large finite stand-in: too
// large a bound only keeps an effect from being culled, too small a one culls what is on screen.
float FiniteBound(float bound) {
	return std::isfinite(bound) ? bound : kaMath::INFINITY;
}

enum numberRead_t { NUMBERS_OK, NUMBERS_BAD, NUMBERS_ENDED };

// count numbers separated by ","; a missing comma is reported and the values still read. A word
// that is not a number is left unread.
numberRead_t ReadNumbers(kaParser *parser, int count, float *out, kaStr *last = nullptr) {
	// Values go to out as they are read, so a failure can leave it partly filled: "1, x" with
	// count 2 stores 1, leaves x unread and gives NUMBERS_BAD. Callers therefore read into a
	// temporary and copy it only on success. A count of 0 reads nothing and succeeds.
	kaToken token;
	for (int i = 0; i < count; i++) {
		if (i > 0) {
			if (!parser->ReadToken(&token)) {
				return NUMBERS_ENDED;
			}
			if (token != ",") {
				parser->Warning("expected ',', found '%s'", VUZ_QuotedWord(token.c_str()).c_str());
				parser->UnreadToken(&token);
			}
		}
		if (!parser->ReadToken(&token)) {
			return NUMBERS_ENDED;
		}
		// The minus sign can come as a token of its own, so it is remembered here and applied to
		// the number that follows.
		bool negative = false;
		if (token.type == TOKEN_PUNCTUATION && token == "-") {
			negative = true;
			if (!parser->ReadToken(&token)) {
				return NUMBERS_ENDED;
			}
		}
		if (token.type != TOKEN_NUMBER) {
			parser->Warning("expected float value, found '%s'", VUZ_QuotedWord(token.c_str()).c_str());
			parser->UnreadToken(&token);
			return NUMBERS_BAD;
		}
		const float value = static_cast<float>(token.GetDoubleValue());
		out[i] = negative ? -value : value;
		// Keeps the last number read, for callers that quote it in a warning about what came next.
		if (last != nullptr) {
			*last = token;
		}
	}
	return NUMBERS_OK;
}

// What a keyword's numbers give: stored only when all are read and finite; a value that is not
// finite is warned about and the field takes its default. False when the text ends.
bool ReadKeywordNumbers(kaParser *parser, moDeclEffect *effect, const kaToken &keyword, int count, float *field,
                        const float *defaults, bool *stored = nullptr) {
	if (stored != nullptr) {
		*stored = false;
	}
	// Room for three values, so count must not exceed 3. The field stays untouched until the whole
	// set is known to be good.
	float values[3] = {0.0f, 0.0f, 0.0f};
	const numberRead_t read = ReadNumbers(parser, count, values);
	if (read == NUMBERS_ENDED) {
		return false;
	}
	// Not the end of the text, so parsing goes on with the unread word and the field keeps its
	// earlier value.
	if (read == NUMBERS_BAD) {
		return true;
	}
	if (!FiniteValues(values, count)) {
		VUZ_ParticleWarning(parser, effect, "Non-finite value for particle parameter '%s'", keyword.c_str());
		for (int i = 0; i < count; i++) {
			field[i] = defaults[i];
		}
		return true;
	}
	for (int i = 0; i < count; i++) {
		field[i] = values[i];
	}
	if (stored != nullptr) {
		*stored = true;
	}
	return true;
}

// Skips a braced section that opens at the next token; anything else is left to be read.
void SkipNextBracedSection(kaParser *parser) {
	// The token is put back before it is tested, so a skip starts at the brace itself and any
	// other word stays for the caller's loop.
	kaToken next;
	if (parser->ReadToken(&next)) {
		parser->UnreadToken(&next);
		if (next == "{") {
			parser->SkipBracedSection(true);
		}
	}
}

// The model of that name, or "_default" with a warning when it has nothing to spawn on.
kaRenderModel *FindSurfaceModel(kaParser *parser, moDeclEffect *effect, const char *name) {
	// The fallback is returned without a look at its surfaces, and the result is null when there
	// is no model manager; code that uses the model has to test for both, as Finish does.
	kaRenderModel *found = renderModelManager != nullptr ? renderModelManager->FindModel(name) : nullptr;
	if (found == nullptr || found->NumSurfaces() <= 0) {
		VUZ_ParticleWarning(parser, effect, "No surfaces defined in model '%s'", VUZ_QuotedWord(name).c_str());
		found = renderModelManager != nullptr ? renderModelManager->FindModel("_default") : nullptr;
	}
	return found;
}

// Looking an effect up may parse it, and that effect may name further ones, so the depth limit
// stops chains and loops of effects. Null comes back when the limit is reached, when there is no
// declaration manager or when the declaration is of another kind. The caller stores that null in
// its list, and the code that plays impact and timeout effects tests for it.
const moDeclEffect *EffectNamed(kaParser *parser, const kaToken &name) {
	if (moDeclEffect::ParseDepth() >= MAX_EFFECT_PARSE_DEPTH) {
		common->Warning("^4VUZ:^1 Effects nest more than %d deep: '%s' is not added (file: %s, line: %d)",
		                MAX_EFFECT_PARSE_DEPTH, VUZ_QuotedWord(name.c_str()).c_str(), parser->GetCurrentFileName(),
		                parser->GetCurrentLine());
		return nullptr;
	}
	if (declManager == nullptr) {
		return nullptr;
	}
	const kaDecl *found = declManager->FindEffect(name.c_str(), true);
	// The kind is checked before the cast, as a static_cast would accept another declaration class
	// without complaint.
	return velMor_IsIntegratedVUZDeclEffect(found) ? static_cast<const moDeclEffect *>(found) : nullptr;
}

} // namespace

void VUZ_ParticleWarning(const kaParser *parser, const moDeclEffect *effect, const char *format, ...) {
	char message[MAX_PARTICLE_WARNING];
	va_list ap;
	va_start(ap, format);
	std::vsnprintf(message, sizeof(message), format, ap);
	va_end(ap);
	const char *file = parser != nullptr ? parser->GetCurrentFileName() : "";
	const int line = parser != nullptr ? parser->GetCurrentLine() : 0;
	if (effect != nullptr) {
		common->Warning("^4VUZ:^1 %s in '%s' (file: %s, line: %d)", message, effect->GetName(), file, line);
	} else {
		common->Warning("^4VUZ:^1 %s (file: %s, line: %d)", message, file, line);
	}
}

// Frees a domain unless it is shared or already freed through another field, and clears the field
// in each case. If size and endSize point at one block, the first call deletes and lists it and
// the second only clears the pointer. The caller starts releasedCount at 0, keeps the list for one
// pass over the fields and gives it PARTICLE_PARM_FIELDS entries, which is enough as one field
// adds at most one.
void VUZ_DeleteOwnedParm(moParticleParms *&field, moParticleParms **released, int &releasedCount) {
	// The list first: a block already released must not be read again.
	bool already = false;
	for (int i = 0; i < releasedCount; i++) {
		already = already || released[i] == field;
	}
	if (field != nullptr && !already && !field->IsStatic()) {
		delete field;
		if (releasedCount < PARTICLE_PARM_FIELDS) {
			released[releasedCount++] = field;
		}
	}
	field = nullptr;
}

// The envelope counterpart of VUZ_DeleteOwnedParm, with the same rules and a list of
// PARTICLE_ENV_FIELDS entries.
void VUZ_DeleteOwnedEnv(moEnvParms *&field, moEnvParms **released, int &releasedCount) {
	// The list first: a block already released must not be read again.
	bool already = false;
	for (int i = 0; i < releasedCount; i++) {
		already = already || released[i] == field;
	}
	if (field != nullptr && !already && !field->IsStatic()) {
		delete field;
		if (releasedCount < PARTICLE_ENV_FIELDS) {
			released[releasedCount++] = field;
		}
	}
	field = nullptr;
}

/*
==============================================================
	Shared defaults
==============================================================
*/

void moParticleTemplate::InitStatic() {
	// Each Init comes through here, so the work is done once and repeated only after
	// ShutdownStatic has cleared the flag.
	if (sInited) {
		return;
	}
	sInited = true;

	sTrailInfo.trailType = TRAIL_NONE;
	// Marks the block as shared: AllocTrail copies it before a write and Purge does not delete it.
	sTrailInfo.isStatic = 1;
	sTrailInfo.trailTypeName = "";
	sTrailInfo.trailMaterialName = MOTION_BLUR_MATERIAL;
	sTrailInfo.trailMaterial = nullptr;
	sTrailInfo.trailTime.Set(0.0f, 0.0f);
	sTrailInfo.trailCount.Set(0.0f, 0.0f);
	sTrailInfo.trailScale = 0.0f;

	sElectricityInfo.numForks = 0;
	sElectricityInfo.isStatic = 1;
	sElectricityInfo.forkMins.Set(-20.0f, -20.0f, -20.0f);
	sElectricityInfo.forkMaxs.Set(20.0f, 20.0f, 20.0f);
	sElectricityInfo.jitterSize.Set(3.0f, 7.0f, 7.0f);
	sElectricityInfo.jitterRate = 0.0f;
	sElectricityInfo.jitterTableName = "halfsintable";
	sElectricityInfo.jitterTable = nullptr;

	sDefaultEnvelope.Init();
	sDefaultEnvelope.isStatic = 1;
	// Stands for "no envelope given" and gets no default type, unlike sDefaultEnvelope.
	// ParseEndParms compares against its address to see whether a field still needs the default
	// one.
	sEmptyEnvelope.Init();
	sEmptyEnvelope.isStatic = 1;
	RefreshStaticTables();

	ClearParms(sSPF_NONE_0, SPF_NONE_0, 1);
	ClearParms(sSPF_NONE_1, SPF_NONE_1, 1);
	ClearParms(sSPF_NONE_3, SPF_NONE_3, 1);
	ClearParms(sSPF_ONE_1, SPF_ONE_1, 1);
	ClearParms(sSPF_ONE_2, SPF_ONE_2, 1);
	ClearParms(sSPF_ONE_3, SPF_ONE_3, 1);
}

void moParticleTemplate::RefreshStaticTables() {
	// Without a declaration manager the tables cannot be looked up, so they stay as they are until
	// Parse calls this again.
	if (declManager == nullptr) {
		return;
	}
	// Cleared first, so that SetDefaultType does not start from a table that belonged to an
	// earlier manager.
	sDefaultEnvelope.table = nullptr;
	sDefaultEnvelope.SetDefaultType();
	sElectricityInfo.jitterTable =
	    static_cast<const kaDeclTable *>(declManager->FindType(DECL_TABLE, "halfsintable", false));
}

void moParticleTemplate::ShutdownStatic() {
	// Without this test a second shutdown, or one without an Init, would go over the shared blocks
	// again. Clearing sInited lets a later Init fill them afresh.
	if (!sInited) {
		return;
	}
	sInited = false;
	sTrailInfo.trailTypeName.Empty();
	sTrailInfo.trailMaterialName.Empty();
	sTrailInfo.trailMaterial = nullptr;
	sTrailInfo.trailTime.Set(0.0f, 0.0f);
	sTrailInfo.trailCount.Set(0.0f, 0.0f);
	sTrailInfo.trailScale = 0.0f;
	sElectricityInfo.numForks = 0;
	sElectricityInfo.forkMins.Zero();
	sElectricityInfo.forkMaxs.Zero();
	sElectricityInfo.jitterSize.Zero();
	sElectricityInfo.jitterRate = 0.0f;
	sElectricityInfo.jitterTableName.Empty();
	sElectricityInfo.jitterTable = nullptr;
	sDefaultEnvelope.Init();
	sEmptyEnvelope.Init();
	for (moParticleParms *p : {&sSPF_NONE_0, &sSPF_NONE_1, &sSPF_NONE_3, &sSPF_ONE_1, &sSPF_ONE_2, &sSPF_ONE_3}) {
		p->isStatic = 0;
		p->model = nullptr;
	}
}

/*
==============================================================
	Fields
==============================================================
*/

moParticleParms **moParticleTemplate::ParmField(int index) {
	// Gives loops one order over the domain fields, used to free, copy, compare and reset them.
	// DefaultParm relies on the same positions, so a field put in the middle means renumbering its
	// cases. index is not checked and must lie between 0 and PARTICLE_PARM_FIELDS - 1.
	moParticleParms **fields[PARTICLE_PARM_FIELDS] = {
	    &position, &direction, &velocity, &acceleration, &friction, &tint,      &fade,
	    &size,     &rotate,    &angle,    &offset,       &length,   &windStrength, &endTint,
	    &endFade,  &endSize,   &endRotate, &endAngle,    &endOffset, &endLength,
	};
	return fields[index];
}

moEnvParms **moParticleTemplate::EnvField(int index) {
	// The same for envelopes. The order is its own: entry 2 is the size envelope here, while size
	// is entry 7 of ParmField.
	moEnvParms **fields[PARTICLE_ENV_FIELDS] = {
	    &tintEnvelope,  &fadeEnvelope,   &sizeEnvelope,   &rotateEnvelope,
	    &angleEnvelope, &offsetEnvelope, &lengthEnvelope,
	};
	return fields[index];
}

namespace {

// The Init default of each domain field, in the order of ParmField.
moParticleParms *DefaultParm(int index) {
	// By position these are tint (5), size (7) and endSize (15) with three ones, fade (6) with a
	// single one, and windStrength (12) and endFade (14) with a single zero. The rest start as
	// three zeros.
	switch (index) {
	case 5:
	case 7:
	case 15:
		return &moParticleTemplate::sSPF_ONE_3;
	case 6:
		return &moParticleTemplate::sSPF_ONE_1;
	case 12:
	case 14:
		return &moParticleTemplate::sSPF_NONE_1;
	default:
		return &moParticleTemplate::sSPF_NONE_3;
	}
}

} // namespace

// Points each owned-or-shared field at its shared block without freeing what it held, so it is
// meant for a fresh or purged template. No domain is allocated here, which keeps a template cheap
// until the text gives it values.
void moParticleTemplate::Init() {
	InitStatic();
	flags = PTFLAG_INIT;
	// -1 means no trace model; PurgeTraceModel returns to the same value.
	traceModelIndex = -1;
	kind = PTYPE_NONE;
	material = declManager != nullptr ? declManager->FindMaterial("_default", true) : nullptr;
	model = renderModelManager != nullptr ? renderModelManager->FindModel("_default") : nullptr;
	entityDefName = "";
	gravity.Set(0.0f, 0.0f);
	duration.Set(MIN_PARTICLE_DURATION, MIN_PARTICLE_DURATION);
	centre.Zero();
	tiling = 8.0f;
	bounce = 0.0f;
	physicsDistance = 0.0f;
	windDeviationAngle = 0.0f;
	// A plain quad: four corners and two triangles. Finish replaces the counts for kinds that draw
	// something else.
	vertexCount = 4;
	indexCount = 6;
	trailRepeat = 1;
	sizeCount = 2;
	rotateCount = 1;
	numFrames = 0;
	trailInfo = &sTrailInfo;
	electricityInfo = &sElectricityInfo;
	for (int i = 0; i < PARTICLE_PARM_FIELDS; i++) {
		*ParmField(i) = DefaultParm(i);
	}
	for (int i = 0; i < PARTICLE_ENV_FIELDS; i++) {
		*EnvField(i) = &sEmptyEnvelope;
	}
	numImpactEffects = 0;
	numTimeoutEffects = 0;
	for (int i = 0; i < MAX_PARTICLE_EFFECTS; i++) {
		impactEffects[i] = nullptr;
		timeoutEffects[i] = nullptr;
	}
}

// Sets how many numbers size and rotate take for the particle's kind, and puts matching defaults
// in their start and end fields. The start, end and motion parsers use these counts: "size { point
// 4, 8 }" is complete for a sprite, while a model needs three numbers. It must run before those
// blocks are parsed, because size and rotate values read earlier would be dropped here.
void moParticleTemplate::SetParameterCounts() {
	moParticleParms *sizeDefault = nullptr;
	moParticleParms *rotateDefault = nullptr;
	switch (kind) {
	case PTYPE_SPRITE:
	case PTYPE_DECAL:
		sizeCount = 2;
		sizeDefault = &sSPF_ONE_2;
		rotateCount = 1;
		rotateDefault = &sSPF_NONE_1;
		break;
	case PTYPE_ORIENTED:
		sizeCount = 2;
		sizeDefault = &sSPF_ONE_2;
		rotateCount = 3;
		rotateDefault = &sSPF_NONE_3;
		break;
	case PTYPE_MODEL:
		sizeCount = 3;
		sizeDefault = &sSPF_ONE_3;
		rotateCount = 3;
		rotateDefault = &sSPF_NONE_3;
		break;
	case PTYPE_LIGHT:
		sizeCount = 3;
		sizeDefault = &sSPF_ONE_3;
		rotateCount = 0;
		rotateDefault = &sSPF_NONE_0;
		break;
	case PTYPE_DEBRIS:
		sizeCount = 0;
		sizeDefault = &sSPF_ONE_3;
		rotateCount = 3;
		rotateDefault = &sSPF_NONE_3;
		break;
	case PTYPE_LINE:
	case PTYPE_ELECTRICITY:
	case PTYPE_LINKED:
	case PTYPE_ORIENTEDLINKED:
		sizeCount = 1;
		sizeDefault = &sSPF_ONE_1;
		rotateCount = 0;
		rotateDefault = &sSPF_NONE_0;
		break;
	// A kind not listed above keeps the counts and domains it has.
	default:
		return;
	}
	AssignParm(size, sizeDefault);
	AssignParm(endSize, sizeDefault);
	AssignParm(rotate, rotateDefault);
	AssignParm(endRotate, rotateDefault);
}

// Takes over block and deletes the old one if this template owned it. The test for the same block
// matters: without it, assigning a field its own value would free the block and keep a dangling
// pointer.
void moParticleTemplate::AssignParm(moParticleParms *&field, moParticleParms *block) {
	if (field != block && field != nullptr && !field->IsStatic()) {
		delete field;
	}
	field = block;
}

// As AssignParm, for an envelope.
void moParticleTemplate::AssignEnv(moEnvParms *&field, moEnvParms *block) {
	if (field != block && field != nullptr && !field->IsStatic()) {
		delete field;
	}
	field = block;
}

// Copy on first write. Trail keywords call this before they store anything, since writing through
// the shared pointer would change the defaults of each template that uses them. Once the template
// has its own block, further calls change nothing, so several keywords add to the same copy.
void moParticleTemplate::AllocTrail() {
	if (trailInfo == nullptr || trailInfo == &sTrailInfo || trailInfo->isStatic) {
		trailInfo = new moTrailInfo(sTrailInfo);
		trailInfo->isStatic = 0;
	}
}

// The copy starts from the shared defaults, so text that gives only jitterRate still gets a
// jitterSize of (3, 7, 7).
void moParticleTemplate::AllocElectricityInfo() {
	if (electricityInfo == nullptr || electricityInfo == &sElectricityInfo || electricityInfo->isStatic) {
		electricityInfo = new moElectricityInfo(sElectricityInfo);
		electricityInfo->isStatic = 0;
	}
}

// Frees what the template owns and points those fields back at the shared blocks, which leaves it
// usable and makes a second call harmless. Effects are only forgotten, as they belong to the
// declaration manager. Flags, counts and plain numbers are not reset; that is left to Init.
void moParticleTemplate::Purge() {
	PurgeTraceModel();
	moParticleParms *releasedParms[PARTICLE_PARM_FIELDS];
	int parmCount = 0;
	for (int i = 0; i < PARTICLE_PARM_FIELDS; i++) {
		VUZ_DeleteOwnedParm(*ParmField(i), releasedParms, parmCount);
		*ParmField(i) = DefaultParm(i);
	}
	moEnvParms *releasedEnvs[PARTICLE_ENV_FIELDS];
	int envCount = 0;
	for (int i = 0; i < PARTICLE_ENV_FIELDS; i++) {
		VUZ_DeleteOwnedEnv(*EnvField(i), releasedEnvs, envCount);
		*EnvField(i) = &sEmptyEnvelope;
	}
	if (trailInfo != nullptr && !trailInfo->isStatic) {
		delete trailInfo;
	}
	trailInfo = &sTrailInfo;
	if (electricityInfo != nullptr && !electricityInfo->isStatic) {
		delete electricityInfo;
	}
	electricityInfo = &sElectricityInfo;
	numImpactEffects = 0;
	numTimeoutEffects = 0;
	for (int i = 0; i < MAX_PARTICLE_EFFECTS; i++) {
		impactEffects[i] = nullptr;
		timeoutEffects[i] = nullptr;
	}
}

void moParticleTemplate::PurgeTraceModel() {
	// The index is set back to -1 after the release, so a repeated call cannot free the slot
	// twice.
	if (traceModelIndex != -1) {
		vuz->FreeTraceModel(traceModelIndex);
		traceModelIndex = -1;
	}
}

const kaTraceModel *moParticleTemplate::GetTraceModel() const {
	return traceModelIndex < 0 ? nullptr : vuz->GetTraceModel(traceModelIndex);
}

// Makes a copy that shares no owned block with other. Purge first frees the blocks held here, the
// assignment then copies other's pointers, and each pointer to an owned block is replaced by a new
// copy of it. Pointers to shared blocks stay as they are.
void moParticleTemplate::Duplicate(const moParticleTemplate &other) {
	// Copying onto itself must stop here, because Purge would destroy the source.
	if (&other == this) {
		return;
	}
	Purge();
	PurgeTraceModel();
	*this = other;
	if (trailInfo != nullptr && !trailInfo->isStatic) {
		trailInfo = new moTrailInfo(*trailInfo);
		trailInfo->isStatic = 0;
	}
	if (electricityInfo != nullptr && !electricityInfo->isStatic) {
		electricityInfo = new moElectricityInfo(*electricityInfo);
		electricityInfo->isStatic = 0;
	}
	for (int i = 0; i < PARTICLE_PARM_FIELDS; i++) {
		moParticleParms *&field = *ParmField(i);
		// A null field in the source becomes the shared default, so the copy has a block in each
		// field.
		if (field == nullptr) {
			field = DefaultParm(i);
		} else if (!field->IsStatic()) {
			field = new moParticleParms(*field);
			field->isStatic = 0;
		}
	}
	for (int i = 0; i < PARTICLE_ENV_FIELDS; i++) {
		moEnvParms *&field = *EnvField(i);
		if (field == nullptr) {
			field = &sEmptyEnvelope;
		} else if (!field->IsStatic()) {
			moEnvParms *copy = new moEnvParms;
			*copy = *field;
			copy->isStatic = 0;
			field = copy;
		}
	}
	if (trailInfo == nullptr) {
		trailInfo = &sTrailInfo;
	}
	if (electricityInfo == nullptr) {
		electricityInfo = &sElectricityInfo;
	}
}

namespace {

// Compares values, not ownership: an owned block that repeats the shared settings counts as equal.
// The material pointer is left out, and its name stands for it.
bool SameTrail(const moTrailInfo *a, const moTrailInfo *b) {
	if (a == b) {
		return true;
	}
	if (a == nullptr || b == nullptr) {
		return false;
	}
	return a->trailType == b->trailType && a->trailTypeName == b->trailTypeName &&
	       a->trailMaterialName == b->trailMaterialName && a->trailTime == b->trailTime &&
	       a->trailCount == b->trailCount && a->trailScale == b->trailScale;
}

// Works as SameTrail does; the jitter table is compared by name, not by pointer.
bool SameElectricity(const moElectricityInfo *a, const moElectricityInfo *b) {
	if (a == b) {
		return true;
	}
	if (a == nullptr || b == nullptr) {
		return false;
	}
	return a->numForks == b->numForks && a->forkMins == b->forkMins && a->forkMaxs == b->forkMaxs &&
	       a->jitterSize == b->jitterSize && a->jitterRate == b->jitterRate &&
	       a->jitterTableName == b->jitterTableName;
}

} // namespace

// True when both templates would behave alike. Plain members are compared exactly and come first,
// as they are cheapest. Domains and envelopes go through their own Compare, which for domains
// allows a small tolerance. The effect lists are compared entry by entry, so the same effects in
// another order count as different.
bool moParticleTemplate::Compare(const moParticleTemplate &other) const {
	if (&other == this) {
		return true;
	}
	if (flags != other.flags || traceModelIndex != other.traceModelIndex || kind != other.kind ||
	    material != other.material || model != other.model || entityDefName.Cmp(other.entityDefName.c_str()) != 0) {
		return false;
	}
	if (gravity != other.gravity || duration != other.duration || centre != other.centre || tiling != other.tiling ||
	    bounce != other.bounce || physicsDistance != other.physicsDistance ||
	    windDeviationAngle != other.windDeviationAngle) {
		return false;
	}
	if (vertexCount != other.vertexCount || indexCount != other.indexCount || trailRepeat != other.trailRepeat ||
	    sizeCount != other.sizeCount || rotateCount != other.rotateCount || numFrames != other.numFrames ||
	    numImpactEffects != other.numImpactEffects || numTimeoutEffects != other.numTimeoutEffects) {
		return false;
	}
	if (!SameTrail(trailInfo, other.trailInfo) || !SameElectricity(electricityInfo, other.electricityInfo)) {
		return false;
	}
	// ParmField and EnvField are not const because they hand out writable fields; the loops below
	// only read through them.
	moParticleTemplate &self = const_cast<moParticleTemplate &>(*this);
	moParticleTemplate &that = const_cast<moParticleTemplate &>(other);
	for (int i = 0; i < PARTICLE_PARM_FIELDS; i++) {
		const moParticleParms *a = *self.ParmField(i);
		const moParticleParms *b = *that.ParmField(i);
		// Equal pointers settle it at once, which is the usual case for shared defaults. A null
		// field matches only another null.
		if (a != b && (a == nullptr || b == nullptr || !a->Compare(*b))) {
			return false;
		}
	}
	for (int i = 0; i < PARTICLE_ENV_FIELDS; i++) {
		const moEnvParms *a = *self.EnvField(i);
		const moEnvParms *b = *that.EnvField(i);
		if (a != b && (a == nullptr || b == nullptr || !a->Compare(*b))) {
			return false;
		}
	}
	for (int i = 0; i < MAX_PARTICLE_EFFECTS; i++) {
		if (impactEffects[i] != other.impactEffects[i] || timeoutEffects[i] != other.timeoutEffects[i]) {
			return false;
		}
	}
	return true;
}

/*
==============================================================
	Derived values and estimates
==============================================================
*/

void moParticleTemplate::Finish() {
	// Finish derives what the keywords cannot set one at a time, so it runs once the closing brace
	// has been read.
	flags |= PTFLAG_PARSED;

	// The shared trail block must not be written, so each change to trail data below depends on
	// this.
	const bool ownTrail = trailInfo != nullptr && !trailInfo->isStatic;
	if (ownTrail) {
		if (trailInfo->trailType == TRAIL_MOTION && trailInfo->trailMaterialName.IsEmpty()) {
			trailInfo->trailMaterialName = MOTION_BLUR_MATERIAL;
		}
		if (declManager != nullptr) {
			// Looked up without a default first, so that a missing material can be noticed and
			// replaced by "_default".
			trailInfo->trailMaterial = declManager->FindMaterial(trailInfo->trailMaterialName.c_str(), false);
			if (trailInfo->trailMaterial == nullptr) {
				trailInfo->trailMaterial = declManager->FindMaterial("_default", true);
			}
		}
		// These types have no built-in trail, so times and counts given in the text are dropped.
		// The burn case below and GetTrailCount then see zero.
		if (trailInfo->trailType == TRAIL_NONE || trailInfo->trailType == TRAIL_CUSTOM) {
			trailInfo->trailTime.Set(0.0f, 0.0f);
			trailInfo->trailCount.Set(0.0f, 0.0f);
		}
	}

	switch (kind) {
	case PTYPE_SPRITE:
	case PTYPE_LINE:
		vertexCount = 4;
		indexCount = 6;
		// A burning trail draws one quad per step and one for the head. A trailCount.y of 4.5
		// rounds up to 5, so k is 6, with 24 vertices and 36 indices. From 2499 up the result is
		// fixed at 2500 quads, 10000 and 15000, which also keeps a huge value away from the int
		// conversion. At -1 or less k would not be positive, so nothing is drawn.
		if (trailInfo->trailType == TRAIL_BURN && trailInfo->trailCount.y != 0.0f) {
			const float n = trailInfo->trailCount.y;
			if (n <= -1.0f) {
				vertexCount = 0;
				indexCount = 0;
			} else if (n >= 2499.0f) {
				vertexCount = 10000;
				indexCount = 15000;
			} else {
				const int k = static_cast<int>(std::ceil(n)) + 1;
				vertexCount = 4 * k;
				indexCount = 6 * k;
			}
		}
		break;
	case PTYPE_DECAL:
	case PTYPE_LIGHT:
	case PTYPE_LINKED:
	case PTYPE_ORIENTEDLINKED:
		vertexCount = 4;
		indexCount = 6;
		break;
	case PTYPE_MODEL:
		// Only the first surface counts, and its shader replaces a material given in the text. A
		// model without usable geometry leaves the counts and the material alone.
		if (model != nullptr && model->NumSurfaces() > 0) {
			const modelSurface_s *surface = model->Surface(0);
			if (surface != nullptr && surface->geometry != nullptr) {
				vertexCount = surface->geometry->numVerts;
				indexCount = surface->geometry->numIndexes;
				material = surface->shader;
			}
		}
		break;
	case PTYPE_ELECTRICITY: {
		int forks = electricityInfo->numForks;
		// Clamped here too, so the vertex count stays bounded whatever numForks holds. The main
		// bolt and each fork take 20 vertices and 60 indices: two forks give 60 and 180.
		forks = forks < 0 ? 0 : (forks > MAX_ELECTRICITY_FORKS ? MAX_ELECTRICITY_FORKS : forks);
		vertexCount = 20 * (forks + 1);
		indexCount = 60 * (forks + 1);
		break;
	}
	case PTYPE_DEBRIS:
		vertexCount = 0;
		indexCount = 0;
		break;
	default:
		break;
	}

	// The text may give either end of a range first. GetFurthestDistance takes duration.y as the
	// longest lifetime, which holds only after this.
	OrderParticlePair(duration);
	OrderParticlePair(gravity);
	if (ownTrail) {
		OrderParticlePair(trailInfo->trailTime);
		OrderParticlePair(trailInfo->trailCount);
	}

	// The centre of the spawn domain: the point itself, or the middle of the two corners, so (0,
	// 0, 0) to (10, 20, 40) gives (5, 10, 20). It stays zero for a domain without three components
	// and when PTFLAG_GENERATED_ORG_NORMAL is set.
	centre.Zero();
	if ((flags & PTFLAG_GENERATED_ORG_NORMAL) == 0 && position != nullptr) {
		const int type = position->spawnType;
		if (type == SPF_POINT_3) {
			centre = position->mins;
		} else if (position->GetComponents() == 3 && type >= SPF_LINEAR_3 && type < SPF_COUNT) {
			centre = (position->mins + position->maxs) * 0.5f;
		}
	}
}

// True when the start position, the start length or the lightning axis depends on the effect's end
// point. The end domains are not asked.
bool moParticleTemplate::UsesEndOrigin() const {
	return (position != nullptr && (position->flags & PPFLAG_USEENDORIGIN) != 0) ||
	       (length != nullptr && (length->flags & PPFLAG_USEENDORIGIN) != 0) ||
	       (flags & PTFLAG_USE_LIGHTNING_AXIS) != 0;
}

// Draws a random count between the two limits and drops the fraction, so 3.7 gives 3. The negated
// test sends zero, negative values and NaN to 0, and the upper limit is applied before the
// conversion to int.
int moParticleTemplate::GetTrailCount() const {
	const float count = moRandom::flrand(trailInfo->trailCount.x, trailInfo->trailCount.y);
	if (!(count > 0.0f)) {
		return 0;
	}
	if (count >= static_cast<float>(MAX_TRAIL_COUNT)) {
		return MAX_TRAIL_COUNT;
	}
	return static_cast<int>(count);
}

// Weighs count particles by the work of their trails. For 10 particles and a trailCount.y of 5, a
// burning trail costs 2 x 10 x 5 = 100 and a motion trail 10 x 1.5 x 5 + 20 = 95. Without either
// trail the cost is the count itself.
float moParticleTemplate::CostTrail(float count) const {
	switch (trailInfo->trailType) {
	case TRAIL_BURN:
		return 2.0f * count * trailInfo->trailCount.y;
	case TRAIL_MOTION:
		return static_cast<float>(static_cast<double>(count) * 1.5 * static_cast<double>(trailInfo->trailCount.y) +
		                          20.0);
	default:
		return count;
	}
}

// A measure of spread, not a true volume: the three extents are added and divided by 100, so a
// flat or thin domain does not come out as zero. A box of 100 x 50 x 50 gives 2. Without a
// position domain the result is 1.
float moParticleTemplate::GetSpawnVolume(const kaVec3 *origin, const kaVec3 *endOrigin) const {
	if (position == nullptr) {
		return 1.0f;
	}
	kaVec3 mins;
	kaVec3 maxs;
	position->GetMinsMaxs(mins, maxs);
	kaVec3 extent = maxs - mins;
	if ((position->flags & PPFLAG_USEENDORIGIN) != 0 && origin != nullptr && endOrigin != nullptr) {
		// The domain reaches to the end point here, so its x extent comes from the distance
		// between the two origins instead of from maxs.
		extent.x = (*endOrigin - *origin).Length() - mins.x;
	}
	return (extent.x + extent.y + extent.z) * 0.01f;
}

float moParticleTemplate::GetMaxParmValue(const moParticleParms *start, const moParticleParms *end,
                                          const moEnvParms *envelope) const {
	// A bound cannot be formed without all three, and 0 is returned.
	if (start == nullptr || end == nullptr || envelope == nullptr) {
		return 0.0f;
	}
	kaVec3 a;
	kaVec3 b;
	start->GetMinsMaxs(a, b);
	float lo;
	float hi;
	// With a value range from the envelope, the corners of both domains are scaled by it and the
	// wider one wins per component. For a start of 2, an end of 5 and a range of 0 to 1, the upper
	// corner is max(2, 5) = 5. Without a range the end domain plays no part and the start corners
	// are used as they are.
	if (envelope->GetMinMax(lo, hi)) {
		kaVec3 c;
		kaVec3 d;
		end->GetMinsMaxs(c, d);
		for (int i = 0; i < 3; i++) {
			a[i] = std::min(a[i] * lo, c[i] * lo);
			b[i] = std::max(b[i] * hi, d[i] * hi);
		}
	}
	return FiniteBound(std::max(a.Length(), b.Length()));
}

float moParticleTemplate::GetMaxSize() const {
	return GetMaxParmValue(size, endSize, sizeEnvelope);
}

float moParticleTemplate::GetMaxOffset() const {
	return GetMaxParmValue(offset, endOffset, offsetEnvelope);
}

float moParticleTemplate::GetMaxLength() const {
	return GetMaxParmValue(length, endLength, lengthEnvelope);
}

// Position without the effect's full evaluation: pos + vel x t + acc x t^2 / 2 plus a friction
// term. At t = 2 with a velocity of 10 and an acceleration of -4 it has moved 20 - 8 = 12. With a
// lifetime of 2 the friction factor is then 0, as h equals d and exp(0) - 1 is 0. The lower limit
// on d prevents a division by zero.
void moParticleTemplate::EvaluateSimplePosition(kaVec3 &out, float time, float lifetime, const kaVec3 &pos,
                                                const kaVec3 &vel, const kaVec3 &acc, const kaVec3 &fric) {
	const float h = 0.5f * time * time;
	const float d = lifetime > MIN_PARTICLE_DURATION ? lifetime : MIN_PARTICLE_DURATION;
	const float k = (std::exp((d - h) / d) - 1.0f) * h * h / 3.0f;
	out = pos + vel * time + acc * h + fric * k;
}

// Estimates how far particles get by trying the extreme corners of position, velocity,
// acceleration and friction at eight moments of the longest lifetime, and boxing the results. The
// origin is always in the box. The answer is half the length of the longer box corner, made finite
// by FiniteBound.
float moParticleTemplate::GetFurthestDistance() const {
	if (position == nullptr || velocity == nullptr || acceleration == nullptr || friction == nullptr) {
		return 0.0f;
	}
	kaVec3 corners[4][2];
	position->GetMinsMaxs(corners[0][0], corners[0][1]);
	velocity->GetMinsMaxs(corners[1][0], corners[1][1]);
	acceleration->GetMinsMaxs(corners[2][0], corners[2][1]);
	friction->GetMinsMaxs(corners[3][0], corners[3][1]);

	const char *gravityName = VUZ_GameIsMultiplayer() ? "g_mp_gravity" : "g_gravity";
	// Without a cvar system gravity counts as zero.
	const float g = cvarSystem != nullptr ? cvarSystem->GetCVarFloat(gravityName) : 0.0f;
	corners[2][0].z += gravity.x * g;
	corners[2][1].z -= gravity.y * g;

	float step;
	float lifetime;
	// Finish and the duration keyword keep lifetimes at or above the minimum; this covers a
	// template that went through neither. The step is again an eighth, 0.002 / 8.
	if (duration.y < MIN_PARTICLE_DURATION) {
		step = 0.00025f;
		lifetime = MIN_PARTICLE_DURATION;
	} else {
		step = 0.125f * duration.y;
		lifetime = duration.y;
	}

	kaBounds box;
	box.Clear();
	box.AddPoint(kaVec3(0.0f, 0.0f, 0.0f));
	for (int k = 0; k < 8; k++) {
		const float t = static_cast<float>(k) * step;
		// Each bit of combination picks the low or high corner of one domain: 5 is binary 0101,
		// the high position and acceleration with the low velocity and friction. Sixteen rounds
		// cover each mix.
		for (int combination = 0; combination < 16; combination++) {
			kaVec3 out;
			EvaluateSimplePosition(out, t, lifetime, corners[0][combination & 1], corners[1][(combination >> 1) & 1],
			                       corners[2][(combination >> 2) & 1], corners[3][(combination >> 3) & 1]);
			box.AddPoint(out);
		}
	}
	return FiniteBound(std::max(0.5f * box[0].Length(), 0.5f * box[1].Length()));
}

// Brings a domain just read into its simplest form. A point with only zeros becomes the matching
// SPF_NONE type and one with only ones the SPF_ONE type, which need no stored corners: "point 1,
// 1, 1" ends up as type 7. Another point gets maxs equal to mins, so code that takes both corners
// works for it as well.
void moParticleTemplate::FixupParms(moParticleParms *parms) {
	if (parms == nullptr) {
		return;
	}
	const int type = parms->spawnType;
	if (type == SPF_SPIRAL_3 || type == SPF_MODEL_3 || type < SPF_POINT_0 || type >= SPF_COUNT) {
		return;
	}
	const int n = parms->GetComponents();
	// Components the type does not have are zeroed, so they cannot affect lengths or comparisons.
	for (int i = n; i < 3; i++) {
		parms->mins[i] = 0.0f;
		parms->maxs[i] = 0.0f;
	}
	if (parms->GetShape() == SPF_POINT) {
		// With no components there is nothing to compare, so such a point does not count as
		// uniform.
		bool same = n > 0;
		const float v = parms->mins[0];
		for (int i = 0; i < n; i++) {
			same = same && parms->mins[i] == v && parms->maxs[i] == v;
		}
		if (same && v == 0.0f) {
			parms->spawnType = static_cast<unsigned char>(SpawnTypeOf(SPF_NONE, n));
			parms->mins.Zero();
			parms->maxs.Zero();
		} else if (same && std::fabs(v - 1.0f) < kaMath::FLOAT_EPSILON) {
			parms->spawnType = static_cast<unsigned char>(SpawnTypeOf(SPF_ONE, n));
			parms->mins.Zero();
			parms->maxs.Zero();
		} else {
			parms->maxs = parms->mins;
		}
		// Tested last, because a point that reaches to the end origin is spawned as a line
		// whichever form was chosen above.
		if ((parms->flags & PPFLAG_USEENDORIGIN) != 0) {
			parms->spawnType = static_cast<unsigned char>(SpawnTypeOf(SPF_LINEAR, n));
		}
	}
}

/*
==============================================================
	Parsing
==============================================================
*/

namespace {

struct shapeWord_t {
	const char *word;
	int shape;
};

// The surface shapes have no word of their own; the "surface" flag selects them in
// ParseSpawnParms.
const shapeWord_t shapeWords[] = {
    {"point", SPF_POINT},   {"line", SPF_LINEAR}, {"box", SPF_BOX},     {"sphere", SPF_SPHERE},
    {"cylinder", SPF_CYLINDER}, {"spiral", SPF_SPIRAL}, {"model", SPF_MODEL},
};

struct domainFlagWord_t {
	const char *word;
	unsigned char flag;
};

const domainFlagWord_t domainFlagWords[] = {
    {"surface", PPFLAG_SURFACE},        {"useEndOrigin", PPFLAG_USEENDORIGIN},
    {"cone", PPFLAG_CONE},              {"relative", PPFLAG_RELATIVE},
    {"linearSpacing", PPFLAG_LINEARSPACING}, {"attenuate", PPFLAG_ATTENUATE},
    {"inverseAttenuate", PPFLAG_INVERSEATTENUATE},
};

} // namespace

// Reads flag words up to the closing brace and consumes it. Words it does not know are passed over
// without a warning, which also clears leftovers after a bad number. last ends as the final token
// seen, for the caller's message, and false means the text ran out.
bool moParticleTemplate::CheckCommonParms(kaParser *parser, moParticleParms &parms, kaStr &last) {
	kaToken token;
	while (parser->ReadToken(&token)) {
		last = token;
		if (token == "}") {
			return true;
		}
		for (const domainFlagWord_t &word : domainFlagWords) {
			if (token.Icmp(word.word) == 0) {
				parms.flags |= word.flag;
				break;
			}
		}
	}
	return false;
}

// Reads one domain such as "{ box 0, 0, 0, 10, 10, 10 surface }" and returns either def or a new
// block that the caller must own, in practice through AssignParm. def comes back for a missing or
// empty block, an unknown shape and unusable numbers. count is the number of components per corner
// and becomes part of the spawn type.
moParticleParms *moParticleTemplate::ParseSpawnParms(moDeclEffect *effect, kaParser *parser, int count,
                                                     moParticleParms *def) {
	kaToken token;
	if (!parser->ReadToken(&token)) {
		return def;
	}
	if (token != "{") {
		parser->UnreadToken(&token);
		return def;
	}
	if (!parser->ReadToken(&token) || token == "}") {
		return def;
	}
	int shape = -1;
	const char *shapeName = "";
	for (const shapeWord_t &word : shapeWords) {
		if (token.Icmp(word.word) == 0) {
			shape = word.shape;
			shapeName = word.word;
			break;
		}
	}
	if (shape < 0) {
		VUZ_ParticleWarning(parser, effect, "Invalid spawn type '%s'", VUZ_QuotedWord(token.c_str()).c_str());
		// Skips the rest of the unknown domain, so its numbers are not taken for keywords by the
		// calling loop.
		while (parser->ReadToken(&token) && token != "}") {
		}
		return def;
	}

	// Values collect in a local block, so the early returns have nothing to free.
	moParticleParms read;
	ClearParms(read, 0, 0);
	numberRead_t values = NUMBERS_OK;
	kaStr last;
	if (shape == SPF_MODEL) {
		kaToken modelName;
		if (!parser->ReadToken(&modelName)) {
			return def;
		}
		read.model = FindSurfaceModel(parser, effect, modelName.c_str());
		if (!parser->ExpectTokenString(",")) {
			values = NUMBERS_BAD;
		}
	}
	if (values == NUMBERS_OK) {
		// count floats go straight into the vector's consecutive components; those beyond count
		// keep the zero from ClearParms.
		values = ReadNumbers(parser, count, &read.mins.x, &last);
	}
	// A point has one corner; the other shapes have a second one after a comma.
	if (values == NUMBERS_OK && shape != SPF_POINT) {
		parser->ExpectTokenString(",");
		values = ReadNumbers(parser, count, &read.maxs.x, &last);
	}
	// A spiral has one more number, its range. The comma before it may be left out.
	if (values == NUMBERS_OK && shape == SPF_SPIRAL) {
		if (!parser->ReadToken(&token)) {
			values = NUMBERS_ENDED;
		} else {
			if (token != ",") {
				parser->UnreadToken(&token);
			}
			values = ReadNumbers(parser, 1, &read.range, &last);
		}
	}

	// Runs after bad numbers too, so that the block is consumed up to its brace. If the text ended
	// there is nothing to read.
	const bool closed = values != NUMBERS_ENDED && CheckCommonParms(parser, read, last);
	if (!closed) {
		VUZ_ParticleWarning(parser, effect, "Invalid %s parameter '%s'", shapeName, VUZ_QuotedWord(last.c_str()).c_str());
		if (values == NUMBERS_ENDED) {
			return def;
		}
	}
	if (values == NUMBERS_BAD) {
		return def;
	}
	// Checked before the allocation, so a value too large for a float cannot reach the spawn
	// functions or the size estimates.
	if (!FiniteValues(&read.mins.x, 3) || !FiniteValues(&read.maxs.x, 3) || !std::isfinite(read.range)) {
		VUZ_ParticleWarning(parser, effect, "Non-finite value in %s domain", shapeName);
		return def;
	}

	// Each solid shape is followed directly by its surface form, so adding 1 switches: a box, 4,
	// becomes 5, and with three components the spawn type is 5 x 4 + 3 = 23.
	int base = shape;
	if ((read.flags & PPFLAG_SURFACE) != 0 && (shape == SPF_BOX || shape == SPF_SPHERE || shape == SPF_CYLINDER)) {
		base = shape + 1;
	}
	read.spawnType = static_cast<unsigned char>(SpawnTypeOf(base, count));
	moParticleParms *block = new moParticleParms(read);
	FixupParms(block);
	return block;
}

// Reads one envelope and returns def or a new block for AssignEnv to own. count is how many
// components rate and offset take. A text that ends inside the block gives def, and the caller's
// loop then finds the end itself.
moEnvParms *moParticleTemplate::ParseMotionParms(moDeclEffect *effect, kaParser *parser, int count, moEnvParms *def) {
	kaToken token;
	if (!parser->ReadToken(&token)) {
		return def;
	}
	if (token != "{") {
		parser->UnreadToken(&token);
		return def;
	}
	moEnvParms read;
	read.Init();
	read.isStatic = 0;
	while (true) {
		if (!parser->ReadToken(&token)) {
			return def;
		}
		if (token == "}") {
			break;
		}
		if (token.Icmp("envelope") == 0) {
			kaToken name;
			if (!parser->ReadToken(&name)) {
				return def;
			}
			if (declManager != nullptr) {
				read.table = static_cast<const kaDeclTable *>(declManager->FindType(DECL_TABLE, name.c_str(), true));
			}
		} else if (token.Icmp("rate") == 0 || token.Icmp("count") == 0 || token.Icmp("offset") == 0) {
			// rate and count fill the same array, and isCount records which was meant, so the
			// later of the two wins. It changes only when the numbers were stored, as a rejected
			// value must not change how the old ones are read. Non-finite values give 0 for offset
			// and 1 for the others.
			const bool isOffset = token.Icmp("offset") == 0;
			const float ones[3] = {1.0f, 1.0f, 1.0f};
			const float zeros[3] = {0.0f, 0.0f, 0.0f};
			bool stored = false;
			if (!ReadKeywordNumbers(parser, effect, token, count, isOffset ? read.offset : read.rate,
			                        isOffset ? zeros : ones, &stored)) {
				return def;
			}
			if (!isOffset && stored) {
				read.isCount = token.Icmp("count") == 0 ? 1 : 0;
			}
		} else {
			VUZ_ParticleWarning(parser, nullptr, "Invalid motion parameter '%s'", VUZ_QuotedWord(token.c_str()).c_str());
			SkipNextBracedSection(parser);
		}
	}
	read.Finalize();
	// An envelope equal to the default is not kept as a copy, which saves a block.
	if (def != nullptr && read.Compare(*def)) {
		return def;
	}
	moEnvParms *block = new moEnvParms;
	*block = read;
	block->isStatic = 0;
	return block;
}

// Reads the values particles are spawned with. A repeated keyword replaces the earlier domain,
// which AssignParm frees. False means the opening brace is missing or the text ended before the
// closing one.
bool moParticleTemplate::ParseStartParms(moDeclEffect *effect, kaParser *parser) {
	if (!parser->ExpectTokenString("{")) {
		return false;
	}
	struct startWord_t {
		const char *word;
		moParticleParms **field;
		int count;
		moParticleParms *def;
	};
	// Built on each call because it holds addresses of this object's fields and the current size
	// and rotate counts.
	const startWord_t words[] = {
	    {"position", &position, 3, &sSPF_NONE_3},   {"direction", &direction, 3, &sSPF_NONE_3},
	    {"velocity", &velocity, 3, &sSPF_NONE_3},   {"acceleration", &acceleration, 3, &sSPF_NONE_3},
	    {"friction", &friction, 3, &sSPF_NONE_3},   {"angle", &angle, 3, &sSPF_NONE_3},
	    {"offset", &offset, 3, &sSPF_NONE_3},       {"length", &length, 3, &sSPF_NONE_3},
	    {"tint", &tint, 3, &sSPF_ONE_3},            {"fade", &fade, 1, &sSPF_ONE_1},
	    {"size", &size, sizeCount, &sSPF_ONE_3},    {"rotate", &rotate, rotateCount, &sSPF_NONE_3},
	    {"windStrength", &windStrength, 1, &sSPF_NONE_1},
	};
	kaToken token;
	while (parser->ReadToken(&token)) {
		if (token == "}") {
			return true;
		}
		bool known = false;
		for (const startWord_t &word : words) {
			if (token.Icmp(word.word) == 0) {
				AssignParm(*word.field, ParseSpawnParms(effect, parser, word.count, word.def));
				// Set even if the domain falls back to its default: the flag records that the
				// keyword was there.
				if (word.field == &direction) {
					flags |= PTFLAG_HAS_DIRECTION;
				}
				known = true;
				break;
			}
		}
		if (!known) {
			VUZ_ParticleWarning(parser, effect, "Invalid spawn type '%s'", VUZ_QuotedWord(token.c_str()).c_str());
		}
	}
	return false;
}

// Reads the values particles move towards during their life, in the same way as ParseStartParms,
// and makes sure each has an envelope to drive the change.
bool moParticleTemplate::ParseEndParms(moDeclEffect *effect, kaParser *parser) {
	if (!parser->ExpectTokenString("{")) {
		return false;
	}
	struct endWord_t {
		const char *word;
		moParticleParms **field;
		int count;
		moParticleParms *def;
		moEnvParms **envelope;
	};
	const endWord_t words[] = {
	    {"tint", &endTint, 3, &sSPF_NONE_3, &tintEnvelope},
	    {"fade", &endFade, 1, &sSPF_NONE_1, &fadeEnvelope},
	    {"size", &endSize, sizeCount, &sSPF_ONE_3, &sizeEnvelope},
	    {"rotate", &endRotate, rotateCount, &sSPF_NONE_3, &rotateEnvelope},
	    {"angle", &endAngle, 3, &sSPF_NONE_3, &angleEnvelope},
	    {"offset", &endOffset, 3, &sSPF_NONE_3, &offsetEnvelope},
	    {"length", &endLength, 3, &sSPF_NONE_3, &lengthEnvelope},
	};
	kaToken token;
	while (parser->ReadToken(&token)) {
		if (token == "}") {
			return true;
		}
		bool known = false;
		for (const endWord_t &word : words) {
			if (token.Icmp(word.word) == 0) {
				AssignParm(*word.field, ParseSpawnParms(effect, parser, word.count, word.def));
				// An end value needs an envelope to take effect, so the default replaces the empty
				// one. An envelope from an earlier motion block is kept, and a later motion block
				// replaces the default, so the blocks may come in either order.
				if (*word.envelope == &sEmptyEnvelope) {
					*word.envelope = &sDefaultEnvelope;
				}
				known = true;
				break;
			}
		}
		if (!known) {
			VUZ_ParticleWarning(parser, effect, "Invalid end type '%s'", VUZ_QuotedWord(token.c_str()).c_str());
		}
	}
	return false;
}

// Reads the envelopes by name. One named here without a block of its own gets the default
// envelope, not the empty one.
bool moParticleTemplate::ParseMotionBlock(moDeclEffect *effect, kaParser *parser) {
	if (!parser->ExpectTokenString("{")) {
		return false;
	}
	struct motionWord_t {
		const char *word;
		moEnvParms **field;
		int count;
	};
	const motionWord_t words[] = {
	    {"tint", &tintEnvelope, 3},   {"angle", &angleEnvelope, 3},         {"offset", &offsetEnvelope, 3},
	    {"length", &lengthEnvelope, 3}, {"fade", &fadeEnvelope, 1},         {"size", &sizeEnvelope, sizeCount},
	    {"rotate", &rotateEnvelope, rotateCount},
	};
	kaToken token;
	while (parser->ReadToken(&token)) {
		if (token == "}") {
			return true;
		}
		bool known = false;
		for (const motionWord_t &word : words) {
			if (token.Icmp(word.word) == 0) {
				AssignEnv(*word.field, ParseMotionParms(effect, parser, word.count, &sDefaultEnvelope));
				known = true;
				break;
			}
		}
		if (!known) {
			VUZ_ParticleWarning(parser, effect, "Invalid motion domain '%s'", VUZ_QuotedWord(token.c_str()).c_str());
			// The unknown envelope's block is skipped whole; otherwise its closing brace would be
			// taken for the end of the motion block.
			SkipNextBracedSection(parser);
		}
	}
	return false;
}

// Reads what happens when a particle hits something. The block's presence alone turns on physics,
// and RunPhysics does nothing without that flag.
bool moParticleTemplate::ParseImpact(moDeclEffect *effect, kaParser *parser) {
	if (!parser->ExpectTokenString("{")) {
		return false;
	}
	flags |= PTFLAG_HAS_PHYSICS;
	kaToken token;
	while (parser->ReadToken(&token)) {
		if (token == "}") {
			return true;
		}
		if (token.Icmp("effect") == 0) {
			kaToken name;
			if (!parser->ReadToken(&name)) {
				return false;
			}
			// The name has been read already, so a surplus effect is dropped with a warning and
			// parsing stays in step.
			if (numImpactEffects >= MAX_PARTICLE_EFFECTS) {
				VUZ_ParticleWarning(parser, effect, "too many impact effects '%s'", VUZ_QuotedWord(name.c_str()).c_str());
			} else {
				impactEffects[numImpactEffects++] = const_cast<moDeclEffect *>(EffectNamed(parser, name));
			}
		} else if (token.Icmp("remove") == 0) {
			float value = 0.0f;
			const float zero = 0.0f;
			if (!ReadKeywordNumbers(parser, effect, token, 1, &value, &zero)) {
				return false;
			}
			// The number is cut to an integer first, so 0.5 counts as 0 and clears the flag. An
			// unreadable number leaves the preset 0 and clears it too.
			SetFlag(PTFLAG_DELETE_ON_IMPACT, static_cast<int>(value) != 0);
		} else if (token.Icmp("bounce") == 0) {
			const float zero = 0.0f;
			if (!ReadKeywordNumbers(parser, effect, token, 1, &bounce, &zero)) {
				return false;
			}
		} else if (token.Icmp("physicsDistance") == 0) {
			const float zero = 0.0f;
			if (!ReadKeywordNumbers(parser, effect, token, 1, &physicsDistance, &zero)) {
				return false;
			}
		} else {
			VUZ_ParticleWarning(parser, effect, "Invalid impact parameter '%s'", VUZ_QuotedWord(token.c_str()).c_str());
		}
	}
	return false;
}

// Reads the effects CheckTimeoutEffect chooses from. Unlike the impact block it does not turn on
// physics.
bool moParticleTemplate::ParseTimeout(moDeclEffect *effect, kaParser *parser) {
	if (!parser->ExpectTokenString("{")) {
		return false;
	}
	kaToken token;
	while (parser->ReadToken(&token)) {
		if (token == "}") {
			return true;
		}
		if (token.Icmp("effect") == 0) {
			kaToken name;
			if (!parser->ReadToken(&name)) {
				return false;
			}
			if (numTimeoutEffects >= MAX_PARTICLE_EFFECTS) {
				VUZ_ParticleWarning(parser, effect, "Too many timeout effects '%s'", VUZ_QuotedWord(name.c_str()).c_str());
			} else {
				timeoutEffects[numTimeoutEffects++] = const_cast<moDeclEffect *>(EffectNamed(parser, name));
			}
		} else {
			VUZ_ParticleWarning(parser, effect, "Invalid timeout parameter '%s'", VUZ_QuotedWord(token.c_str()).c_str());
		}
	}
	return false;
}

namespace {

struct flagWord_t {
	const char *word;
	unsigned int flag;
};

// Words that stand alone and only set a bit; Parse tries them before the keywords that take
// values.
const flagWord_t particleFlagWords[] = {
    {"fadeIn", PTFLAG_FADE_IN},
    {"useLightningAxis", PTFLAG_USE_LIGHTNING_AXIS},
    {"specular", PTFLAG_SPECULAR},
    {"shadows", PTFLAG_SHADOWS},
    {"parentvelocity", PTFLAG_PARENTVEL},
    {"persist", PTFLAG_PERSIST},
    {"generatedLine", PTFLAG_GENERATED_LINE},
    {"flipNormal", PTFLAG_FLIPPED_NORMAL},
    {"lineHit", PTFLAG_LINEHIT},
    {"generatedOriginNormal", PTFLAG_GENERATED_ORG_NORMAL},
    {"generatedNormal", PTFLAG_GENERATED_NORMAL},
};

} // namespace

// Expects a template prepared by Init, since it adds to flags and changes only what the text
// names. The result is true only when the closing brace was reached and Finish ran; a failure
// leaves the values read so far in place and PTFLAG_PARSED not set here.
bool moParticleTemplate::Parse(moDeclEffect *effect, kaParser *parser) {
	// The tables may belong to a declaration manager started after the last parse.
	RefreshStaticTables();
	if (!parser->ExpectTokenString("{")) {
		return false;
	}
	// Defaults for keywords with up to two or three numbers; ReadKeywordNumbers reads just the
	// first count entries.
	const float zero2[2] = {0.0f, 0.0f};
	const float zero3[3] = {0.0f, 0.0f, 0.0f};
	kaToken token;
	while (true) {
		if (!parser->ReadToken(&token)) {
			return false;
		}
		if (token == "}") {
			Finish();
			return true;
		}

		bool known = false;
		for (const flagWord_t &word : particleFlagWords) {
			if (token.Icmp(word.word) == 0) {
				flags |= word.flag;
				known = true;
				break;
			}
		}
		if (known) {
			continue;
		}

		bool ok = true;
		if (token.Icmp("windDeviationAngle") == 0) {
			ok = ReadKeywordNumbers(parser, effect, token, 1, &windDeviationAngle, zero3);
		} else if (token.Icmp("timeout") == 0) {
			ok = ParseTimeout(effect, parser);
		} else if (token.Icmp("impact") == 0) {
			ok = ParseImpact(effect, parser);
		} else if (token.Icmp("model") == 0) {
			kaToken name;
			ok = parser->ReadToken(&name) != 0;
			if (ok) {
				model = FindSurfaceModel(parser, effect, name.c_str());
			}
		} else if (token.Icmp("numFrames") == 0) {
			float value = 0.0f;
			ok = ReadKeywordNumbers(parser, effect, token, 1, &value, zero3);
			// Limited to about the int range so that the conversion is defined, then cut to its
			// low eight bits: 300 is stored as 44. An unreadable number gives 0.
			numFrames = static_cast<unsigned char>(static_cast<unsigned int>(static_cast<int64_t>(
			                std::fmax(std::fmin(value, 2147483647.0f), -2147483648.0f))) & 0xff);
		} else if (token.Icmp("blend") == 0) {
			kaToken word;
			ok = parser->ReadToken(&word) != 0;
			if (ok) {
				if (word.Icmp("add") == 0) {
					flags |= PTFLAG_ADDITIVE;
				} else {
					VUZ_ParticleWarning(parser, effect, "Invalid blend type '%s'", VUZ_QuotedWord(word.c_str()).c_str());
				}
			}
		} else if (token.Icmp("entityDef") == 0) {
			kaToken name;
			ok = parser->ReadToken(&name) != 0;
			if (ok) {
				// The name is kept even if no such definition exists; only the precaching needs
				// one.
				entityDefName = name;
				const kaDecl *def =
				    declManager != nullptr ? declManager->FindType(DECL_ENTITYDEF, name.c_str(), false) : nullptr;
				if (def != nullptr) {
					VUZ_GamePrecacheDictMedia(&static_cast<const kaDeclEntityDef *>(def)->dict);
				}
			}
		} else if (token.Icmp("material") == 0) {
			kaToken name;
			ok = parser->ReadToken(&name) != 0;
			if (ok && declManager != nullptr) {
				material = declManager->FindMaterial(name.c_str(), true);
			}
		} else if (token.Icmp("trailScale") == 0) {
			// Must come before the field's address is taken on the next line, or the number would
			// go into the shared block.
			AllocTrail();
			ok = ReadKeywordNumbers(parser, effect, token, 1, &trailInfo->trailScale, zero3);
		} else if (token.Icmp("trailCount") == 0) {
			AllocTrail();
			ok = ReadKeywordNumbers(parser, effect, token, 2, &trailInfo->trailCount.x, zero2);
		} else if (token.Icmp("trailRepeat") == 0) {
			AllocTrail();
			// The preset makes an unreadable number mean one repeat. The conversion is the one
			// numFrames uses.
			float value = 1.0f;
			const float one = 1.0f;
			ok = ReadKeywordNumbers(parser, effect, token, 1, &value, &one);
			trailRepeat = static_cast<unsigned char>(static_cast<unsigned int>(static_cast<int64_t>(
			                  std::fmax(std::fmin(value, 2147483647.0f), -2147483648.0f))) & 0xff);
		} else if (token.Icmp("trailTime") == 0) {
			AllocTrail();
			ok = ReadKeywordNumbers(parser, effect, token, 2, &trailInfo->trailTime.x, zero2);
		} else if (token.Icmp("trailMaterial") == 0) {
			AllocTrail();
			kaToken name;
			ok = parser->ReadToken(&name) != 0;
			if (ok) {
				trailInfo->trailMaterialName = name;
				if (declManager != nullptr) {
					trailInfo->trailMaterial = declManager->FindMaterial(name.c_str(), true);
				}
			}
		} else if (token.Icmp("trailType") == 0) {
			AllocTrail();
			kaToken word;
			ok = parser->ReadToken(&word) != 0;
			if (ok) {
				// The two built-in types need no name, so it is emptied. Another word is kept as
				// the name of a custom type, whose times and counts Finish sets to zero.
				if (word.Icmp("burn") == 0) {
					trailInfo->trailType = TRAIL_BURN;
					trailInfo->trailTypeName.Empty();
				} else if (word.Icmp("motion") == 0) {
					trailInfo->trailType = TRAIL_MOTION;
					trailInfo->trailTypeName.Empty();
				} else {
					trailInfo->trailType = TRAIL_CUSTOM;
					trailInfo->trailTypeName = word;
				}
			}
		} else if (token.Icmp("fork") == 0) {
			AllocElectricityInfo();
			float value = 0.0f;
			ok = ReadKeywordNumbers(parser, effect, token, 1, &value, zero3);
			// Out-of-range counts are reported and then limited, so the conversion to int and the
			// vertex counts in Finish stay small.
			if (value < 0.0f || value > static_cast<float>(MAX_ELECTRICITY_FORKS)) {
				VUZ_ParticleWarning(parser, effect, "fork count %g is outside 0 to %d and is clamped",
				                    static_cast<double>(value), MAX_ELECTRICITY_FORKS);
			}
			value = value < 0.0f ? 0.0f : (value > MAX_ELECTRICITY_FORKS ? MAX_ELECTRICITY_FORKS : value);
			electricityInfo->numForks = static_cast<int>(value);
		} else if (token.Icmp("forkMins") == 0) {
			AllocElectricityInfo();
			// The same values as the shared block, so a non-finite entry ends up as if the keyword
			// had been left out.
			const float defaults[3] = {-20.0f, -20.0f, -20.0f};
			ok = ReadKeywordNumbers(parser, effect, token, 3, &electricityInfo->forkMins.x, defaults);
		} else if (token.Icmp("forkMaxs") == 0) {
			AllocElectricityInfo();
			const float defaults[3] = {20.0f, 20.0f, 20.0f};
			ok = ReadKeywordNumbers(parser, effect, token, 3, &electricityInfo->forkMaxs.x, defaults);
		} else if (token.Icmp("jitterSize") == 0) {
			AllocElectricityInfo();
			const float defaults[3] = {3.0f, 7.0f, 7.0f};
			ok = ReadKeywordNumbers(parser, effect, token, 3, &electricityInfo->jitterSize.x, defaults);
		} else if (token.Icmp("jitterRate") == 0) {
			AllocElectricityInfo();
			ok = ReadKeywordNumbers(parser, effect, token, 1, &electricityInfo->jitterRate, zero3);
		} else if (token.Icmp("jitterTable") == 0) {
			AllocElectricityInfo();
			kaToken name;
			ok = parser->ReadToken(&name) != 0;
			if (ok) {
				const kaDecl *found =
				    declManager != nullptr ? declManager->FindType(DECL_TABLE, name.c_str(), false) : nullptr;
				// An implicit declaration exists only because it was asked for, so it counts as
				// not found. The name is then emptied and the table pointer stays as it was.
				if (found != nullptr && !found->IsImplicit()) {
					electricityInfo->jitterTableName = name;
					electricityInfo->jitterTable = static_cast<const kaDeclTable *>(found);
				} else {
					electricityInfo->jitterTableName.Empty();
				}
			}
		} else if (token.Icmp("gravity") == 0) {
			ok = ReadKeywordNumbers(parser, effect, token, 2, &gravity.x, zero2);
		} else if (token.Icmp("duration") == 0) {
			const float defaults[2] = {MIN_PARTICLE_DURATION, MIN_PARTICLE_DURATION};
			ok = ReadKeywordNumbers(parser, effect, token, 2, &duration.x, defaults);
			// Applied whether or not the numbers were accepted: "0, 90" becomes 0.002 and 60. The
			// lower limit keeps lifetimes usable as divisors.
			for (int i = 0; i < 2; i++) {
				duration[i] = duration[i] < MIN_PARTICLE_DURATION
				                  ? MIN_PARTICLE_DURATION
				                  : (duration[i] > MAX_PARTICLE_DURATION ? MAX_PARTICLE_DURATION : duration[i]);
			}
		} else if (token.Icmp("tiling") == 0) {
			// The flag follows the keyword, even when its number is rejected and tiling keeps its
			// old value. The result is held between 0.002 and 1024.
			flags |= PTFLAG_TILING;
			const float defaults = 8.0f;
			ok = ReadKeywordNumbers(parser, effect, token, 1, &tiling, &defaults);
			if (static_cast<double>(tiling) < 0.0020000001) {
				tiling = MIN_PARTICLE_DURATION;
			} else if (tiling > MAX_TILING) {
				tiling = MAX_TILING;
			}
		} else if (token.Icmp("motion") == 0) {
			ok = ParseMotionBlock(effect, parser);
		} else if (token.Icmp("end") == 0) {
			ok = ParseEndParms(effect, parser);
		} else if (token.Icmp("start") == 0) {
			ok = ParseStartParms(effect, parser);
		} else {
			VUZ_ParticleWarning(parser, effect, "Invalid particle keyword '%s'", VUZ_QuotedWord(token.c_str()).c_str());
		}
		// A nested parser fails when its text ends or its opening brace is missing. Going on would
		// misread what follows, so the template is given up without Finish.
		if (!ok) {
			return false;
		}
	}
}
