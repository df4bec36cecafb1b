/*
 * Keeps a material's state between parses and answers questions about it: setting defaults,
 * freeing, checking the consumed policy, picking images, walking images for reloads and counts,
 * and driving cinematics. CommonInit sets defaults by plain assignment, while FreeData releases
 * the stage, op and register blocks through FreeStages. The queries walk the stage array up to
 * stageCount, so count and array must change together. Several const methods still write, to the
 * cached editor image, the GUI pointer or the stages' cinematics.
 */
#include "renderer/materials/Material.h"

#include <cmath>
#include <cstring>

#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "lib/memory/Heap.h"
#include "lib/text/Lexer.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/grid/Cinematic.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/policy/ImagePolicy.h"
#include "renderer/memory/RenderHeap.h"
#include "ui/UserInterfaceManager.h"

namespace {

// The longest name the image registry takes.
const int MAX_MATERIAL_IMAGE_NAME = 255;

} // namespace

// Indexed by expOpType_t, so the order must follow that enum: index 4, OP_TYPE_MOD, is "%". Print
// reads it to show ops as text.
const char *const opNames[OP_TYPE_COUNT] = {"+",  "-",  "*",  "/",  "%",  "table", ">",     ">=",
                                            "<",  "<=", "==", "!=", "&&", "||",    "sound", "glslEnabled"};

// The registry is made on the first call. Its mutex guards the set and has to be held around a
// change to it, as the destructor does.
parsedMaterials_t &R_ParsedMaterials() {
	// Never destroyed: materials still alive at exit remove themselves from it.
	static parsedMaterials_t *registry = new parsedMaterials_t;
	return *registry;
}

/*
==============================================================
	Lifecycle
==============================================================
*/

kaMaterial::kaMaterial()
    : consumedPolicy{}, parseIdentity(0), parseDepth(0), resourceIdentity(R_ImagePolicyNewResourceIdentity()),
      lightFalloffImage(nullptr), entityGui(0), gui(nullptr), materialType(nullptr), materialTypeArray(nullptr),
      materialTypeWidth(0), materialTypeHeight(0), levelUseCount(0), portalImage(nullptr), deformTable(nullptr),
      ops(nullptr), expressionRegisters(nullptr), constantRegisters(nullptr), stages(nullptr), parseData(nullptr),
      editorImage(nullptr) {
	CommonInit();
}

// The erase keeps R_ParsedMaterials from holding a pointer to a dead material, and
// inParsedMaterials spares the lock for one that was not entered. This body frees no stages, so an
// owner calls FreeData first, as Validate does.
kaMaterial::~kaMaterial() {
	if (inParsedMaterials) {
		parsedMaterials_t &parsed = R_ParsedMaterials();
		std::lock_guard<std::mutex> lock(parsed.mutex);
		parsed.materials.erase(this);
	}
	R_ImagePolicyResourceDestroyed();
}

// Assigns without freeing: ops, stages, register blocks and the type array are just set to null,
// so whatever they held must have been released before. The policy fields, the identities,
// parseDepth and inParsedMaterials keep their values.
void kaMaterial::CommonInit() {
	description = "<none>";
	renderBump = "";
	lightFalloffImage = nullptr;
	entityGui = 0;
	gui = nullptr;
	materialType = nullptr;
	materialTypeArray = nullptr;
	materialTypeImage = "";
	materialTypeWidth = 0;
	materialTypeHeight = 0;
	levelUseCount = 0;
	portalDistanceNear = 262144.0f;
	portalDistanceFar = 262144.0f;
	portalImage = nullptr;
	noFog = false;
	spectrum = 0;
	polygonOffset = 0.0f;
	contentFlags = 1; // solid
	surfaceFlags = 0;
	materialFlags = 0;
	decalStayMilliseconds = 10000;
	decalFade = 0.1f;
	sort = -1.0f;
	deform = DFRM_NONE;
	std::memset(deformRegisters, 0, sizeof(deformRegisters));
	deformTable = nullptr;
	std::memset(texGenRegisters, 0, sizeof(texGenRegisters));
	coverage = COVERAGE_UNSET;
	cullType = CULL_FRONT;
	shouldCreateBackSides = false;
	fogLight = false;
	blendLight = false;
	ambientLight = false;
	unsmoothedTangents = false;
	hasSubview = false;
	allowOverlays = true;
	opCount = 0;
	ops = nullptr;
	registerCount = 0;
	expressionRegisters = nullptr;
	constantRegisters = nullptr;
	stageCount = 0;
	ambientStageCount = 0;
	stages = nullptr;
	parseData = nullptr;
	editorImageName = "";
	editorImage = nullptr;
	editorAlpha = 1.0f;
	suppressInSubview = false;
	portalSky = false;
	pbr = pbrMaterial_t{};
	probeRecord = specularProbeRecord_t{};
	customGLSLLighting = false;
	referenceCount = 0;
	qualityInputs = 0;
}

const char *kaMaterial::DefaultDefinition() const {
	return "{\n\t{\n\t\tblend\tblend\n\t\tmap\t\t_default\n\t}\n}";
}

// The sort compare is exact, which works because -4.0 has an exact float form: a sort of -4
// matches, -3.99 does not.
bool kaMaterial::IsDiscrete() const {
	return HasGui() || deform != DFRM_NONE || sort == MATERIAL_SORT_SUBVIEW ||
	       (surfaceFlags & MATERIAL_SURF_DISCRETE) != 0;
}

bool kaMaterial::Parse(const char *text, const int textLength, bool) {
	return Parse(text, textLength);
}

// Releases what the parse allocated. What a stage owns, its cinematic and program part, goes
// before the stage block, since the pointers to them live in that block. Images are not owned by
// the stage and are left alone.
void kaMaterial::FreeStages() {
	for (int i = 0; stages != nullptr && i < stageCount; i++) {
		shaderStage_t &stage = stages[i];
		delete stage.texture.cinematic;
		stage.texture.cinematic = nullptr;
		if (stage.newStage != nullptr) {
			// The GL object names are stored in the record itself, so the program has to be freed
			// before the record's memory.
			R_FreeGLSLProgram(stage.newStage);
			Mem_Free(stage.newStage);
			stage.newStage = nullptr;
		}
	}
	R_StaticFree(stages);
	stages = nullptr;
	R_StaticFree(expressionRegisters);
	expressionRegisters = nullptr;
	R_StaticFree(constantRegisters);
	constantRegisters = nullptr;
	R_StaticFree(ops);
	ops = nullptr;
	// The counts go with their blocks, so no reader walks a freed array.
	stageCount = 0;
	ambientStageCount = 0;
	registerCount = 0;
	opCount = 0;
	if (materialTypeArray != nullptr) {
		// The type array is the declaration manager's to free; with no manager the pointer is just
		// dropped.
		if (declManager != nullptr) {
			declManager->FreeMaterialTypeArray(materialTypeArray);
		}
		materialTypeArray = nullptr;
	}
}

// When the image policy refuses the mutation, nothing is changed and the old stages stay in use;
// the caller gets no sign of it. Otherwise the parsed blocks, type map size, PBR block and probe
// go, while fields such as sort, flags and portalImage wait for CommonInit.
void kaMaterial::FreeData() {
	if (!R_ImagePolicyContentMutation()) {
		return;
	}
	if (R_ConsumedPolicyThread()) {
		consumedPolicy = materialConsumedPolicy_t{};
		// A new parse identity makes an observation recorded for the earlier parse fail the
		// comparison in GetConsumedPolicy.
		parseIdentity = R_ImagePolicyNewResourceIdentity();
	}
	FreeStages();
	materialTypeImage = "";
	materialTypeWidth = 0;
	materialTypeHeight = 0;
	pbr = pbrMaterial_t{};
	probeRecord = specularProbeRecord_t{};
}

// Counts the object alone, without the stages, ops and registers it points to.
size_t kaMaterial::Size() const {
	return sizeof(kaMaterial);
}

bool kaMaterial::RebuildTextSource() {
	return false;
}

// Parses the text into a throwaway declaration, so this material is untouched. Nothing is written
// to the errors string.
bool kaMaterial::Validate(const char *text, int textLength, kaStr &) const {
	if (declManager == nullptr) {
		return false;
	}
	kaDecl *decl = declManager->AllocateDecl(DECL_MATERIAL);
	if (decl == nullptr) {
		return false;
	}
	const bool parsed = decl->Parse(text, textLength, false);
	// A parse that returns true may still have fallen back to the default, so the state is checked
	// as well.
	const bool valid = parsed && decl->GetState() != DECL_STATE_DEFAULTED;
	// The record is kept aside because decl->base is cleared before the declaration goes; the two
	// are then deleted separately. FreeData has to come before the delete, as the material's
	// destructor does not free its stages.
	kaDeclBase *record = decl->base;
	decl->base = nullptr;
	decl->FreeData();
	delete decl;
	delete record;
	return valid;
}

// The file name is ignored; the text goes back to the declaration's own source file.
bool kaMaterial::Save(const char *) {
	return ReplaceSourceFileText();
}

// A plain copy with no checks: the caller has to judge from the identities whether the policy is
// still current. The other overload does that check.
void kaMaterial::GetConsumedPolicy(materialConsumedPolicyView_t &policy) const {
	policy.consumedPolicy = consumedPolicy;
	policy.parseIdentity = parseIdentity;
	policy.parseDepth = parseDepth;
	policy.resourceIdentity = resourceIdentity;
}

// On false, out is left as it was.
bool kaMaterial::GetConsumedPolicy(materialConsumedPolicy_t &out) const {
	if (!R_ConsumedPolicyThread()) {
		return false;
	}
	const materialConsumedPolicy_t &p = consumedPolicy;
	if (!p.valid || p.contentIdentity == 0 || p.contentIdentity != resourceIdentity || p.parseIdentity != parseIdentity ||
	    p.observationEpoch != R_ConsumedPolicyObservationEpoch() || base == nullptr || GetState() != DECL_STATE_PARSED) {
		return false;
	}
	// A change of either quality input reparses the material.
	const bool ignoreHighQuality = cvarSystem != nullptr && cvarSystem->GetCVarInteger("image_ignoreHighQuality") != 0;
	const bool makingBuild = cvarSystem != nullptr && cvarSystem->GetCVarInteger("com_makingBuild") != 0;
	// An observation made with image_ignoreHighQuality at 0 is refused once the cvar is 1, even if
	// the reparse has not run yet. Without a cvar system both inputs read as false.
	if (p.ignoreHighQuality != ignoreHighQuality || p.makingBuild != makingBuild) {
		return false;
	}
	out = p;
	return true;
}

/*
==============================================================
	Queries
==============================================================
*/

const char *kaMaterial::ImageName() const {
	// The first stage decides alone: if it has no image the answer is "_scratch", even when a
	// later stage has one. The PBR albedo is asked just for a material without stages.
	if (stageCount > 0) {
		const kaImage *image = stages[0].texture.image;
		return image != nullptr ? image->GetName() : "_scratch";
	}
	if (pbr.hasPBR && pbr.albedo.image != nullptr) {
		return pbr.albedo.image->GetName();
	}
	return "_scratch";
}

// Resolved on the first call and cached in the mutable editorImage. A set editor name comes first,
// then the stages, then the PBR albedo for a material without stages, and "_default" when the
// choice gave no image. A name of 255 characters still loads; one of 256 goes straight to
// "_default". The image manager must exist by then.
kaImage *kaMaterial::GetEditorImage() const {
	if (editorImage != nullptr) {
		return editorImage;
	}
	if (editorImageName.Length() > MAX_MATERIAL_IMAGE_NAME) {
		// The registry's length error would unwind through whoever asked; the default image serves.
		common->Warning("image name too long in material '%s'", GetName());
	} else if (editorImageName.Length() > 0) {
		editorImage = globalImages->ImageFromFile(editorImageName.c_str(), TF_DEFAULT, TR_REPEAT, TD_DEFAULT, CF_2D,
		                                          true, 0);
	} else if (stageCount > 0) {
		// A diffuse stage without an image does not end the search; the next diffuse stage is
		// tried.
		for (int i = 0; i < stageCount && editorImage == nullptr; i++) {
			if (stages[i].lighting == STAGE_DIFFUSE) {
				editorImage = stages[i].texture.image;
			}
		}
		if (editorImage == nullptr) {
			editorImage = stages[0].texture.image;
		}
	} else if (pbr.hasPBR) {
		editorImage = pbr.albedo.image;
	}
	if (editorImage == nullptr) {
		editorImage = globalImages->ImageFromFile("_default", TF_DEFAULT, TR_REPEAT, TD_DEFAULT, CF_2D, true, 0);
	}
	return editorImage;
}

// Takes the first stage's image, or the editor image when that is missing, which may load and
// cache it. GetImageHeight must choose in the same way, or width and height would describe two
// different images.
int kaMaterial::GetImageWidth() const {
	const kaImage *image = stageCount > 0 && stages[0].texture.image != nullptr ? stages[0].texture.image
	                       : editorImage != nullptr                            ? editorImage
	                                                                           : GetEditorImage();
	return image != nullptr ? image->opts.width : 0;
}

int kaMaterial::GetImageHeight() const {
	const kaImage *image = stageCount > 0 && stages[0].texture.image != nullptr ? stages[0].texture.image
	                       : editorImage != nullptr                            ? editorImage
	                                                                           : GetEditorImage();
	return image != nullptr ? image->opts.height : 0;
}

const char *kaMaterial::GetPortalImageName() const {
	return portalImage != nullptr ? portalImage->GetName() : nullptr;
}

namespace {

// A coordinate wrapped into [0, 1) and scaled to a texel, rounded half to even and clamped; a
// coordinate that is no finite number lands on texel 0.
int MaterialTypeTexel(float coordinate, int size) {
	// This test has to come before the conversion to int, which is undefined for NaN; fmod turns
	// an infinity into NaN.
	if (!std::isfinite(coordinate)) {
		return 0;
	}
	// fmod keeps the sign of its input, so -0.25 stays -0.25 and the added 1 makes it 0.75.
	float wrapped = std::fmod(coordinate, 1.0f);
	if (wrapped < 0.0f) {
		wrapped += 1.0f;
	}
	const int texel = static_cast<int>(std::nearbyint(static_cast<float>(size) * wrapped));
	// Rounding can reach size itself: with 64 texels, 0.999 gives 63.94, rounds to 64 and is
	// clamped to 63 rather than wrapped to 0.
	return texel < 0 ? 0 : texel > size - 1 ? size - 1 : texel;
}

} // namespace

// Looks up the type map, stored row by row with one byte per texel. In a 64 x 32 map, st (0.75,
// 0.5) gives x 48 and y 16, so entry 48 + 64 * 16 = 1072. That byte is an index for the
// declaration manager; without a map, or when the index finds nothing, the material's default type
// is returned.
const moDeclMatType *kaMaterial::GetMaterialType(const kaVec2 &st) const {
	if (materialTypeArray == nullptr || materialTypeWidth <= 0 || materialTypeHeight <= 0) {
		return materialType;
	}
	const int x = MaterialTypeTexel(st.x, materialTypeWidth);
	const int y = MaterialTypeTexel(st.y, materialTypeHeight);
	const int entry = materialTypeArray[x + materialTypeWidth * y];
	const moDeclMatType *found = declManager != nullptr ? declManager->MaterialTypeByIndex(entry, true) : nullptr;
	return found != nullptr ? found : materialType;
}

// For a stage with a program part, the program's maps are reloaded in place of the stage's own
// image. An image used in several places gets a Reload call for each of them.
void kaMaterial::ReloadImages(bool force) const {
	for (int i = 0; i < stageCount; i++) {
		const shaderStage_t &stage = stages[i];
		if (stage.newStage != nullptr) {
			for (int j = 0; j < stage.newStage->numFragmentMaps; j++) {
				if (stage.newStage->fragmentMaps[j] != nullptr) {
					stage.newStage->fragmentMaps[j]->Reload(force);
				}
			}
			for (int j = 0; j < stage.newStage->numShaderTextures; j++) {
				if (stage.newStage->shaderTextureImages[j] != nullptr) {
					stage.newStage->shaderTextureImages[j]->Reload(force);
				}
			}
		} else if (stage.texture.image != nullptr) {
			stage.texture.image->Reload(force);
		}
	}
	if (portalImage != nullptr) {
		portalImage->Reload(force);
	}
	for (int i = 0; i < PBR_TEXTURE_SLOTS; i++) {
		const pbrMaterialTexture_t &slot = pbr.Slot(i);
		if (slot.present && slot.image != nullptr) {
			slot.image->Reload(force);
		}
	}
	if (probeRecord.cubeImage != nullptr) {
		probeRecord.cubeImage->Reload(force);
	}
}

// Appends null entries and duplicates as they come, so the reader of the list has to skip nulls
// and expect repeats. The stage's own image is added even when the stage has a program part.
void kaMaterial::CollectImages(kaList<kaImage *> &list) const {
	for (int i = 0; i < stageCount; i++) {
		const shaderStage_t &stage = stages[i];
		list.Append(stage.texture.image);
		if (stage.newStage != nullptr) {
			for (int j = 0; j < stage.newStage->numFragmentMaps; j++) {
				list.Append(stage.newStage->fragmentMaps[j]);
			}
			for (int j = 0; j < stage.newStage->numShaderTextures; j++) {
				list.Append(stage.newStage->shaderTextureImages[j]);
			}
		}
	}
	list.Append(portalImage);
	list.Append(lightFalloffImage);
	for (int i = 0; i < PBR_TEXTURE_SLOTS; i++) {
		const pbrMaterialTexture_t &slot = pbr.Slot(i);
		list.Append(slot.present ? slot.image : nullptr);
	}
	list.Append(probeRecord.present ? probeRecord.cubeImage : nullptr);
}

// Counts uses rather than distinct images: an image in two stages gains two from one call.
void kaMaterial::AddReference() {
	referenceCount++;
	for (int i = 0; i < stageCount; i++) {
		if (stages[i].texture.image != nullptr) {
			stages[i].texture.image->refCount++;
		}
	}
	if (portalImage != nullptr) {
		portalImage->refCount++;
	}
	for (int i = 0; i < PBR_TEXTURE_SLOTS; i++) {
		const pbrMaterialTexture_t &slot = pbr.Slot(i);
		if (slot.present && slot.image != nullptr) {
			slot.image->refCount++;
		}
	}
	if (probeRecord.present && probeRecord.cubeImage != nullptr) {
		probeRecord.cubeImage->refCount++;
	}
}

// Adds this material's level uses to its images, once per place an image is used: 3 lookups and an
// image in two plain stages add 6. A second call without ClearLevelUses between adds them again.
void kaMaterial::ResolveUse() const {
	const auto add = [this](kaImage *image) {
		if (image != nullptr) {
			image->useCount += levelUseCount;
		}
	};
	for (int i = 0; i < stageCount; i++) {
		const shaderStage_t &stage = stages[i];
		if (stage.newStage != nullptr) {
			for (int j = 0; j < stage.newStage->numFragmentMaps && j < MAX_FRAGMENT_IMAGES; j++) {
				add(stage.newStage->fragmentMaps[j]);
			}
			// Walks the full array rather than numShaderTextures; the record is zero-filled when a
			// stage begins, so unused entries are null and add skips them.
			for (int j = 0; j < MAX_GLSL_SHADER_TEXTURES; j++) {
				add(stage.newStage->shaderTextureImages[j]);
			}
		} else {
			add(stage.texture.image);
		}
	}
	add(lightFalloffImage);
	add(portalImage);
	for (int i = 0; i < PBR_TEXTURE_SLOTS; i++) {
		const pbrMaterialTexture_t &slot = pbr.Slot(i);
		if (slot.present) {
			add(slot.image);
		}
	}
	if (probeRecord.present) {
		add(probeRecord.cubeImage);
	}
}

// Only the first stage's cinematic is asked, as in CinematicStatus and UpdateCinematic; resetting
// and closing go through every stage.
int kaMaterial::CinematicLength() const {
	if (stageCount == 0 || stages[0].texture.cinematic == nullptr) {
		return 0;
	}
	return stages[0].texture.cinematic->AnimationLength();
}

int kaMaterial::CinematicStatus(int time) const {
	if (stageCount == 0 || stages[0].texture.cinematic == nullptr) {
		return 0;
	}
	return stages[0].texture.cinematic->ImageForTime(time).status;
}

void kaMaterial::ResetCinematicTime(int time) const {
	for (int i = 0; i < stageCount; i++) {
		if (stages[i].texture.cinematic != nullptr) {
			stages[i].texture.cinematic->ResetTime(time);
		}
	}
}

// Called for what ImageForTime does to the cinematic; its result is dropped. Without a current
// view nothing is advanced.
void kaMaterial::UpdateCinematic(int time) const {
	if (stageCount == 0 || stages[0].texture.cinematic == nullptr || backEnd.viewDef == nullptr) {
		return;
	}
	stages[0].texture.cinematic->ImageForTime(time);
}

// Clearing the pointer after the delete keeps FreeStages from deleting the cinematic a second
// time, and makes the later queries return 0.
void kaMaterial::CloseCinematic() const {
	for (int i = 0; i < stageCount; i++) {
		if (stages[i].texture.cinematic != nullptr) {
			stages[i].texture.cinematic->Close();
			delete stages[i].texture.cinematic;
			stages[i].texture.cinematic = nullptr;
		}
	}
}

void kaMaterial::SetImageClassifications(int) const {}

// The first stage with a generated mode speaks for the whole material; stages with explicit
// coordinates are passed over.
texCoordGen_t kaMaterial::Texgen() const {
	for (int i = 0; i < stageCount; i++) {
		if (stages[i].texture.texgen != TEXGEN_EXPLICIT) {
			return stages[i].texture.texgen;
		}
	}
	return TEXGEN_EXPLICIT;
}

// The pointer leads into the stage array and is dead once FreeStages has run.
const shaderStage_t *kaMaterial::GetBumpStage() const {
	for (int i = 0; i < stageCount; i++) {
		if (stages[i].lighting == STAGE_BUMP) {
			return &stages[i];
		}
	}
	return nullptr;
}

// The order of tests sets the priority: MTL_FORCE_SHADOWS wins even for a fog light or with
// MTL_NO_SHADOWS also set. Fog, blend and ambient lights otherwise cast none, whatever the
// no-shadow flag says.
bool kaMaterial::LightCastsShadows() const {
	if (materialFlags & MTL_FORCE_SHADOWS) {
		return true;
	}
	if (fogLight || blendLight || ambientLight) {
		return false;
	}
	return (materialFlags & MTL_NO_SHADOWS) == 0;
}

// Without a GUI manager the present GUI is cleared. The result also changes what HasGui,
// IsDiscrete and IsDrawn answer.
void kaMaterial::SetGui(const char *name) const {
	gui = uiManager != nullptr ? uiManager->FindGui(name, true, false, true) : nullptr;
}

// Lists registers from 22 on, past the predefined ones, then the ops as assignments: a multiply
// with a 23, b 24 and c 25 prints "25 = 23 * 24".
void kaMaterial::Print() const {
	for (int i = EXP_REG_NUM_PREDEFINED; i < registerCount && expressionRegisters != nullptr; i++) {
		common->Printf("register %i: %f\n", i, expressionRegisters[i]);
	}
	common->Printf("\n");
	for (int i = 0; i < opCount && ops != nullptr; i++) {
		const materialOp_t &op = ops[i];
		// For a table op, a is the index of the table declaration and not a register; b is the
		// register that indexes the table.
		if (op.type == OP_TYPE_TABLE) {
			const kaDecl *table =
			    declManager != nullptr ? declManager->DeclByIndex(DECL_TABLE, op.a, false) : nullptr;
			common->Printf("%i = %s[ %i ]\n", op.c, table != nullptr ? table->GetName() : "?", op.b);
		} else {
			// The type is a plain integer, so it is range-checked before it indexes opNames.
			const char *name = op.type >= 0 && op.type < OP_TYPE_COUNT ? opNames[op.type] : "?";
			common->Printf("%i = %i %s %i\n", op.c, op.a, name, op.b);
		}
	}
	const auto nameOf = [](const pbrMaterialTexture_t &slot) {
		return slot.present && slot.image != nullptr ? slot.image->GetName() : "<none>";
	};
	if (pbr.hasPBR) {
		common->Printf("PBR: workflow=%d normalFormat=%d albedo=%s normal=%s orm=%s generatedFallback=%d "
		               "approximateFallback=%d missingFallback=%d\n",
		               pbr.workflow, pbr.normalFormat, nameOf(pbr.albedo), nameOf(pbr.normal), nameOf(pbr.orm),
		               pbr.generatedFallback ? 1 : 0, pbr.approximateFallback ? 1 : 0, pbr.missingFallback ? 1 : 0);
	}
	if (probeRecord.present && probeRecord.cubeImage != nullptr) {
		common->Printf("Specular probe: cubeMap=%s\n", probeRecord.cubeImage->GetName());
	}
}
