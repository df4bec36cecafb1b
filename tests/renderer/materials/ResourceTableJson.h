/*
 * Writes the prepared material resource table as a single JSON object and splits bracketed lines
 * back into plain tokens. WriteResourceTable reads the global table through its accessors and
 * builds the text with JsonOut, handing each compiled pass to WritePass. Pointers would mean
 * nothing outside the process, so materials and images are written as numbers that the caller
 * supplies. The table must have been prepared for the frame before it is written. FrameTokens
 * works the other way and keeps no structure, so its user has to know the order of the values.
 */
#pragma once

// The material resource table as JSON lines for resource_table.py, and the reader of the
// generator's frames: shared by the generated frames and the demo's materials.

#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <unordered_map>

#include <gtest/gtest.h>

#include "renderer/images/ImageManager.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/materials/ResourceTableLocal.h"

// Reads the generator's JSON lines in order: brackets and commas only separate, every list is
// preceded by its length, and names hold no separators.
class FrameTokens {
public:
	// Works on its own copy of the line. "[2,[5,6]]" is then read as 2, 5, 6: the nesting is gone,
	// and the 2 is what tells the reader how many values follow.
	explicit FrameTokens(std::string line) {
		for (char &c : line) {
			if (c == '[' || c == ']' || c == ',') {
				c = ' ';
			}
		}
		in.str(line);
	}
	// Returns the next token without its surrounding quotes and does not undo escapes. Past the
	// end it returns an empty string and the stream is marked as failed.
	std::string Text() {
		std::string token;
		in >> token;
		// The length check keeps a lone quote from counting as both the opening and the closing
		// one. A quoted empty name gives an empty string.
		if (token.size() >= 2 && token.front() == '"' && token.back() == '"') {
			token = token.substr(1, token.size() - 2);
		}
		return token;
	}
	// Throws on an empty or non-numeric token, so reading past the end stops the caller instead of
	// giving zeros.
	int Int() { return std::stoi(Text()); }
	float Float() { return std::stof(Text()); }
	// Expects a number, with 0 as false and anything else as true. The words that JsonOut writes
	// for a bool would throw here.
	bool Bool() { return Int() != 0; }
	// Turns true once a read has run past the last token. Reading exactly the last one does not
	// set it.
	bool Failed() const { return in.fail(); }

private:
	std::istringstream in;
};

// Appends whole pieces: the oracle's tables run to hundreds of megabytes, which character-wise
// appends make slow in the sanitizer build.
class JsonOut {
public:
	// Writes the key without escaping, so it must hold no quotes or backslashes. A value has to
	// follow.
	JsonOut &Key(const char *key) {
		Separate();
		char piece[96];
		const size_t length = std::strlen(key);
		// The three extra characters are two quotes and a colon, so keys of up to 93 characters
		// are built in the buffer and added in one append. Longer ones take the other branch and
		// give the same text.
		if (length + 3 <= sizeof(piece)) {
			piece[0] = '"';
			std::memcpy(piece + 1, key, length);
			piece[length + 1] = '"';
			piece[length + 2] = ':';
			text.append(piece, length + 3);
		} else {
			text.append(1, '"').append(key, length).append("\":", 2);
		}
		// The value belongs directly after the colon, so the next write must not put a comma
		// first.
		fresh = true;
		return *this;
	}
	JsonOut &Int(long long value) { return Number(value); }
	JsonOut &Unsigned(unsigned long long value) { return Number(value); }
	JsonOut &Bool(bool value) {
		Separate();
		if (value) {
			text.append("true", 4);
		} else {
			text.append("false", 5);
		}
		return *this;
	}
	JsonOut &Float(float value) {
		Separate();
		char number[40];
		// Nine significant digits are enough to get the same float back: 0.1f is written as
		// 0.100000001. Fewer could make two different values look equal in the comparison.
		std::snprintf(number, sizeof(number), "%.9g", static_cast<double>(value));
		text += number;
		return *this;
	}
	// Needs a non-null string. Quotes and backslashes get a backslash in front, and all other
	// characters are copied as they are.
	JsonOut &String(const char *value) {
		Separate();
		text += '"';
		// Most of the cost is avoided when there is nothing to escape, as the string then goes in
		// with one append.
		if (std::strpbrk(value, "\"\\") == nullptr) {
			text.append(value);
		} else {
			for (const char *c = value; *c != '\0'; c++) {
				if (*c == '"' || *c == '\\') {
					text += '\\';
				}
				text += *c;
			}
		}
		text += '"';
		return *this;
	}
	// The bracket itself is separated from what came before, but the first element inside it is
	// not.
	JsonOut &Open(char bracket) {
		Separate();
		text += bracket;
		fresh = true;
		return *this;
	}
	JsonOut &Close(char bracket) {
		text += bracket;
		// Needed for empty lists: Open left fresh set, and without this the value after "[]" would
		// be written with no comma.
		fresh = false;
		return *this;
	}
	// Writes the values only, without a leading length. A count of 0 gives [] and never reads
	// values.
	template <typename T> JsonOut &Ints(const T *values, int count) {
		Open('[');
		for (int i = 0; i < count; i++) {
			Int(values[i]);
		}
		return Close(']');
	}
	// Each reference becomes a pair of kind and value: register 3 is ["r",3], a constant 0.5 is
	// ["c",0.5], and any other kind is ["u",0]. The pair form is kept even when there is no value
	// to give.
	JsonOut &Ref(const rendererRegisterRef_s &ref) {
		Open('[');
		if (ref.kind == RENDERER_REF_REGISTER) {
			String("r").Int(ref.index);
		} else if (ref.kind == RENDERER_REF_CONSTANT) {
			String("c").Float(ref.value);
		} else {
			String("u").Int(0);
		}
		return Close(']');
	}

	std::string text;

private:
	template <typename T> JsonOut &Number(T value) {
		Separate();
		// The longest 64-bit values, signed or unsigned, take 20 characters, so the conversion
		// cannot run out of room and its error code is not looked at.
		char number[24];
		const std::to_chars_result end = std::to_chars(number, number + sizeof(number), value);
		// The conversion adds no terminating zero, so the length comes from the end pointer.
		text.append(number, static_cast<size_t>(end.ptr - number));
		return *this;
	}
	// Called before every key, value and opening bracket. Open, Int(1), Int(2) gives "[1,2": the
	// bracket leaves fresh set, the 1 clears it, and so the 2 gets a comma.
	void Separate() {
		if (!fresh && !text.empty()) {
			text += ',';
		}
		fresh = false;
	}
	// True at the start, after an opening bracket and after a key, the places where a comma would
	// be wrong.
	bool fresh = true;
};

// Writes one compiled pass as an object. Values that can come from a register or a constant go
// through Ref, so the comparison sees where a value comes from and not only what it is.
inline void WritePass(JsonOut &o, const rendererMaterialPass_s &p) {
	o.Open('{');
	o.Key("passIndex").Unsigned(p.passIndex).Key("stageIndex").Int(p.stageIndex).Key("category").Unsigned(p.category);
	o.Key("variant").Unsigned(p.variant).Key("binding").Unsigned(p.binding).Key("condition").Ref(p.condition);
	o.Key("colour").Open('[');
	for (const rendererRegisterRef_s &c : p.colour) {
		o.Ref(c);
	}
	o.Close(']').Key("textureMatrix").Open('[');
	for (const rendererRegisterRef_s &m : p.textureMatrix) {
		o.Ref(m);
	}
	o.Close(']');
	o.Key("blendEnabled").Bool(p.blendEnabled).Key("srcBlend").Unsigned(p.srcBlend).Key("dstBlend").Unsigned(p.dstBlend);
	o.Key("blendOp").Unsigned(p.blendOp).Key("srcAlphaBlend").Unsigned(p.srcAlphaBlend);
	o.Key("dstAlphaBlend").Unsigned(p.dstAlphaBlend).Key("alphaBlendOp").Unsigned(p.alphaBlendOp);
	o.Key("depthTest").Bool(p.depthTest).Key("depthWrite").Bool(p.depthWrite).Key("depthFunc").Unsigned(p.depthFunc);
	o.Key("cull").Unsigned(p.cull).Key("colourMask").Unsigned(p.colourMask).Key("alphaTest").Bool(p.alphaTest);
	o.Key("alphaFunc").Unsigned(p.alphaFunc).Key("alphaRef").Ref(p.alphaRef).Key("reserved").Unsigned(p.reserved);
	o.Key("vertexColour").Unsigned(p.vertexColour).Key("polygonOffset").Bool(p.polygonOffset);
	o.Key("polygonOffsetFactor").Ref(p.polygonOffsetFactor).Key("polygonOffsetUnits").Ref(p.polygonOffsetUnits);
	o.Key("order").Unsigned(p.order);
	o.Close('}');
}

// The caller's ImageIndex is called for each binding's image, null included, and may number images
// it has not met before. A caller that also writes a list of images must therefore do so after
// this returns.
inline std::string WriteResourceTable(const std::unordered_map<const kaMaterial *, int> &materialIndex,
                                      const std::function<int(const kaImage *)> &ImageIndex) {
	const materialResourceTableStats_s &s = *R_MaterialResourceTable_Stats();
	JsonOut o;
	// Starts with 256 KB so that small tables need no regrowth. The text still grows beyond that
	// when it has to.
	o.text.reserve(size_t(1) << 18);
	o.Open('{').Key("generation").Unsigned(R_MaterialResourceTable_Generation());
	o.Key("records").Open('[');
	for (int i = 0; i < s.records; i++) {
		const materialResourceTableRecord_s &r = *R_MaterialResourceTable_RecordForIndex(i);
		const auto found = materialIndex.find(r.material);
		o.Open('{');
		o.Key("index").Int(r.index).Key("generation").Unsigned(r.generation).Key("sourceIndex").Int(r.sourceIndex);
		o.Key("declarationId").Int(r.declarationId);
		// A material the caller did not list is written as -1 rather than left out, so a record
		// with an unexpected material shows up as a difference.
		o.Key("material").Int(found != materialIndex.end() ? found->second : -1).Key("name").String(r.name);
		o.Key("materialClass").Int(r.materialClass).Key("blendMode").Int(r.blendMode).Key("sortClass").Int(r.sortClass);
		o.Key("fallbackReason").Int(r.fallbackReason).Key("fallbackFlags").Unsigned(r.fallbackFlags);
		o.Key("sort").Float(r.sort).Key("cull").Int(r.cull).Key("registerFirst").Int(r.registerFirst);
		o.Key("registerCount").Int(r.registerCount).Key("stageRegisterFirst").Int(r.stageRegisterFirst);
		o.Key("stageRegisterCount").Int(r.stageRegisterCount).Key("stagesTotal").Int(r.stagesTotal);
		o.Key("stagesVisited").Int(r.stagesVisited).Key("additiveStages").Int(r.additiveStages);
		o.Key("filterStages").Int(r.filterStages).Key("blendStages").Int(r.blendStages);
		const struct {
			const char *key;
			bool value;
		} flags[] = {{"drawn", r.drawn},
		             {"light", r.light},
		             {"castsShadows", r.castsShadows},
		             {"twoSided", r.twoSided},
		             {"backSides", r.backSides},
		             {"alpha", r.alpha},
		             {"current", r.current},
		             {"capture", r.capture},
		             {"gui", r.gui},
		             {"subview", r.subview},
		             {"hasBump", r.hasBump},
		             {"hasDiffuse", r.hasDiffuse},
		             {"hasSpecular", r.hasSpecular},
		             {"hasEmissive", r.hasEmissive},
		             {"hasPost", r.hasPost},
		             {"pbr", r.pbr},
		             {"pbrResourceReady", r.pbrResourceReady},
		             {"pbrModernReady", r.pbrModernReady},
		             {"hasAlbedo", r.hasAlbedo},
		             {"hasNormal", r.hasNormal},
		             {"hasORM", r.hasORM},
		             {"hasMetallic", r.hasMetallic},
		             {"hasRoughness", r.hasRoughness},
		             {"hasAO", r.hasAO},
		             {"hasPBREmissive", r.hasPBREmissive},
		             {"packed", r.packed},
		             {"separate", r.separate},
		             {"authored", r.authored},
		             {"explicitPBR", r.explicitPBR},
		             {"generated", r.generated},
		             {"approximate", r.approximate},
		             {"missingFallback", r.missingFallback},
		             {"stageCondition", r.stageCondition},
		             {"textureMatrix", r.textureMatrix},
		             {"vertexColor", r.vertexColor},
		             {"dynamic", r.dynamic},
		             {"screenTexgen", r.screenTexgen},
		             {"skyTexgen", r.skyTexgen},
		             {"customProgram", r.customProgram},
		             {"customGLSL", r.customGLSL},
		             {"stagePolygonOffset", r.stagePolygonOffset},
		             {"materialPolygonOffset", r.materialPolygonOffset},
		             {"shadowReady", r.shadowReady},
		             {"hasAlphaTestStage", r.hasAlphaTestStage},
		             {"alphaTestWithMatrix", r.alphaTestWithMatrix},
		             {"alphaTestWithVertexColor", r.alphaTestWithVertexColor},
		             {"hasDefaultedImage", r.hasDefaultedImage},
		             {"hasMissingImage", r.hasMissingImage},
		             {"guiReferenced", r.guiReferenced},
		             {"guiEligible", r.guiEligible},
		             {"worldReferenced", r.worldReferenced},
		             {"worldEligible", r.worldEligible}};
		// The table above pairs each key with its value, so a new flag needs one entry there and
		// nothing here.
		for (const auto &f : flags) {
			o.Key(f.key).Bool(f.value);
		}
		o.Key("alphaTestRegisters").Ints(r.alphaTestRegisters, 2);
		o.Key("shadowAlphaTestRegisters").Ints(r.shadowAlphaTestRegisters, 2);
		o.Key("pbrWorkflow").Int(r.pbrWorkflow).Key("pbrNormalFormat").Int(r.pbrNormalFormat);
		o.Key("pbrFallbackReason").Int(r.pbrFallbackReason);
		o.Key("pbrParameterRegisters").Ints(r.pbrParameterRegisters, 4);
		o.Key("emissiveColorRegisters").Ints(r.emissiveColorRegisters, 3);
		o.Key("polygonOffset").Float(r.polygonOffset).Key("alphaTestBinding").Int(r.alphaTestBinding);
		o.Key("shadowFlags").Unsigned(r.shadowFlags).Key("semanticMask").Unsigned(r.semanticMask);
		o.Key("loadedMask").Unsigned(r.loadedMask).Key("loadedColorMask").Unsigned(r.loadedColorMask);
		o.Key("guiPassStart").Int(r.guiPassStart).Key("guiPassCount").Int(r.guiPassCount);
		o.Key("guiFailure").Int(r.guiFailure).Key("guiFailingStage").Int(r.guiFailingStage);
		o.Key("worldPassStart").Int(r.worldPassStart).Key("worldPassCount").Int(r.worldPassCount);
		o.Key("worldFailure").Int(r.worldFailure).Key("worldFailingStage").Int(r.worldFailingStage);
		o.Key("firstBinding").Ints(r.firstBinding, MATERIAL_RESOURCE_TEXTURE_SEMANTICS);
		// The drawing paths the record may take, as the back ends ask.
		o.Key("paths").Open('[');
		// These results have no keys and are known by position alone, so adding or moving a call
		// shifts the meaning of those after it. Two of the calls ask about the material, the rest
		// about the record.
		o.Bool(R_MaterialResourceTable_ClassicModernPathEligible(r));
		o.Bool(R_MaterialResourceTable_ClassicFixedMaterialEligible(r.material));
		o.Bool(R_MaterialResourceTable_ClassicFixedPathEligible(r));
		o.Bool(R_MaterialResourceTable_ClassicCorridorPathEligible(r));
		o.Bool(R_MaterialResourceTable_ClassicCorridorOnly(r));
		o.Bool(R_MaterialResourceTable_ClassicDiffuseMaterialEligible(r.material));
		o.Bool(R_MaterialResourceTable_ClassicDiffusePathEligible(r));
		o.Bool(R_MaterialResourceTable_PBRModernPathEligible(r));
		o.Bool(R_MaterialResourceTable_PBRTransparentPathEligible(r));
		o.Bool(R_MaterialResourceTable_PBREmissivePathEligible(r));
		o.Close(']');
		o.Key("bindingCount").Int(r.bindingCount);
		o.Key("bindings").Open('[');
		// Only the bindings in use are written, and slots beyond bindingCount are not looked at.
		for (int b = 0; b < r.bindingCount; b++) {
			const materialResourceTextureBinding_s &t = r.bindings[b];
			o.Open('{');
			o.Key("semantic").Int(t.semantic).Key("image").Int(ImageIndex(t.image));
			o.Key("resourceHandle").Unsigned(t.resourceHandle).Key("textureName").Unsigned(t.textureName);
			o.Key("filter").Int(t.filter).Key("repeat").Int(t.repeat).Key("unit").Int(t.unit).Key("stage").Int(t.stage);
			o.Key("drawStateBits").Unsigned(t.drawStateBits).Key("conditionRegister").Int(t.conditionRegister);
			o.Key("hasCondition").Bool(t.hasCondition).Key("alphaTest").Bool(t.alphaTest);
			o.Key("alphaTestRegisters").Ints(t.alphaTestRegisters, 2);
			o.Key("registerFirst").Int(t.registerFirst).Key("registerCount").Int(t.registerCount);
			o.Key("texgen").Int(t.texgen).Key("vertexColor").Int(t.vertexColor).Key("polygonOffset").Float(t.polygonOffset);
			o.Key("colorRegisters").Ints(t.colorRegisters, 4).Key("textureMatrixRegisters").Ints(t.textureMatrixRegisters, 6);
			o.Key("hasMatrix").Bool(t.hasMatrix).Key("blend").Bool(t.blend).Key("depthWrite").Bool(t.depthWrite);
			o.Key("partialColorMask").Bool(t.partialColorMask).Key("loaded").Bool(t.loaded);
			o.Key("defaulted").Bool(t.defaulted).Key("array").Bool(t.array).Key("arrayLayer").Int(t.arrayLayer);
			o.Key("view").Bool(t.view).Key("bindlessAvailable").Bool(t.bindlessAvailable).Key("bindless").Bool(t.bindless);
			o.Key("debugName").String(t.debugName);
			o.Close('}');
		}
		o.Close(']').Close('}');
	}
	o.Close(']');
	// Both pools are written in full and in pool order, GUI before world. The counts come from
	// accessors, but the passes are read straight from the global table.
	for (const bool gui : {true, false}) {
		o.Key(gui ? "gui" : "world").Open('[');
		const int pool = gui ? R_MaterialResourceTable_GuiPoolCount() : R_MaterialResourceTable_WorldPoolCount();
		const rendererMaterialPass_s *passes = gui ? rg_materialResourceTable.guiPasses : rg_materialResourceTable.worldPasses;
		for (int p = 0; p < pool; p++) {
			WritePass(o, passes[p]);
		}
		o.Close(']');
	}
	o.Key("stats").Open('{');
	const struct {
		const char *key;
		bool value;
	} flags[] = {{"initialized", s.initialized},
	             {"available", s.available},
	             {"prepared", s.prepared},
	             {"overflow", s.overflow},
	             {"bindlessAvailable", s.bindlessAvailable},
	             {"bindless", s.bindless},
	             {"textureArraysEnabled", s.textureArraysEnabled},
	             {"textureViews", s.textureViews},
	             {"arrayTableActive", s.arrayTableActive}};
	for (const auto &f : flags) {
		o.Key(f.key).Bool(f.value);
	}
	// The counters in their declared order, under the oracle's names.
	static const char *const counters[] = {
		"sourceRecords", "drawReferences", "records", "classicRecords", "opaqueRecords", "perforatedRecords",
		"translucentRecords", "guiRecords", "subviewRecords", "postProcessRecords", "shadowOnlyRecords",
		"alphaRecords", "blendedRecords", "textures", "classicTextures", "arrayTextures", "arrayCapacity",
		"arrayTableCount", "descriptors", "arrayOverflow", "views", "missing", "defaulted", "unsupported",
		"fallbackRecords", "missingMaterial", "noDrawStages", "missingImage", "customProgram", "customGLSL",
		"dynamicImage", "currentRenderImage", "screenTexgen", "skyTexgen", "unsupportedTexgen",
		"needsCurrentRender", "stageCondition", "stageColor", "textureMatrix", "vertexColor", "polygonOffset",
		"tooManyTextures", "guiPasses", "guiReferenced", "guiEligible", "guiFallback", "guiPoolOverflow",
		"worldPasses", "worldReferenced", "worldEligible", "worldFallback", "worldPoolOverflow", "pbrRecords",
		"pbrResourceReady", "pbrModernReady", "pbrPacked", "pbrSeparate", "pbrAuthored", "pbrExplicitGenerated",
		"pbrGenerated", "pbrApproximate", "pbrMissingFallback", "pbrMissingAlbedo", "pbrMissingNormal",
		"pbrMissingORM", "pbrFallback"};
	// Steps through the counters as consecutive int32_t values starting at sourceRecords, so the
	// names above must follow the order of the struct's fields. A counter added, removed or moved
	// there needs the same change in the list.
	const int32_t *counter = &s.sourceRecords;
	for (const char *key : counters) {
		o.Key(key).Int(*counter++);
	}
	// After the last name the pointer must have reached pbrFallbackReasons. This catches a list
	// that is too long or too short, but not two names that are swapped.
	EXPECT_EQ(counter, &s.pbrFallbackReasons[0]);
	o.Key("pbrFallbackReasons").Ints(s.pbrFallbackReasons, MRPF_COUNT - 1);
	o.Key("debugTruncations").Int(s.debugTruncations).Key("source").String(s.source).Key("status").String(s.status);
	o.Close('}');
	// Filled in by the call below, which returns the table and its length together. When the
	// length is 0 the array is written as [].
	int count = 0;
	const uint32_t *table = R_MaterialResourceTable_TextureArrayTable(count);
	o.Key("array").Ints(table, count);
	o.Close('}');
	return o.text;
}

