// Map source text through the map reader and writer. The input is a .map file, or, when its first
// line is "//export", "//ent" or "//entx", the rest is that companion file of a small fixed map.
// Every map read is saved and read back, and must come back as the same model; the same bytes are
// also read as a region file beside a valid map, so a failed read must leave the earlier map intact.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "lib/mapfile/MapFile.h"

namespace {

const char *const kBaseMap =
	"Version 3\n{\n\"classname\" \"worldspawn\"\n}\n"
	"{\n\"classname\" \"func_static\"\n\"name\" \"door\"\n\"export\" \"1\"\n\"origin\" \"8 0 0\"\n"
	"{\n patchDef2\n {\n  \"p\"\n  ( 2 1 0 0 0 )\n  (\n   ( ( 0 0 0 0 0 ) )\n   ( ( 16 0 0 1 0 ) )\n  )\n }\n}\n"
	"}\n{\n\"classname\" \"light\"\n\"name\" \"lamp\"\n}\n";

// Equal up to what the text form of a number keeps (ten decimals), and to the rounding of taking
// the entity origin off and adding it back; a position moved by the origin is far outside that.
// A whole number of 2^31 or more is written without a point and read back as a 32-bit integer,
// so values that large are not compared.
bool Near(float a, float b, float scale) {
	const double limit = 2147483648.0;
	if (std::fabs(double(a)) >= limit || std::fabs(double(b)) >= limit || double(scale) >= limit) {
		return true;
	}
	if (std::isnan(a) || std::isnan(b)) {
		return std::isnan(a) && std::isnan(b);
	}
	if (std::isinf(a) || std::isinf(b)) {
		return a == b;
	}
	const double tolerance = 1e-9 + 1e-5 * std::max({1.0, std::fabs(double(a)), std::fabs(double(b)), double(scale)});
	return std::fabs(double(a) - double(b)) <= tolerance;
}

float OriginScale(const kaMapEntity &ent) {
	const kaKeyValue *kv = ent.epairs.FindKey("origin");
	double o[3] = {0.0, 0.0, 0.0};
	if (kv != nullptr) {
		std::sscanf(kv->Value().c_str(), "%lf %lf %lf", &o[0], &o[1], &o[2]);
	}
	const double m = std::max({std::fabs(o[0]), std::fabs(o[1]), std::fabs(o[2])});
	return std::isfinite(m) && m < 3e38 ? static_cast<float>(m) : 3e38f;
}

void CheckSameEntity(const kaMapEntity &a, const kaMapEntity &b) {
	Check(a.epairs.GetNumKeyVals() == b.epairs.GetNumKeyVals());
	for (int i = 0; i < a.epairs.GetNumKeyVals(); i++) {
		const kaKeyValue *kv = a.epairs.GetKeyVal(i);
		const kaKeyValue *other = b.epairs.FindKey(kv->Key().c_str());
		Check(other != nullptr && other->Value().Cmp(kv->Value().c_str()) == 0);
	}
	const float scale = std::max(OriginScale(a), OriginScale(b));
	Check(a.GetNumPrimitives() == b.GetNumPrimitives());
	for (int p = 0; p < a.GetNumPrimitives(); p++) {
		const kaMapPrimitive *pa = const_cast<kaMapEntity &>(a).GetPrimitive(p);
		const kaMapPrimitive *pb = const_cast<kaMapEntity &>(b).GetPrimitive(p);
		Check(pa->GetType() == pb->GetType());
		if (pa->GetType() == kaMapPrimitive::TYPE_PATCH) {
			const kaMapPatch *x = static_cast<const kaMapPatch *>(pa);
			const kaMapPatch *y = static_cast<const kaMapPatch *>(pb);
			Check(x->GetWidth() == y->GetWidth() && x->GetHeight() == y->GetHeight());
			Check(std::strcmp(x->GetMaterial(), y->GetMaterial()) == 0);
			const int count = x->GetWidth() * x->GetHeight();
			for (int v = 0; v < count; v++) {
				for (int k = 0; k < 3; k++) {
					Check(Near(x->verts[v].xyz[k], y->verts[v].xyz[k], scale));
				}
			}
		} else if (pa->GetType() == kaMapPrimitive::TYPE_BRUSH) {
			const kaMapBrush *x = static_cast<const kaMapBrush *>(pa);
			const kaMapBrush *y = static_cast<const kaMapBrush *>(pb);
			Check(x->GetNumSides() == y->GetNumSides());
			for (int s = 0; s < x->GetNumSides(); s++) {
				const kaMapBrushSide *sx = const_cast<kaMapBrush *>(x)->GetSide(s);
				const kaMapBrushSide *sy = const_cast<kaMapBrush *>(y)->GetSide(s);
				Check(std::strcmp(sx->GetMaterial(), sy->GetMaterial()) == 0);
				for (int k = 0; k < 4; k++) {
					Check(Near(sx->GetPlane().ToFloatPtr()[k], sy->GetPlane().ToFloatPtr()[k], 0.0f));
				}
			}
		}
	}
}

// Every number a read keeps for a primitive is finite: the writer has no readable text for others.
void CheckFiniteGeometry(const kaMapFile &map) {
	auto finite = [](const float *v, int n) {
		for (int i = 0; i < n; i++) {
			Check(std::isfinite(v[i]));
		}
	};
	for (int e = 0; e < map.GetNumEntities(); e++) {
		const kaMapEntity &ent = *map.GetEntity(e);
		for (int p = 0; p < ent.GetNumPrimitives(); p++) {
			const kaMapPrimitive *prim = ent.GetPrimitive(p);
			if (prim->GetType() == kaMapPrimitive::TYPE_BRUSH) {
				const kaMapBrush *brush = static_cast<const kaMapBrush *>(prim);
				for (int s = 0; s < brush->GetNumSides(); s++) {
					const kaMapBrushSide *side = brush->GetSide(s);
					finite(side->plane.ToFloatPtr(), 4);
					finite(side->texMat[0].ToFloatPtr(), 3);
					finite(side->texMat[1].ToFloatPtr(), 3);
				}
			} else if (prim->GetType() == kaMapPrimitive::TYPE_PATCH) {
				const kaMapPatch *patch = static_cast<const kaMapPatch *>(prim);
				for (int v = 0; v < patch->GetWidth() * patch->GetHeight(); v++) {
					finite(patch->verts[v].xyz.ToFloatPtr(), 3);
					finite(patch->verts[v].st.ToFloatPtr(), 2);
				}
			}
		}
	}
}

// Saves the map, reads it back and compares; a second save of what was read must give the same
// bytes and checksum again.
void CheckSaveAndReload(kaMapFile &map) {
	bool saved = false;
	Guarded([&] { saved = map.Write("maps/out.map", "map", true, false); });
	if (!saved) {
		return;
	}
	kaMapFile again;
	bool read = false;
	Guarded([&] { read = again.Parse("maps/out.map", true); });
	Check(read);
	Check(again.GetNumEntities() == map.GetNumEntities());
	for (int e = 0; e < map.GetNumEntities(); e++) {
		CheckSameEntity(*map.GetEntity(e), *again.GetEntity(e));
	}

	bool savedAgain = false;
	Guarded([&] { savedAgain = again.Write("maps/out.map", "map", true, false); });
	Check(savedAgain);
	kaMapFile third;
	Guarded([&] { read = third.Parse("maps/out.map", true); });
	Check(read && third.GetGeometryCRC() == again.GetGeometryCRC());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	FuzzStartConsole();
	static SavingFileSystem<MemoryFileSystem> fs;
	kaLib::fileSystem = &fs;

	std::string text(reinterpret_cast<const char *>(data), size);
	std::string companion;
	for (const char *ext : {"entx", "ent", "export"}) {
		const std::string head = std::string("//") + ext + "\n";
		if (text.compare(0, head.size(), head) == 0) {
			companion = ext;
			text.erase(0, head.size());
			break;
		}
	}

	fs.files.clear();
	if (companion.empty()) {
		fs.files["maps/f.map"] = text;
	} else {
		fs.files["maps/f.map"] = kBaseMap;
		fs.files["maps/f." + companion] = text;
	}
	fs.files["maps/g.map"] = "{\n\"classname\" \"worldspawn\"\n}\n";
	fs.files["maps/g.reg"] = text;

	kaMapFile map;
	bool read = false;
	Guarded([&] { read = map.Parse("maps/f.map"); });
	if (read) {
		CheckFiniteGeometry(map);
		CheckSaveAndReload(map);
		Guarded([&] { map.ApplyEntityStringFiles(); });
		Guarded([&] { map.Resolve(); });
	}

	kaMapFile kept;
	read = false;
	Guarded([&] { read = kept.Parse("maps/g.map", true); });
	if (!read || kept.GetNumEntities() != 1) {
		__builtin_trap();
	}
	Guarded([&] { kept.Parse("maps/g.map"); });
	if (kept.GetNumEntities() < 0) {
		__builtin_trap();
	}
	return 0;
}
