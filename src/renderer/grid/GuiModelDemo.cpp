// The GUI model's render-demo record: writing it delta-coded against the previous frame, reading
// it back in the current and the legacy layout with every count bounded before use, and gathering
// a frame's 2D drawing (retained-UI layers included) into the one model that is written.

#include "renderer/grid/GuiModel.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/common/Common.h"
#include "engine/decls/DeclManager.h"
#include "engine/save/DemoFile.h"
#include "engine/session/Session.h"
#include "engine/session/demos/SessionRenderDemo.h"
#include "lib/strings/Str.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/images/Image.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/vr/VRFrame.h"

namespace {

// Ceilings for a single model read from a demo. For a newly sent surface the reader compares
// vertex and index counts with what is left of the ceiling, so with 1048000 vertices already read
// a further surface may bring at most 576.
const int MAX_DEMO_SURFACES = 65536;
const int MAX_DEMO_VERTS = 1048576;
const int MAX_DEMO_INDEXES = 2097152;
const int MAX_LAYER_SLOT = 4095;
// Retained layers drawn into one another: deeper nesting than this is not drawing anyone made.
const int MAX_LAYER_DEPTH = 8;
// Materials with this sort value or a higher one are left out of the demo by
// R_GuiDemoSurfaceIsExcluded.
const float DEMO_SORT_POST_PROCESS = 100.0f;

// Vertex records: layout byte, position, texture coordinates, [normal, tangents], colour.
const int VERT_SHORT_BYTES = 12 + 8 + 4;
// Position 12, texture coordinates 8, normal and two tangents 36, colour 4: 60 bytes against 24
// for the short form. The layout byte in front is not included, hence the "+ 1" where the writer
// sizes its buffer.
const int VERT_LONG_BYTES = 12 + 8 + 36 + 4;
// Legacy vertices carry every field: position, texture coordinates, normal, tangents, colour.
const int LEGACY_VERT_BYTES = 12 + 8 + 36 + 4;
// Indexes are read this many at a time.
const int INDEX_CHUNK = 4096;

// Null for a missing material and also for one without a base, so GetName is called only when base
// is set. Callers have to handle a null name.
const char *DemoMaterialName(const kaMaterial *material) {
	return material != nullptr && material->base != nullptr ? material->GetName() : nullptr;
}

bool StartsWithNoCase(const char *text, const char *prefix) {
	const int length = static_cast<int>(std::strlen(prefix));
	return kaStr::Icmpn(text, prefix, length) == 0;
}

// Such surfaces keep their vertex colours when a layer's opacity is applied. Of this family only
// the name ending in "/0" gets that far, because R_GuiDemoSurfaceIsExcluded drops the others.
bool IsLinearMask(const kaMaterial *material) {
	const char *name = DemoMaterialName(material);
	return name != nullptr && StartsWithNoCase(name, "_retainedLinearMask/");
}

// Stores the float's bit pattern lowest byte first whatever the host's byte order, and moves out
// past it. GetFloat is the exact inverse, so even signed zeros survive the trip.
void PutFloat(uint8_t *&out, float value) {
	uint32_t bits;
	std::memcpy(&bits, &value, 4);
	out[0] = uint8_t(bits);
	out[1] = uint8_t(bits >> 8);
	out[2] = uint8_t(bits >> 16);
	out[3] = uint8_t(bits >> 24);
	out += 4;
}

void PutVec3(uint8_t *&out, const kaVec3 &v) {
	PutFloat(out, v.x);
	PutFloat(out, v.y);
	PutFloat(out, v.z);
}

// Each byte is widened to unsigned before shifting; a byte of 128 or more shifted by 24 as a plain
// int would run into the sign bit.
uint32_t GetLE32(const uint8_t *in) {
	return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}

float GetFloat(const uint8_t *&in) {
	const uint32_t bits = GetLE32(in);
	float value;
	std::memcpy(&value, &bits, 4);
	in += 4;
	return value;
}

void GetVec3(const uint8_t *&in, kaVec3 &v) {
	v.x = GetFloat(in);
	v.y = GetFloat(in);
	v.z = GetFloat(in);
}

// True when normal and tangents are exactly the axes the reader fills in for a short record. The
// two must stay in step: a vertex that passes here is written without its 36 bytes of frame and
// gets them back from constants in ReadSurfacesFromDemo.
bool IsDefaultFrame(const kaDrawVert &v) {
	return v.normal.x == 0.0f && v.normal.y == 0.0f && v.normal.z == 1.0f && v.tangents[0].x == 1.0f &&
	       v.tangents[0].y == 0.0f && v.tangents[0].z == 0.0f && v.tangents[1].x == 0.0f &&
	       v.tangents[1].y == 1.0f && v.tangents[1].z == 0.0f;
}

bool SameVec3(const kaVec3 &a, const kaVec3 &b) {
	return a.x == b.x && a.y == b.y && a.z == b.z;
}

// Floats compare by value, so a NaN is never equal; the second colour word is not recorded.
bool SameVert(const kaDrawVert &a, const kaDrawVert &b) {
	return SameVec3(a.xyz, b.xyz) && a.st.x == b.st.x && a.st.y == b.st.y && std::memcmp(a.color, b.color, 4) == 0 &&
	       SameVec3(a.normal, b.normal) && SameVec3(a.tangents[0], b.tangents[0]) &&
	       SameVec3(a.tangents[1], b.tangents[1]);
}

// A surface whose run lies inside the model's lists.
bool RunInside(const guiModelSurface_t &s, const kaGuiModel &model) {
	// The sums are made in 64 bits because the fields may come straight from a demo; firstVert
	// 2147483647 plus numVerts 1 would overflow an int and could pass as a small number. Empty
	// runs are accepted, also at the very end of a list.
	return s.firstVert >= 0 && s.numVerts >= 0 && s.firstIndex >= 0 && s.numIndexes >= 0 &&
	       int64_t(s.firstVert) + s.numVerts <= model.Vertices().Num() &&
	       int64_t(s.firstIndex) + s.numIndexes <= model.Indexes().Num();
}

// Compares content and not position: firstVert and firstIndex may differ, so a surface still
// matches after an earlier one grew and pushed it along the lists. That works because indexes
// count from the surface's own first vertex. Both runs are checked before their pointers are
// formed.
bool SameSurface(const guiModelSurface_t &a, const kaGuiModel &am, const guiModelSurface_t &b, const kaGuiModel &bm) {
	if (a.material != b.material || a.numVerts != b.numVerts || a.numIndexes != b.numIndexes ||
	    std::memcmp(a.color, b.color, sizeof(a.color)) != 0 || !RunInside(a, am) || !RunInside(b, bm)) {
		return false;
	}
	const kaDrawVert *av = am.Vertices().Ptr() + a.firstVert;
	const kaDrawVert *bv = bm.Vertices().Ptr() + b.firstVert;
	for (int i = 0; i < a.numVerts; i++) {
		if (!SameVert(av[i], bv[i])) {
			return false;
		}
	}
	return a.numIndexes == 0 || std::memcmp(am.Indexes().Ptr() + a.firstIndex, bm.Indexes().Ptr() + b.firstIndex,
	                                        sizeof(int) * size_t(a.numIndexes)) == 0;
}

bool FiniteColor(const float color[4]) {
	return std::isfinite(color[0]) && std::isfinite(color[1]) && std::isfinite(color[2]) && std::isfinite(color[3]);
}

// Without a session the current layout is assumed.
int ReadingStreamVersion() {
	return session != nullptr ? session->playbackStreamVersion : RENDER_DEMO_STREAM_VERSION;
}

const kaMaterial *DemoMaterial(const char *name) {
	return declManager != nullptr ? declManager->FindMaterial(name, true) : nullptr;
}

uint8_t ScaledByte(uint8_t value, float opacity) {
	const float scaled = float(value) * opacity + 0.5f;
	// NaN and negative opacities fall to 0.
	if (!(scaled >= 0.0f)) {
		return 0;
	}
	return scaled >= 255.0f ? 255 : uint8_t(scaled);
}

} // namespace

// Covers the fourteen floats of a vertex; the colour bytes cannot be non-finite. Both readers call
// it before a vertex enters the list.
bool R_IsFiniteGuiDemoDrawVert(const kaDrawVert &v) {
	const float values[14] = {v.xyz.x,         v.xyz.y,         v.xyz.z,         v.st.x,          v.st.y,
	                          v.normal.x,      v.normal.y,      v.normal.z,      v.tangents[0].x, v.tangents[0].y,
	                          v.tangents[0].z, v.tangents[1].x, v.tangents[1].y, v.tangents[1].z};
	for (float value : values) {
		if (!std::isfinite(value)) {
			return false;
		}
	}
	return true;
}

// Always returns false so that a reader can report, close and leave in one return statement. It
// does not touch the model; kaGuiModel::RejectDemo clears that first.
bool R_RejectGuiModelDemo(kaDemoFile *demo, const char *reason) {
	common->Warning("Malformed render demo GUI model: %s; playback stopped safely", reason);
	if (demo != nullptr) {
		demo->Close();
	}
	return false;
}

// Zero doubles as "not a layer", which is why slot numbers start at 1. "_retainedLayer/12" with
// prefix "_retainedLayer/" gives 12; "_retainedLayer/4096" and a name that ends at the prefix give
// 0.
int R_DemoRetainedLayerSlot(const char *name, const char *prefix) {
	if (name == nullptr || prefix == nullptr || !StartsWithNoCase(name, prefix)) {
		return 0;
	}
	const char *rest = name + std::strlen(prefix);
	if (!kaStr::IsNumeric(rest)) {
		return 0;
	}
	// A decimal integer up to a point; long digit runs stop counting once past the range.
	bool negative = *rest == '-';
	if (negative) {
		rest++;
	}
	int64_t value = 0;
	for (; *rest >= '0' && *rest <= '9'; rest++) {
		// Once value exceeds 4095 further digits are skipped, so it cannot overflow: for "99999"
		// it stops at 9999, which the final range test turns into 0.
		if (value <= MAX_LAYER_SLOT) {
			value = value * 10 + (*rest - '0');
		}
	}
	if (negative) {
		value = -value;
	}
	return value >= 1 && value <= MAX_LAYER_SLOT ? int(value) : 0;
}

bool R_GuiDemoSurfaceIsExcluded(const kaMaterial *material) {
	if (material == nullptr) {
		return false;
	}
	if (material->GetSort() >= DEMO_SORT_POST_PROCESS) {
		return true;
	}
	const char *name = DemoMaterialName(material);
	if (name == nullptr || !StartsWithNoCase(name, "_retained")) {
		return false;
	}
	// Matched as prefixes, ignoring case. "_retainedLayer/" is listed too, but
	// AppendForDemoLayered looks for a valid layer slot before asking here, so only names without
	// a slot in 1 to 4095 are dropped by this entry.
	static const char *const runtimeOnly[] = {"_retainedAtlas/",     "_retainedMultiplyAtlas/", "_retainedLayer/",
	                                          "_retainedMask/",      "_retainedGenerated/",     "_retainedBlur/",
	                                          "_retainedModel",      "_retainedPauseScene"};
	for (const char *prefix : runtimeOnly) {
		if (StartsWithNoCase(name, prefix)) {
			return true;
		}
	}
	const char *linear = "_retainedLinearMask/";
	// The linear mask named exactly "0" is the one that may be recorded; any other suffix, "00"
	// included, is excluded.
	return StartsWithNoCase(name, linear) && std::strcmp(name + std::strlen(linear), "0") != 0;
}

kaGuiModel *R_DemoGuiTarget() {
	// Nothing is captured unless a demo is being recorded, nor while a render crop, a nested GUI
	// or a VR eye is active.
	if (session == nullptr || session->recordingDemo == nullptr || tr.currentRenderCrop > 0 ||
	    tr.guiRecursionLevel > 0 || R_VR_FrontEndEye() >= 0) {
		return nullptr;
	}
	const kaRenderTexture *texture = tr.currentRenderTexture;
	if (texture == nullptr) {
		return tr.demoCaptureGuiModel;
	}
	// Drawing into a texture is captured only when its first colour image is named as a retained
	// layer. It is kept in that slot's own model and reaches the demo when a surface using the
	// layer's material is appended.
	const kaImage *image = texture->NumColorImages() > 0 ? texture->GetColorImage(0) : nullptr;
	const int slot = image != nullptr ? R_DemoRetainedLayerSlot(image->GetName(), "_retainedLayerImage") : 0;
	if (slot == 0) {
		return nullptr;
	}
	kaList<kaGuiModel *> &layers = tr.demoLayerGuiModels;
	if (layers.Num() <= slot) {
		layers.AssureSize(slot + 1, nullptr);
	}
	// A slot's model is created on first use and stays in tr.demoLayerGuiModels, so later drawing
	// to the same layer is added to the same model. Clear must follow the constructor, as it
	// supplies the first surface.
	if (layers[slot] == nullptr) {
		layers[slot] = new kaGuiModel;
		layers[slot]->Clear();
	}
	return layers[slot];
}

/*
==============================================================
	Writing
==============================================================
*/

void kaGuiModel::WriteToDemo(kaDemoFile *demo, const kaGuiModel *reference) const {
	// For each surface the record holds a 0 byte for a repeat, or a 1 followed by material,
	// colour, vertices and indexes. The reader fills repeats from the model it held before the
	// record, so reference has to match that model surface by surface; with a null reference
	// everything is written in full.
	if (demo == nullptr) {
		return;
	}
	const bool show = r_showDemo.GetBool();
	int written = 0;
	std::vector<uint8_t> payload;
	demo->WriteInt(surfaces.Num());
	for (int i = 0; i < surfaces.Num(); i++) {
		const guiModelSurface_t &s = surfaces[i];
		if (reference != nullptr && i < reference->surfaces.Num() &&
		    SameSurface(s, *this, reference->surfaces[i], *reference)) {
			demo->WriteUnsignedChar(0);
			continue;
		}
		written++;
		// A surface whose run is not inside the lists is written as an empty one.
		const bool inside = RunInside(s, *this);
		const int numVerts = inside ? s.numVerts : 0;
		const int numIndexes = inside ? s.numIndexes : 0;
		demo->WriteUnsignedChar(1);
		demo->WriteBool(s.material != nullptr);
		if (s.material != nullptr) {
			const char *name = DemoMaterialName(s.material);
			demo->WriteHashString(name != nullptr ? name : "");
		}
		for (int c = 0; c < 4; c++) {
			demo->WriteFloat(s.color[c]);
		}
		demo->WriteInt(numVerts);
		// The surface's vertices and indexes go to the demo in one write each.
		payload.resize(size_t(numVerts) * (VERT_LONG_BYTES + 1));
		// The buffer is sized for the long form of every vertex, and out marks how much is really
		// used. A quad of four vertices with default frames reserves 244 bytes and writes 100.
		uint8_t *out = payload.data();
		for (const kaDrawVert *v = verts.Ptr() + s.firstVert, *end = v + numVerts; v < end; v++) {
			const bool full = !IsDefaultFrame(*v);
			*out++ = full ? 1 : 0;
			PutVec3(out, v->xyz);
			PutFloat(out, v->st.x);
			PutFloat(out, v->st.y);
			if (full) {
				PutVec3(out, v->normal);
				PutVec3(out, v->tangents[0]);
				PutVec3(out, v->tangents[1]);
			}
			std::memcpy(out, v->color, 4);
			out += 4;
		}
		if (out != payload.data()) {
			demo->Write(payload.data(), int(out - payload.data()));
		}
		demo->WriteInt(numIndexes);
		// The index width is not recorded; the reader derives it from the vertex count by the same
		// test. Up to 65535 vertices the largest valid index is 65534, which fits two bytes.
		// Changing the limit on one side alone would misread everything that follows.
		const bool shortIndexes = numVerts <= 65535;
		payload.resize(size_t(numIndexes) * (shortIndexes ? 2 : 4));
		out = payload.data();
		for (const int *index = indexes.Ptr() + s.firstIndex, *end = index + numIndexes; index < end; index++) {
			const uint32_t value = uint32_t(*index);
			*out++ = uint8_t(value);
			*out++ = uint8_t(value >> 8);
			if (!shortIndexes) {
				*out++ = uint8_t(value >> 16);
				*out++ = uint8_t(value >> 24);
			}
		}
		if (out != payload.data()) {
			demo->Write(payload.data(), int(out - payload.data()));
		}
		if (show && numVerts > 0) {
			const char *name = DemoMaterialName(s.material);
			common->Printf("  gui surface %d: %s color=%.2f %.2f %.2f %.2f verts=%d\n", i,
			               name != nullptr ? name : "<none>", s.color[0], s.color[1], s.color[2], s.color[3],
			               numVerts);
		}
	}
	if (show) {
		common->Printf("  gui model: %d of %d surfaces written\n", written, surfaces.Num());
	}
}

/*
==============================================================
	Reading
==============================================================
*/

bool kaGuiModel::RejectDemo(kaDemoFile *demo, const char *fmt, ...) {
	// A longer reason is cut to 255 characters and stays terminated.
	char reason[256];
	va_list args;
	va_start(args, fmt);
	std::vsnprintf(reason, sizeof(reason), fmt, args);
	va_end(args);
	Clear();
	return R_RejectGuiModelDemo(demo, reason);
}

// The limit may be a fixed ceiling or what is left of one. On failure the model has already been
// cleared and the demo closed, so callers just return false.
bool kaGuiModel::ReadDemoCount(kaDemoFile *demo, const char *what, int limit, int &count) {
	count = 0;
	if (demo == nullptr || demo->ReadInt(count) != 4) {
		return RejectDemo(demo, "truncated %s count", what);
	}
	if (count < 0 || count > limit) {
		return RejectDemo(demo, "%s count %d is out of range", what, count);
	}
	return true;
}

bool kaGuiModel::ReadDemoMaterial(kaDemoFile *demo, bool hasMaterial, const kaMaterial *&material) {
	material = nullptr;
	if (!hasMaterial) {
		return true;
	}
	const kaStr name = demo->ReadHashString();
	// A bad hash string shows up only as a closed file, so this must be tested before the name is
	// used. RejectDemo is not needed here because the file is closed already; only the model has
	// to be cleared.
	if (!demo->IsOpen()) {
		// The demo file has said what was wrong.
		Clear();
		return false;
	}
	material = DemoMaterial(name.c_str());
	return true;
}

// Versions 11 and up use the per-surface layout, 10 and below the list layout. Both leave a
// current surface behind on success.
bool kaGuiModel::ReadFromDemo(kaDemoFile *demo) {
	const int version = ReadingStreamVersion();
	return version > 10 ? ReadSurfacesFromDemo(demo) : ReadLegacyFromDemo(demo, version);
}

bool kaGuiModel::ReadSurfacesFromDemo(kaDemoFile *demo) {
	// The previous frame's content is what repeated surfaces refer to; it is freed on return.
	kaGuiModel reference;
	// Swapping with a new model empties this one without copying. It also lets repeats be copied
	// from lists that do not move while this model's own lists grow.
	reference.Swap(*this);
	surf = nullptr;

	int count = 0;
	if (!ReadDemoCount(demo, "surface", MAX_DEMO_SURFACES, count)) {
		return false;
	}
	std::vector<uint8_t> buffer;
	for (int i = 0; i < count; i++) {
		unsigned char kind = 0;
		if (demo->ReadUnsignedChar(kind) != 1 || kind > 1) {
			return RejectDemo(demo, "invalid surface record");
		}
		if (kind == 0) {
			if (i >= reference.surfaces.Num() || !RunInside(reference.surfaces[i], reference)) {
				return RejectDemo(demo, "repeats a surface the previous frame did not have");
			}
			// The copy keeps material, colour and counts; only the two start positions change to
			// the present ends of the lists. The indexes can be copied as they are, being relative
			// to the surface.
			guiModelSurface_t s = reference.surfaces[i];
			const kaDrawVert *fromVerts = reference.verts.Ptr() + s.firstVert;
			const int *fromIndexes = reference.indexes.Ptr() + s.firstIndex;
			s.firstVert = verts.Num();
			s.firstIndex = indexes.Num();
			if (!Reserve(s.numVerts, s.numIndexes)) {
				return RejectDemo(demo, "repeats a surface the previous frame did not have");
			}
			verts.SetNum(s.firstVert + s.numVerts);
			indexes.SetNum(s.firstIndex + s.numIndexes);
			if (s.numVerts > 0) {
				std::memcpy(static_cast<void *>(verts.Ptr() + s.firstVert), fromVerts, sizeof(kaDrawVert) * size_t(s.numVerts));
			}
			if (s.numIndexes > 0) {
				std::memcpy(indexes.Ptr() + s.firstIndex, fromIndexes, sizeof(int) * size_t(s.numIndexes));
			}
			surfaces.Append(s);
			continue;
		}

		guiModelSurface_t s;
		bool hasMaterial = false;
		if (demo->ReadBool(hasMaterial) != 1) {
			return RejectDemo(demo, "truncated material flag");
		}
		if (!ReadDemoMaterial(demo, hasMaterial, s.material)) {
			return false;
		}
		int numVerts = 0;
		if (demo->ReadFloat(s.color[0]) != 4 || demo->ReadFloat(s.color[1]) != 4 || demo->ReadFloat(s.color[2]) != 4 ||
		    demo->ReadFloat(s.color[3]) != 4 || demo->ReadInt(numVerts) != 4) {
			return RejectDemo(demo, "truncated surface payload");
		}
		if (!FiniteColor(s.color)) {
			return RejectDemo(demo, "non-finite surface color");
		}
		// Subtracting from the ceiling instead of adding to the count avoids overflow when
		// numVerts is close to the largest int.
		if (numVerts < 0 || numVerts > MAX_DEMO_VERTS - verts.Num()) {
			return RejectDemo(demo, "vertex count %d is out of range", numVerts);
		}
		s.firstVert = verts.Num();
		s.numVerts = numVerts;
		// Records are read one by one because the layout byte decides whether 24 or 60 bytes
		// follow. The list grows only with vertices that really arrived, so a large false count
		// ends at the first short read.
		for (int v = 0; v < numVerts; v++) {
			unsigned char layout = 0;
			if (demo->ReadUnsignedChar(layout) != 1 || layout > 1) {
				return RejectDemo(demo, "invalid vertex layout");
			}
			uint8_t record[VERT_LONG_BYTES];
			const int bytes = layout == 0 ? VERT_SHORT_BYTES : VERT_LONG_BYTES;
			if (demo->Read(record, bytes) != bytes) {
				return RejectDemo(demo, "truncated vertex payload");
			}
			kaDrawVert vert;
			const uint8_t *in = record;
			GetVec3(in, vert.xyz);
			vert.st.x = GetFloat(in);
			vert.st.y = GetFloat(in);
			if (layout == 1) {
				GetVec3(in, vert.normal);
				GetVec3(in, vert.tangents[0]);
				GetVec3(in, vert.tangents[1]);
			} else {
				vert.normal.Set(0.0f, 0.0f, 1.0f);
				vert.tangents[0].Set(1.0f, 0.0f, 0.0f);
				vert.tangents[1].Set(0.0f, 1.0f, 0.0f);
			}
			std::memcpy(vert.color, in, 4);
			// These bytes are not in the record, so they get a fixed value instead of being left
			// uninitialised.
			std::memset(vert.auxBytes, 255, 4);
			if (!R_IsFiniteGuiDemoDrawVert(vert)) {
				return RejectDemo(demo, "non-finite vertex payload");
			}
			verts.Append(vert);
		}

		int numIndexes = 0;
		if (!ReadDemoCount(demo, "index", MAX_DEMO_INDEXES - indexes.Num(), numIndexes)) {
			return false;
		}
		s.firstIndex = indexes.Num();
		s.numIndexes = numIndexes;
		const int width = numVerts <= 65535 ? 2 : 4;
		buffer.resize(size_t(INDEX_CHUNK) * 4);
		// Reads in blocks: 10000 indexes come as 4096, 4096 and 1808. The buffer holds a full
		// block at the wider size, so it never needs to grow.
		for (int done = 0; done < numIndexes;) {
			const int n = numIndexes - done < INDEX_CHUNK ? numIndexes - done : INDEX_CHUNK;
			if (demo->Read(buffer.data(), n * width) != n * width) {
				return RejectDemo(demo, "truncated index payload");
			}
			// Grown as the data arrives, so a count that lies costs no more than what was sent.
			if (!Reserve(0, n)) {
				return RejectDemo(demo, "truncated index payload");
			}
			for (int k = 0; k < n; k++) {
				const uint8_t *in = buffer.data() + size_t(k) * width;
				const int index = width == 2 ? int(in[0] | in[1] << 8) : int(GetLE32(in));
				// A four-byte value above the int range turns negative and is caught by the first
				// test. With no vertices every index is out of range, so such a surface can only
				// have zero indexes.
				if (index < 0 || index >= numVerts) {
					return RejectDemo(demo, "surface vertex index %d is out of range", index);
				}
				indexes.Append(index);
			}
			done += n;
		}
		surfaces.Append(s);
	}
	// The pointer is taken after the last Append, which may have moved the array. A record with no
	// surfaces goes through Clear instead, so the model still has a current surface to draw into.
	if (surfaces.Num() > 0) {
		surf = &surfaces[surfaces.Num() - 1];
	} else {
		Clear();
	}
	return true;
}

// These records never refer to an earlier frame, so the old content is dropped at once. The shared
// lists come first and the surfaces then name runs in them, which is why the indexes are checked
// only once their surface is known.
bool kaGuiModel::ReadLegacyFromDemo(kaDemoFile *demo, int version) {
	surfaces.SetNum(0);
	indexes.SetNum(0);
	verts.SetNum(0);
	surf = nullptr;

	int numVerts = 0;
	if (!ReadDemoCount(demo, "vertex", MAX_DEMO_VERTS, numVerts)) {
		return false;
	}
	for (int v = 0; v < numVerts; v++) {
		uint8_t record[LEGACY_VERT_BYTES];
		if (demo->Read(record, LEGACY_VERT_BYTES) != LEGACY_VERT_BYTES) {
			return RejectDemo(demo, "truncated vertex payload");
		}
		kaDrawVert vert;
		const uint8_t *in = record;
		GetVec3(in, vert.xyz);
		vert.st.x = GetFloat(in);
		vert.st.y = GetFloat(in);
		GetVec3(in, vert.normal);
		GetVec3(in, vert.tangents[0]);
		GetVec3(in, vert.tangents[1]);
		std::memcpy(vert.color, in, 4);
		std::memset(vert.auxBytes, 255, 4);
		if (!R_IsFiniteGuiDemoDrawVert(vert)) {
			return RejectDemo(demo, "non-finite vertex payload");
		}
		verts.Append(vert);
	}
	int numIndexes = 0;
	if (!ReadDemoCount(demo, "index", MAX_DEMO_INDEXES, numIndexes)) {
		return false;
	}
	for (int k = 0; k < numIndexes; k++) {
		int index = 0;
		if (demo->ReadInt(index) != 4) {
			return RejectDemo(demo, "truncated index payload");
		}
		indexes.Append(index);
	}
	int count = 0;
	if (!ReadDemoCount(demo, "surface", MAX_DEMO_SURFACES, count)) {
		return false;
	}
	for (int i = 0; i < count; i++) {
		bool hasMaterial = false;
		// Up to version 5 the flag is a four-byte integer; versions 6 to 10 store a bool. Taking
		// the wrong size would shift every later field.
		if (version <= 5) {
			int flag = 0;
			if (demo->ReadInt(flag) != 4) {
				return RejectDemo(demo, "truncated legacy material flag");
			}
			hasMaterial = flag != 0;
		} else if (demo->ReadBool(hasMaterial) != 1) {
			return RejectDemo(demo, "truncated material flag");
		}
		guiModelSurface_t s;
		if (demo->ReadFloat(s.color[0]) != 4 || demo->ReadFloat(s.color[1]) != 4 || demo->ReadFloat(s.color[2]) != 4 ||
		    demo->ReadFloat(s.color[3]) != 4 || demo->ReadInt(s.firstVert) != 4 || demo->ReadInt(s.numVerts) != 4 ||
		    demo->ReadInt(s.firstIndex) != 4 || demo->ReadInt(s.numIndexes) != 4) {
			return RejectDemo(demo, "truncated surface payload");
		}
		if (!FiniteColor(s.color)) {
			return RejectDemo(demo, "non-finite surface color");
		}
		// Must come before the loop below, which walks the run through raw pointers.
		if (!RunInside(s, *this)) {
			return RejectDemo(demo, "surface range is out of bounds");
		}
		for (const int *index = indexes.Ptr() + s.firstIndex, *end = index + s.numIndexes; index < end; index++) {
			if (*index < 0 || *index >= s.numVerts) {
				return RejectDemo(demo, "surface vertex index %d is out of range", *index);
			}
		}
		// In this layout the name follows the colour and the four run fields, whereas the current
		// layout has it before the colour.
		if (!ReadDemoMaterial(demo, hasMaterial, s.material)) {
			return false;
		}
		surfaces.Append(s);
	}
	if (surfaces.Num() > 0) {
		surf = &surfaces[surfaces.Num() - 1];
	} else {
		Clear();
	}
	return true;
}

/*
==============================================================
	Gathering a frame
==============================================================
*/

void kaGuiModel::AppendForDemo(const kaGuiModel &other) {
	AppendForDemoScaled(other, 1.0f);
}

void kaGuiModel::AppendForDemoScaled(const kaGuiModel &other, float opacity) {
	// The source model takes entry 0, so the search starts at depth 1 and a layer that draws the
	// source again is recognised.
	const kaGuiModel *active[MAX_LAYER_DEPTH + 1] = {&other};
	AppendForDemoLayered(other, opacity, active, 1);
}

// active holds the models being appended, outermost first, so a layer drawn into itself through
// other layers is not followed round the loop.
void kaGuiModel::AppendForDemoLayered(const kaGuiModel &other, float opacity, const kaGuiModel **active, int depth) {
	// Appending a model to itself would grow the lists being read.
	if (&other == this) {
		return;
	}
	const bool show = r_showDemo.GetBool();
	for (const guiModelSurface_t &source : other.surfaces) {
		if (source.numVerts < 1 || source.numIndexes < 1 || !RunInside(source, other)) {
			continue;
		}
		const char *name = DemoMaterialName(source.material);
		const int slot = R_DemoRetainedLayerSlot(name, "_retainedLayer/");
		if (slot != 0) {
			const kaList<kaGuiModel *> &layers = tr.demoLayerGuiModels;
			const kaGuiModel *layer = slot < layers.Num() ? layers[slot] : nullptr;
			// A layer is skipped when its slot has no model, when it is the model being filled,
			// when the nesting limit is reached or when it is already being appended further out.
			// Its surface then adds nothing. The depth test also keeps the write to active[depth]
			// inside the array.
			bool nested = layer == nullptr || layer == this || depth > MAX_LAYER_DEPTH - 1;
			for (int i = 0; i < depth && !nested; i++) {
				nested = active[i] == layer;
			}
			if (!nested) {
				// The layer's opacity is the alpha of its surface's first vertex times the
				// surface's colour alpha times the opacity passed in. With vertex alpha 128,
				// colour alpha 0.5 and opacity 1 that is about 0.251, so a byte of 255 inside the
				// layer becomes 64.
				const float alpha = float(other.verts[source.firstVert].color[3]) / 255.0f;
				active[depth] = layer;
				AppendForDemoLayered(*layer, alpha * (opacity * source.color[3]), active, depth + 1);
			}
			continue;
		}
		if (R_GuiDemoSurfaceIsExcluded(source.material)) {
			if (show) {
				common->Printf("  gui surface left out of the demo: %s verts=%d\n", name != nullptr ? name : "<none>",
				               source.numVerts);
			}
			continue;
		}
		// An empty current surface, such as the one Clear leaves, is filled in place; otherwise a
		// new one is appended so that drawn content is not overwritten.
		if (surf == nullptr || surf->numVerts > 0 || surf->numIndexes > 0) {
			AdvanceSurf();
		}
		if (!Reserve(source.numVerts, source.numIndexes)) {
			return;
		}
		surf->material = source.material;
		std::memcpy(surf->color, source.color, sizeof(surf->color));
		surf->firstVert = verts.Num();
		surf->firstIndex = indexes.Num();
		surf->numVerts = source.numVerts;
		surf->numIndexes = source.numIndexes;
		verts.SetNum(surf->firstVert + source.numVerts);
		indexes.SetNum(surf->firstIndex + source.numIndexes);
		// Taken after SetNum, so that it points into the list's final storage.
		kaDrawVert *out = verts.Ptr() + surf->firstVert;
		std::memcpy(static_cast<void *>(out), other.verts.Ptr() + source.firstVert,
		            sizeof(kaDrawVert) * size_t(source.numVerts));
		// All four colour bytes are scaled, not just alpha. The change is made to the copy; the
		// layer's own model keeps its colours and can be appended again at another opacity.
		if (opacity < 1.0f && !IsLinearMask(source.material)) {
			for (int v = 0; v < source.numVerts; v++) {
				for (int c = 0; c < 4; c++) {
					out[v].color[c] = ScaledByte(out[v].color[c], opacity);
				}
			}
		}
		std::memcpy(indexes.Ptr() + surf->firstIndex, other.indexes.Ptr() + source.firstIndex,
		            sizeof(int) * size_t(source.numIndexes));
	}
}
